// The driver sorts what a program says: replies to the commands asked,
// events in order of arrival, and strays (lines of no protocol, replies
// nobody awaits) counted, never taken for a reply. The program here is a
// small shell script that answers by the command's number.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/ids.h"
#include "demo/driver.h"

namespace zelvo::demo {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

constexpr const char* kScript = R"(
while read -r line; do
  case "$line" in
    *'"id":1,'*)
      echo '{"event":"message","chat":"c1"}'
      echo 'not a protocol line'
      echo '{"id":7,"ok":true}'
      echo '{"id":1,"ok":false,"error":"err.chat.none","message":"нет такого чата"}' ;;
    *'"id":2,'*)
      echo '{"event":"unlinked"}'
      echo '{"id":2,"ok":true,"name":"Алиса"}' ;;
    *'"id":3,'*)
      echo '{"id":3,"ok":false,"error":"err.core.net","message":"связь с сервером"}' ;;
    'not json')
      echo '{"id":0,"ok":false,"message":"unreadable"}' ;;
    *'"quit"'*)
      echo '{"id":4,"ok":true}'
      exit 0 ;;
  esac
done
exit 3
)";

TEST(DemoDriver, SortsRepliesEventsAndStrays) {
  const std::filesystem::path logs = std::filesystem::path(::testing::TempDir()) / ("driver-" + core::NewID());
  std::filesystem::create_directories(logs);
  {
    Result<std::unique_ptr<Process>> p = Process::Start("fake", {"/bin/sh", "-c", kScript}, logs);
    ASSERT_TRUE(p) << p.error().Message();
    Driver d(std::move(*p));

    // A failed reply comes back whole from Ask; the lines before it are an
    // event and two strays.
    Result<Reply> refused = d.Ask({.cmd = "seen", .chat = "nobody"}, In(kWait));
    ASSERT_TRUE(refused) << refused.error().Message();
    EXPECT_EQ(refused->id, 1);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->error, "err.chat.none");
    EXPECT_EQ(d.Strays(), 2u);
    ASSERT_EQ(d.Events().size(), 1u);
    EXPECT_EQ(d.Events()[0].chat, "c1");

    Result<Reply> named = d.Call({.cmd = "devices"}, In(kWait));
    ASSERT_TRUE(named) << named.error().Message();
    EXPECT_EQ(named->name, "Алиса");

    // Events one after the other, whoever read them in.
    std::optional<Event> first = d.NextEvent(In(kWait));
    std::optional<Event> second = d.NextEvent(In(kWait));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->event, "message");
    EXPECT_EQ(second->event, "unlinked");
    EXPECT_EQ(d.Count("unlinked"), 1u);

    // Call turns a failed reply into an error naming its key.
    Result<Reply> failed = d.Call({.cmd = "chats"}, In(kWait));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Message().find("err.core.net"), std::string::npos) << failed.error().Message();

    // A line that is no command gets the reply numbered 0.
    Result<Reply> unread = d.AskLine("not json", 0, In(kWait));
    ASSERT_TRUE(unread) << unread.error().Message();
    EXPECT_EQ(unread->message, "unreadable");

    EXPECT_EQ(d.Quit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(d.Strays(), 2u);
    EXPECT_FALSE(d.NextEvent(In(std::chrono::milliseconds(0))));
  }
  std::filesystem::remove_all(logs);
}

TEST(DemoDriver, AnAnswerThatNeverComesIsAnErrorAtTheDeadline) {
  const std::filesystem::path logs = std::filesystem::path(::testing::TempDir()) / ("driver-" + core::NewID());
  std::filesystem::create_directories(logs);
  {
    // A program that reads and never answers; the deadline is already past.
    Result<std::unique_ptr<Process>> p = Process::Start("mute", {"/bin/sh", "-c", "cat >/dev/null"}, logs);
    ASSERT_TRUE(p) << p.error().Message();
    Driver d(std::move(*p));
    Result<Reply> r = d.Ask({.cmd = "chats"}, In(std::chrono::milliseconds(0)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "no reply in time");
    EXPECT_EQ(d.process().Stop(kWait), 0);
  }
  std::filesystem::remove_all(logs);
}

}  // namespace
}  // namespace zelvo::demo

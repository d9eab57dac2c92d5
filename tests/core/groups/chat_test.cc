/*
 * Checks a chat's list of lines from adding through reading to removal, and then its stored JSON.
 * Lines enter through Add, and the read marks OpenedByMe and SeenByPeer set SeenAt and, for a line
 * with a TTL, the instant in Expire. Sweep later takes out what is due and hands it back, so the
 * tests look at both the returned lines and those left in Msgs. TTL is in seconds while the time
 * fields are in milliseconds, so a TTL of 30 shows up as 30'000.
 */
#include "core/groups/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/chat_fixtures.h"

namespace zelvo::core {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The repeat of ID 1 differs in side, text and timer, so an overwrite or a merge of the two
// records would show.
TEST(Chat, AddKeepsTheFirstRecordOfAnID) {
  Chat c;
  ASSERT_TRUE(c.Add(Line(1, false, "first")));
  ASSERT_TRUE(c.Add(Line(2, true)));
  Msg again = Line(1, true, "second");
  again.TTL = 30;

  EXPECT_FALSE(c.Add(again));
  ASSERT_EQ(c.Msgs.size(), 2u);
  const Msg* found = c.Find(MsgID(1));
  ASSERT_NE(found, nullptr);
  // Comparing the encoded records covers the stored fields in one go: a TTL taken over from the
  // refused line would appear as an extra "ttl" key.
  EXPECT_EQ(json::Encode(*found), json::Encode(Line(1, false, "first")));
  EXPECT_EQ(c.Find(MsgID(3)), nullptr);
}

// A disappearing timer runs from the reading, not from the sending. Each
// row builds a one-line chat, lets `act` read it, then sweeps at `at`.
struct TimerCase {
  const char* name;
  std::function<Msg()> line;
  // Stands for the reading. An empty function leaves the line unread, so the row tests what
  // happens without a read mark.
  std::function<void(Chat&)> act;
  int64_t at;
  bool gone;
};

// Sets At explicitly so that a row can compute its deadline from kT0. The ttl is in seconds; 0
// means the line has no timer.
Msg timed(bool mine, int64_t ttl) {
  Msg m = Line(1, mine);
  m.At = kT0;
  m.TTL = ttl;
  return m;
}

const int64_t kOpen = kT0 + 3'600'000;  // read an hour after it was sent

// Three rules decide the deadline. A read line goes at reading time plus TTL. An own line that is
// never read goes at At plus TTL plus a grace of 604'800'000 ms, which is seven days. A line of
// others that is never read stays. Rows come in pairs one millisecond apart because the deadline
// itself already counts as due: opened at kOpen with TTL 30, a line stays at kOpen + 29'999 and
// goes at kOpen + 30'000.
TEST(Chat, TimersStartWhenSeen) {
  const TimerCase cases[] = {
      {"others' line unopened after 30 days", [] { return timed(false, 30); }, [](Chat&) {}, kT0 + 30 * 86'400'000LL,
       false},
      {"others' line just before its time", [] { return timed(false, 30); },
       [](Chat& c) { c.OpenedByMe(UnixMillis(kOpen)); }, kOpen + 29'999, false},
      {"others' line at its time", [] { return timed(false, 30); }, [](Chat& c) { c.OpenedByMe(UnixMillis(kOpen)); },
       kOpen + 30'000, true},
      {"own line read by the peer, before its time", [] { return timed(true, 300); },
       [](Chat& c) { c.SeenByPeer({MsgID(1)}, UnixMillis(kOpen)); }, kOpen + 299'999, false},
      {"own line read by the peer, at its time", [] { return timed(true, 300); },
       [](Chat& c) { c.SeenByPeer({MsgID(1)}, UnixMillis(kOpen)); }, kOpen + 300'000, true},
      {"own line never read, a moment before the grace ends", [] { return timed(true, 30); }, [](Chat&) {},
       kT0 + 30'000 + 604'800'000 - 1, false},
      {"own line never read, when the grace ends", [] { return timed(true, 30); }, [](Chat&) {},
       kT0 + 30'000 + 604'800'000, true},
      {"own line without timer never read", [] { return timed(true, 0); }, [](Chat&) {}, kT0 + 365 * 86'400'000LL,
       false},
      {"others' line never read has no grace rule", [] { return timed(false, 30); }, [](Chat&) {},
       kT0 + 30'000 + 604'800'000, false},
      {"Expire E, swept at E - 1",
       [] {
         // With a TTL of 0 and no reading, only the Expire set by hand can remove this line.
         Msg m = timed(false, 0);
         m.Expire = kT0 + 5000;
         return m;
       },
       [](Chat&) {}, kT0 + 4999, false},
      {"Expire E, swept at E",
       [] {
         Msg m = timed(false, 0);
         m.Expire = kT0 + 5000;
         return m;
       },
       [](Chat&) {}, kT0 + 5000, true},
  };
  for (const TimerCase& tc : cases) {
    Chat c;
    c.Add(tc.line());
    tc.act(c);
    std::vector<Msg> gone = c.Sweep(UnixMillis(tc.at));
    // Both sizes are checked so that a line is either returned or kept, never lost and never both.
    EXPECT_EQ(gone.size(), tc.gone ? 1u : 0u) << tc.name;
    EXPECT_EQ(c.Msgs.size(), tc.gone ? 0u : 1u) << tc.name;
  }
}

TEST(Chat, OpenedByMeMarksUnseenLinesOfOthers) {
  Chat c;
  c.Add(Line(1, false));
  c.Add(Line(2, true));
  Msg seen = Line(3, false);
  // Already read earlier, so opening the chat must not move this time.
  seen.SeenAt = kT0;
  c.Add(seen);
  Msg sys = Line(4, false, "");
  sys.Sys = "Группа создана";
  c.Add(sys);
  Msg call = Line(5, false, "");
  call.Call = CallNote{.Kind = "audio", .Missed = true};
  c.Add(call);
  Msg tomb = Line(6, false);
  // A tombstone is still marked as seen on opening, although it is left out of the unread count.
  // That is why Unread gives 2 below while OpenedByMe returns three IDs.
  tomb.MakeTombstone();
  c.Add(tomb);
  Msg timed = Line(7, false);
  timed.TTL = 3600;
  c.Add(timed);

  EXPECT_EQ(c.Unread(), 2u);  // lines 1 and 7: the tombstone does not count
  EXPECT_THAT(c.OpenedByMe(UnixMillis(kT0 + 50)), ElementsAre(MsgID(1), MsgID(6), MsgID(7)));
  EXPECT_EQ(c.Find(MsgID(1))->SeenAt, kT0 + 50);
  EXPECT_EQ(c.Find(MsgID(1))->Expire, 0);
  EXPECT_EQ(c.Find(MsgID(6))->SeenAt, kT0 + 50);
  // The 3600 seconds of the TTL become 3'600'000 ms, counted from the opening at kT0 + 50 and not
  // from the line's own time.
  EXPECT_EQ(c.Find(MsgID(7))->Expire, kT0 + 50 + 3'600'000);
  EXPECT_EQ(c.Find(MsgID(3))->SeenAt, kT0);
  // System lines and call notes are passed over on opening: their SeenAt stays 0 and their IDs are
  // not returned.
  EXPECT_EQ(c.Find(MsgID(4))->SeenAt, 0);
  EXPECT_EQ(c.Find(MsgID(5))->SeenAt, 0);
  EXPECT_EQ(c.Find(MsgID(2))->SeenAt, 0);
  EXPECT_EQ(c.Unread(), 0u);
  // A second opening finds nothing new, so the returned IDs are only those marked by that very
  // call.
  EXPECT_THAT(c.OpenedByMe(UnixMillis(kT0 + 60)), IsEmpty());
}

TEST(Chat, SeenByPeerMarksOwnLinesOnce) {
  Chat c;
  Msg own = Line(1, true);
  own.TTL = 30;
  own.State = kSent;
  c.Add(own);
  c.Add(Line(2, false));

  c.SeenByPeer({MsgID(9), MsgID(1), MsgID(2)}, UnixMillis(kT0 + 100));
  const Msg& m = *c.Find(MsgID(1));
  EXPECT_EQ(m.SeenAt, kT0 + 100);
  EXPECT_EQ(m.State, kSeen);
  EXPECT_EQ(m.Expire, kT0 + 100 + 30'000);
  EXPECT_EQ(c.Find(MsgID(2))->SeenAt, 0);  // a line of others is not the peer's to mark

  // A repeated read mark changes neither the time nor the timer.
  c.SeenByPeer({MsgID(1)}, UnixMillis(kT0 + 900));
  EXPECT_EQ(c.Find(MsgID(1))->SeenAt, kT0 + 100);
  EXPECT_EQ(c.Find(MsgID(1))->Expire, kT0 + 100 + 30'000);
}

// Times in read marks come from peers: a timer added to a time near the end
// of the range stops there instead of wrapping into the past.
TEST(Chat, TimersOnExtremeTimesDoNotWrap) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  Chat c;
  Msg own = Line(1, true);
  // Seven days in seconds. Read at kMax - 1, the deadline would be kMax - 1 + 604'800'000, which
  // does not fit in int64_t, so it is held at kMax.
  own.TTL = 604800;
  c.Add(own);
  Msg late = Line(2, true);
  // Here the sweep itself does the adding, since an unread own line is due at At plus TTL plus the
  // grace. A sum that wrapped would be negative, and the line would look long overdue at kT0.
  late.At = kMax - 10;  // an own line with a far-future time, never read
  late.TTL = 30;
  c.Add(late);

  c.SeenByPeer({MsgID(1)}, UnixMillis(kMax - 1));
  EXPECT_EQ(c.Find(MsgID(1))->Expire, kMax);
  EXPECT_THAT(c.Sweep(UnixMillis(kT0)), IsEmpty());
  EXPECT_EQ(c.Msgs.size(), 2u);
}

TEST(Chat, ViewOnceLinesGoAtTheSweepAfterTheView) {
  Chat c;
  Msg photo = Line(1, false, "");
  photo.Photo = Pic(true);
  c.Add(photo);
  Msg voice = Line(2, false, "");
  voice.Media = Voice(true);
  c.Add(voice);
  Msg plain = Line(3, false, "");
  plain.Photo = Pic(false);
  c.Add(plain);
  c.Add(Line(4, false));

  c.ViewedOnce(MsgID(3));  // not view-once: nothing happens
  c.ViewedOnce(MsgID(2));
  c.ViewedOnce(MsgID(1));
  // An ID that is not in the chat is ignored.
  c.ViewedOnce(MsgID(7));
  EXPECT_FALSE(c.Find(MsgID(3))->Viewed);

  std::vector<Msg> gone = c.Sweep(UnixMillis(kT0));
  // The lines were viewed as 2, then 1, but the sweep returns them in chat order.
  EXPECT_THAT(IDsOf(gone), ElementsAre(MsgID(1), MsgID(2)));
  // The returned records still carry their photo or media, so a caller can learn which files
  // belonged to the swept lines.
  EXPECT_TRUE(gone[0].HasFile() && gone[1].HasFile());
  EXPECT_THAT(IDsOf(c.Msgs), ElementsAre(MsgID(3), MsgID(4)));
}

TEST(Chat, SweepKeepsTheOrderOfWhatStays) {
  Chat c;
  for (int i = 1; i <= 6; ++i) {
    Msg m = Line(i, false);
    // Every second line is due, so removals and survivors alternate. A loop that skipped the
    // neighbour of a removed line, or filled gaps from the end, would fail here.
    if (i % 2 == 0) m.Expire = kT0;
    c.Add(m);
  }
  EXPECT_THAT(IDsOf(c.Sweep(UnixMillis(kT0))), ElementsAre(MsgID(2), MsgID(4), MsgID(6)));
  EXPECT_THAT(IDsOf(c.Msgs), ElementsAre(MsgID(1), MsgID(3), MsgID(5)));
  EXPECT_THAT(c.Sweep(UnixMillis(kT0 + 1)), IsEmpty());
}

TEST(Chat, RemoveTakesAnyLineAndReportsInChatOrder) {
  Chat c;
  c.Add(Line(1, true));
  Msg sys = Line(2, false, "");
  sys.Sys = "x";
  c.Add(sys);
  Msg planned = Line(3, true);
  planned.State = kPlanned;
  c.Add(planned);
  c.Add(Line(4, false));

  // IDs are asked for as 3, 9, 2 and come back as 2, 3: the order is the chat's, and the unknown 9
  // is left out.
  EXPECT_THAT(c.Remove({MsgID(3), MsgID(9), MsgID(2)}), ElementsAre(MsgID(2), MsgID(3)));
  EXPECT_THAT(IDsOf(c.Msgs), ElementsAre(MsgID(1), MsgID(4)));
  EXPECT_THAT(c.Remove({}), IsEmpty());
}

TEST(Chat, ForLinkLeavesOutViewOncePlannedAndOlderLines) {
  Chat c;
  c.Add(Line(1, false));
  Msg once = Line(2, false, "");
  once.Photo = Pic(true);  // not viewed yet
  c.Add(once);
  Msg planned = Line(3, true);
  planned.State = kPlanned;
  c.Add(planned);
  Msg tomb = Line(4, true);
  tomb.MakeTombstone();
  c.Add(tomb);
  Msg sys = Line(5, false, "");
  sys.Sys = "x";
  c.Add(sys);
  Msg call = Line(6, true, "");
  call.Call = CallNote{.Kind = "video", .Dur = 3, .Out = true};
  c.Add(call);

  EXPECT_THAT(IDsOf(c.ForLink(UnixMillis(0)).Msgs), ElementsAre(MsgID(1), MsgID(4), MsgID(5), MsgID(6)));
  EXPECT_THAT(IDsOf(c.ForLink(UnixMillis(Line(5, false).At)).Msgs), ElementsAre(MsgID(5), MsgID(6)));

  // Copies are records of their own.
  Chat copy = c.ForLink(UnixMillis(0));
  copy.Msgs[0].Text = "changed";
  copy.Msgs[3].Call->Dur = 99;
  EXPECT_EQ(c.Find(MsgID(1))->Text, "hello");
  EXPECT_EQ(c.Find(MsgID(6))->Call->Dur, 3);
}

// A long chat holds a hundred thousand lines: a line must not grow back.
static_assert(sizeof(Msg) <= 144);

// The stored form: "id" and "at" always, every other key only when set, in
// the record's order; the keys written out by hand.
TEST(Chat, JsonOfAStoredChat) {
  Msg bare;
  bare.ID = MsgID(1);
  EXPECT_EQ(json::Encode(bare), R"({"id":"00000000000000000000000000000001","at":0})");

  Msg m;
  m.ID = MsgID(2);
  m.Mine = true;
  m.At = 1700000000000;
  m.Text = "a<b";
  m.TextK = i18n::T("lbl.photo");
  m.SysK = i18n::T("sys.x", "n", "2");
  m.Call = CallNote{.Kind = "audio", .Dur = 65};
  m.TTL = 30;
  m.State = 2;
  m.SeenAt = 1700000000005;
  m.Expire = 1700000030005;
  m.Viewed = true;
  m.From = "p1";
  m.Re = MsgID(3);
  m.Fwd = true;
  m.Quiet = true;
  m.EditAt = 1700000000007;
  m.Deleted = true;
  // The tally is written through edit() and read through the arrow. In the JSON its maps stand
  // directly among the record's keys, with "poll" between the reactions and the votes.
  m.Tally.edit().Reacts = {{"", "+"}, {"p1", "!"}};
  m.Tally.edit().ReactAt = {{"", 1}, {"p1", 2}};
  m.Poll = core::Poll{"Q", {"a", "b"}, true};
  m.Tally.edit().Votes = {{"p1", {0, 1}}};
  m.Tally.edit().VoteAt = {{"p1", 3}};
  m.Closed = true;
  const std::string want =
      R"({"id":"00000000000000000000000000000002","mine":true,"at":1700000000000,"text":"a\u003cb",)"
      R"("textk":{"k":"lbl.photo"},"sysk":{"k":"sys.x","p":{"n":"2"}},"call":{"kind":"audio","dur":65},)"
      R"("ttl":30,"state":2,"seen_at":1700000000005,"expire":1700000030005,"viewed":true,"from":"p1",)"
      R"("re":"00000000000000000000000000000003","fwd":true,"quiet":true,"edit_at":1700000000007,)"
      R"("deleted":true,"reacts":{"":"+","p1":"!"},"react_at":{"":1,"p1":2},)"
      R"("poll":{"q":"Q","opts":["a","b"],"multi":true},"votes":{"p1":[0,1]},"vote_at":{"p1":3},"closed":true})";
  EXPECT_EQ(json::Encode(m), want);

  // A system line's text and a group author, read straight from the stored
  // form and written back unchanged.
  const std::string sys_text =
      R"({"id":"00000000000000000000000000000005","at":5,"sys":"Группа \"Поход\" создана","from":"0123456789abcdef"})";
  Result<Msg> sys = json::Decode<Msg>(sys_text);
  ASSERT_TRUE(sys) << sys.error().Message();
  EXPECT_EQ(sys->Sys, "Группа \"Поход\" создана");
  EXPECT_EQ(sys->From, "0123456789abcdef");
  EXPECT_TRUE(sys->Re.empty());
  EXPECT_EQ(json::Encode(*sys), sys_text);

  Chat c;
  c.Add(m);
  Msg media = Line(4, false, "");
  media.Media = Voice(true);
  media.Photo = Pic();
  c.Add(media);
  const std::string text = json::Encode(c);
  Result<Chat> back = json::Decode<Chat>(text);
  ASSERT_TRUE(back) << back.error().Message();
  // Encoding the decoded chat again and comparing the text catches a field lost in either
  // direction.
  EXPECT_EQ(json::Encode(*back), text);
  EXPECT_EQ(back->Find(MsgID(2))->Tally->Votes.at("p1"), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(back->Find(MsgID(4))->Media, Voice(true));

  EXPECT_EQ(json::Encode(Chat{}), R"({"msgs":[]})");
  // A null list is read as an empty chat and is not an error.
  Result<Chat> empty = json::Decode<Chat>(R"({"msgs":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Msgs.empty());
  // One unreadable line fails the whole chat; it is not dropped silently.
  EXPECT_FALSE(json::Decode<Chat>(R"({"msgs":[{"id":"x","at":"soon"}]})"));
}

}  // namespace
}  // namespace zelvo::core

// The group pages' methods against a real engine, the call methods and the
// call pages' tunnel against a hub that records what it is asked.
#include "webhost/group_methods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/groups/groupacc.h"
#include "page_methods.h"

namespace zelvo::webhost {
namespace {

using engine::EngineInternals;
using engine::testing::kBob;
using engine::testing::kCarol;

// Runs page methods by name with JSON text as arguments and compares the reply text, or "error"
// with its key, with what each case expects. Group and call log cases go to the engine and are
// checked through its own views, while call and tunnel cases point the session at a recording hub
// and check which operations or requests arrived. The frame case shares one hub and one frame
// table across its calls, so their order matters there.
class GroupMethods : public testing::PageMethods {
 protected:
  // Joins the encoded groups, contacts and requests with the number of outbox rows, so a call that
  // only queues something to send also changes the string.
  std::string Snapshot() {
    std::string out = json::Encode(e_->Groups()) + json::Encode(e_->Contacts()) + json::Encode(e_->Requests());
    return out + std::to_string(EngineInternals::OutboxRows(*e_));
  }
  // Writes two lowercase digits per byte, high half first, so 0xAF becomes "af". Member keys are
  // compared with this text, so the letter case matters.
  std::string Hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) out += {digits[c >> 4], digits[c & 15]};
    return out;
  }
};

// Errors and empty replies, with the engine's stored state unchanged.
TEST_F(GroupMethods, RefusalsAnswerAndChangeNothing) {
  // Bob is in the group from the start, which is why adding him again below is refused as a bad
  // group.
  const std::string g = AliceGroup({kBob});
  struct Row {
    std::string method;
    std::string args;
    std::string want;
    // The loop switches to the desktop and never back, so the rows that set this must stay last.
    bool desktop = false;
  };
  // Arguments of the wrong shape count as missing ones: "[]" and a numeric g get the same answer
  // as "{}". The same unknown id of 32 zeros gives a different key per method: err.group.notFound
  // from group, err.group.none from setAdmin and err.core.noGroup from leaveGroup. Declining a
  // request that does not exist is no error and answers {}.
  const std::vector<Row> rows = {
      {"group", "{}", "error err.group.notFound"},
      {"group", "[]", "error err.group.notFound"},
      {"group", "{\"g\":\"" + std::string(32, '0') + "\"}", "error err.group.notFound"},
      {"group", "{\"g\":7}", "error err.group.notFound"},
      {"declineRequest", "{\"cid\":\"00000000000000ff\"}", "{}"},
      {"declineRequest", "1", "{}"},
      {"createGroup", "{\"name\":\"Клуб\",\"cids\":[\"00000000000000ff\"]}", "error err.contact.none"},
      {"createGroup", "{\"name\":\"   \",\"cids\":[\"" + std::string(kBob) + "\"]}", "error err.core.badGroup"},
      {"addMembers", "{\"g\":\"" + g + "\",\"cids\":[\"" + std::string(kBob) + "\"]}", "error err.core.badGroup"},
      {"addMembers", "{}", "error err.group.none"},
      {"removeMember", "{\"g\":\"" + g + "\",\"key\":\"zz\"}", "error err.group.noMember"},
      {"setAdmin", "{\"g\":\"" + std::string(32, '0') + "\",\"key\":\"\",\"on\":true}", "error err.group.none"},
      {"renameGroup", "{\"g\":\"" + g + "\",\"name\":\" \\t \"}", "error err.core.badGroup"},
      {"leaveGroup", "{\"g\":\"" + std::string(32, '0') + "\"}", "error err.core.noGroup"},
      {"askContact", "{\"g\":\"" + g + "\",\"key\":\"\"}", "error err.group.notLinked"},
      {"acceptRequest", "{\"cid\":\"00000000000000ff\"}", "error err.contact.none"},
      // The desktop is a linked device: asking and accepting are the phone's.
      {"askContact", "{\"g\":\"" + g + "\",\"key\":\"\"}", "error err.core.notPrimary", true},
      {"acceptRequest", "{\"cid\":\"" + std::string(kBob) + "\"}", "error err.core.notPrimary", true},
      {"declineRequest", "{\"cid\":\"" + std::string(kBob) + "\"}", "{}", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.args);
    if (row.desktop) AsDesktop();
    // Taken after the switch to the desktop, so that only the method under test can make the two
    // snapshots differ.
    const std::string before = Snapshot();
    EXPECT_EQ(Outcome(Run(row.method, row.args)), row.want);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(GroupMethods, GroupEditsReachTheEngineWithTrimmedNames) {
  // The doubled backslash leaves a JSON escape in the arguments, so the method receives a real
  // newline at the end of the name and has to trim it with the spaces.
  Result<json::RawJson> r = Run("createGroup", "{\"name\":\"  Дача \\n\",\"cids\":[\"" + std::string(kBob) + "\"]}");
  ASSERT_TRUE(r) << r.error().Message();
  Result<json::Value> doc = json::Parse(r->text);
  ASSERT_TRUE(doc && doc->is_object() && doc->as_object().size() == 1);
  // The id is taken by position, which the check for exactly one member makes unambiguous.
  const std::string g = doc->as_object()[0].value.as_string();

  r = Run("group", "{\"g\":\"" + g + "\"}");
  ASSERT_TRUE(r) << r.error().Message();
  Result<engine::Group> view = json::Decode<engine::Group>(r->text);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Name, "Дача");
  EXPECT_EQ(view->Chat, "g" + g);
  EXPECT_EQ(r->text, json::Encode(e_->Group(g).first)) << "the engine's view under its field names";

  EXPECT_EQ(Outcome(Run("addMembers", "{\"g\":\"" + g + "\",\"cids\":[\"" + std::string(kCarol) + "\"]}")), "{}");
  // The account that made the group counts too: owner, Bob and Carol are 3, and removing Carol
  // below leaves 2.
  EXPECT_EQ(e_->Group(g).first.Members.size(), 3u);
  // addMembers takes contact ids, but setAdmin and removeMember name a member by key in hex, so
  // Carol's id has to be converted first.
  const std::string carol = Hex(DHOf(kCarol));
  EXPECT_EQ(Outcome(Run("setAdmin", "{\"g\":\"" + g + "\",\"key\":\"" + carol + "\",\"on\":true}")), "{}");
  bool admin = false;
  // Stays true once Carol is found as an admin, and stays false if she is missing from the list.
  for (const engine::Member& m : e_->Group(g).first.Members) admin |= m.Key == carol && m.Admin;
  EXPECT_TRUE(admin);
  EXPECT_EQ(Outcome(Run("removeMember", "{\"g\":\"" + g + "\",\"key\":\"" + carol + "\"}")), "{}");
  EXPECT_EQ(e_->Group(g).first.Members.size(), 2u);
  // The leading character is a no-break space, so trimming has to cover more than ASCII blanks.
  EXPECT_EQ(Outcome(Run("renameGroup", "{\"g\":\"" + g + "\",\"name\":\"\\u00a0Сад \"}")), "{}");
  EXPECT_EQ(e_->Group(g).first.Name, "Сад");
  EXPECT_EQ(Outcome(Run("leaveGroup", "{\"g\":\"" + g + "\"}")), "{}");
  // Leaving marks the group and does not delete it: the engine still returns it by its id.
  EXPECT_TRUE(e_->Group(g).first.Left);
}

TEST_F(GroupMethods, CallLogIsTheEnginesAndClears) {
  EXPECT_EQ(Outcome(Run("callLog", "{}")), "[]");
  // Puts the entry straight into the engine's log, so no call has to be run.
  EngineInternals::LogCall(
      *e_, engine::CallEntry{.ID = "c1", .Chat = kBob, .Kind = "audio", .Res = "missed", .At = clock_.Now().count()});
  Result<json::RawJson> r = Run("callLog", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, json::Encode(e_->CallLog()));
  Result<std::vector<engine::CallItem>> items = json::Decode<std::vector<engine::CallItem>>(r->text);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  // The entry's Chat comes back to the page as Peer.
  EXPECT_EQ((*items)[0].Peer, kBob);
  EXPECT_EQ(Outcome(Run("clearCallLog", "[]")), "{}");
  EXPECT_EQ(Outcome(Run("callLog", "{}")), "[]");
}

// Each call method answers {} and asks the hub for exactly its operation.
TEST_F(GroupMethods, CallMethodsHandTheRequestToTheHub) {
  struct Row {
    std::string method;
    std::string args;
    std::vector<std::string> ops;
    // The group the hub reports as ringing. When empty, gjoin asks for it and stops there, still
    // answering {}.
    std::string ringing;
  };
  // "log":true selects the FromLog operation. With "[]" both kind and cid are empty, which leaves
  // the two separating spaces after CallStart.
  const std::vector<Row> rows = {
      {"call", "{\"cid\":\"b\",\"kind\":\"video\"}", {"CallStart video b"}},
      {"call", "{\"cid\":\"b\",\"kind\":\"audio\",\"log\":true}", {"CallStartFromLog audio b"}},
      {"call", "[]", {"CallStart  "}},
      {"gcall", "{\"g\":\"x\",\"kind\":\"audio\"}", {"GroupStart audio x"}},
      {"gcall", "{\"g\":\"x\",\"kind\":\"video\",\"log\":true}", {"GroupStartFromLog video x"}},
      {"answer", "{}", {"Accept"}},
      {"decline", "", {"Decline"}},
      {"gjoin", "{}", {"RingingGroup"}},
      {"gjoin", "{}", {"RingingGroup", "GroupJoin g1"}, "g1"},
      {"gdecline", "{}", {"GroupDecline"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.args);
    // A new hub for each row, so the recorded operations are that row's alone.
    testing::RecordingHub hub;
    hub.ringing = row.ringing;
    sess_.h = &hub;
    EXPECT_EQ(Outcome(Run(row.method, row.args)), "{}");
    EXPECT_EQ(hub.ops(), row.ops);
  }
}

TEST_F(GroupMethods, ApiTunnelsToTheHub) {
  struct Row {
    std::string args;
    std::string want;
    std::string method;  // "" when the hub is not reached
    std::string target;
    std::string body;
  };
  // Missing or null data makes a GET; other data, even {}, makes a POST with its JSON as the body.
  // A path without a leading slash, with a newline or with a broken percent escape gets status 400
  // inside a normal reply. The fragment is cut off, while the query and %41 pass through
  // undecoded.
  const std::vector<Row> rows = {
      {R"({"path":"api/state"})", R"({"status":400,"body":""})", ""},
      {R"({})", R"({"status":400,"body":""})", ""},
      {R"([])", R"({"status":400,"body":""})", ""},
      {R"({"path":"/api/a\nb"})", R"({"status":400,"body":""})", ""},
      {R"({"path":"/api/%zz"})", R"({"status":400,"body":""})", ""},
      {R"({"path":"/api/%4"})", R"({"status":400,"body":""})", ""},
      {R"({"path":"/api/state"})", R"({"status":200,"body":"{}"})", "GET", "/api/state"},
      {R"({"path":"/api/state","data":null})", R"({"status":200,"body":"{}"})", "GET", "/api/state"},
      {R"({"path":"/api/end","data":{}})", R"({"status":200,"body":"{}"})", "POST", "/api/end", "{}"},
      {R"({"path":"/api/end","data":{"reason":"hangup"}})", R"({"status":200,"body":"{}"})", "POST", "/api/end",
       R"({"reason":"hangup"})"},
      {R"({"path":"/api/events?after=3&p=%41#x"})", R"({"status":200,"body":"{}"})", "GET",
       "/api/events?after=3&p=%41"},
      {R"({"path":"/api/missing"})", R"({"status":404,"body":"404 page not found\n"})", "GET", "/api/missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    testing::RecordingHub hub;
    sess_.h = &hub;
    EXPECT_EQ(Outcome(Run("api", row.args)), row.want);
    std::vector<callhub::Request> seen = hub.requests();
    if (row.method.empty()) {
      EXPECT_TRUE(seen.empty()) << "the hub was reached";
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, row.method);
    EXPECT_EQ(seen[0].target, row.target);
    EXPECT_EQ(seen[0].body, row.body);
    EXPECT_FALSE(seen[0].cancel.stop_requested());
  }
}

// A frame the page has given up gets a context that is cancelled already,
// so the hub's answer for a withdrawn request comes back at once; a live
// frame is cancelled later through the same context.
TEST_F(GroupMethods, ApiCarriesTheFramesContext) {
  // Cancelling 5 also covers lower frames, so frame 4 below is cancelled although it was never
  // seen before. Its request still reaches the hub, carrying a stopped token.
  frames_.cancel(5);
  EXPECT_EQ(Outcome(Run("api", R"({"path":"/api/events","frame":4})")), R"({"status":200,"body":""})");
  ASSERT_EQ(hub_.requests().size(), 1u);
  EXPECT_TRUE(hub_.requests()[0].cancel.stop_requested());

  EXPECT_EQ(Outcome(Run("api", R"({"path":"/api/events","frame":9})")), R"({"status":200,"body":"{}"})");
  // A token held past the end of the call, to show that cancelling frame 9 later still reaches it.
  std::stop_token live = hub_.requests()[1].cancel;
  EXPECT_TRUE(live.stop_possible());
  EXPECT_FALSE(live.stop_requested());
  frames_.cancel(9);
  EXPECT_TRUE(live.stop_requested());

  EXPECT_EQ(Outcome(Run("api", R"({"path":"/api/end","data":{"reason":"hangup"}})")), R"({"status":200,"body":"{}"})");
  // Stronger than finding no stop requested: no later cancel can reach this token.
  EXPECT_FALSE(hub_.requests()[2].cancel.stop_possible()) << "no frame: never cancelled";
}

}  // namespace
}  // namespace zelvo::webhost

// The group call page's routes as a page meets them.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/log.h"
#include "support/group_world.h"

namespace zelvo::callhub {
namespace {

using testing::GEventsIn;
using testing::GroupWorld;
using testing::Read;

using GroupRoutesTest = GroupWorld;
using Calls = std::vector<std::string>;

// The state reply as the page reads it. Members missing from the reply keep their defaults, so
// ended and stale are false unless sent, and the optional fields tell an absent value from an
// empty one.
struct GStateIn {
  bool ended = false;
  bool stale = false;
  std::string group, name, room, kind, sfu;
  std::optional<store::TurnCreds> turn;
  std::map<std::string, std::string> texts;
  std::string lang, tag, me;
  bool relay = false;
  std::optional<std::string> box;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ended", &GStateIn::ended), json::F("stale", &GStateIn::stale),
                      json::F("group", &GStateIn::group), json::F("name", &GStateIn::name),
                      json::F("room", &GStateIn::room),   json::F("kind", &GStateIn::kind),
                      json::F("sfu", &GStateIn::sfu),     json::F("turn", &GStateIn::turn),
                      json::F("texts", &GStateIn::texts), json::F("lang", &GStateIn::lang),
                      json::F("tag", &GStateIn::tag),     json::F("me", &GStateIn::me),
                      json::F("relay", &GStateIn::relay), json::F("box", &GStateIn::box)};
  }
};

TEST_F(GroupRoutesTest, StateDescribesTheCallWithoutTheMailboxSecret) {
  // For a hidden group the page gets the general audio call label in place of the group's name.
  engine_.groups["g1"].Hidden = true;
  engine_.relay_only = true;
  OpenGroup();
  const std::string body = Get("/api/gcall/state?" + GP()).body;
  const GStateIn s = Read<GStateIn>(body);
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.group, "g1");
  EXPECT_EQ(s.name, Tx("lbl.gcall.audio"));
  EXPECT_EQ(s.room, "room-1");
  EXPECT_EQ(s.kind, "video");
  EXPECT_EQ(s.sfu, "wss://relay.example:8443/sfu");
  EXPECT_EQ(s.lang, "en");
  EXPECT_EQ(s.tag, "tag-0");
  EXPECT_EQ(s.me, "Me");
  EXPECT_TRUE(s.relay);
  // Searches the raw text, so the name "box" may not appear as a member at any depth, whatever its
  // value.
  EXPECT_EQ(body.find("\"box\""), std::string::npos);
  // The credentials are clamped as for one-to-one calls.
  ASSERT_TRUE(s.turn.has_value());
  EXPECT_EQ(s.turn->URLs, std::vector<std::string>{"turn:127.0.0.1:3478"});
  EXPECT_EQ(s.turn->TTL, 86'400);
  EXPECT_EQ(s.texts.size(), 22u);
  EXPECT_EQ(s.texts.at("unverified"), Tx("call.g.unverified"));
  EXPECT_EQ(s.texts.at("member"), Tx("call.member"));

  // The secret comes from its own route, as URL-safe base64.
  const std::string box = Get("/api/gcall/box?" + GP()).body;
  // Bodies are compared byte for byte, including the final newline that this reply has and fixed
  // replies such as {"ok":true} do not.
  EXPECT_EQ(box, "{\"box\":\"" + Base64Url(engine_.box) + "\"}\n");
}

TEST_F(GroupRoutesTest, StateAndBoxSayEndedWhenTheEngineLeftTheCall) {
  OpenGroup();
  // The engine leaves on its own here, without a request to the hub, and both routes must still
  // notice. The page was not replaced, so the reply says ended but not stale.
  engine_.LeaveGroupCall();
  EXPECT_EQ(Get("/api/gcall/state?" + GP()).body, "{\"ended\":true}\n");
  EXPECT_EQ(Get("/api/gcall/box?" + GP()).body, "{\"ended\":true}\n");
}

TEST_F(GroupRoutesTest, AReplacedPageGetsStaleAnswersAndChangesNothing) {
  OpenGroup();
  // The parameter is saved before the page is replaced, so the requests below still speak for the
  // old page.
  const std::string old = GP();
  Answered(kBob);  // the call page replaces the group page
  // Empties the record of engine calls, so the check after the loop sees only what the stale
  // requests caused.
  engine_.TakeGroupCalls();
  struct Case {
    std::string path, body, answer;
  } cases[] = {
      {"/api/gcall/state", "", "{\"ended\":true,\"stale\":true}\n"},
      {"/api/gcall/box", "", "{\"ended\":true,\"stale\":true}\n"},
      {"/api/gcall/seat", "", R"({"stale":true})"},
      {"/api/gcall/joined", R"({"kid":3,"peers":[4]})", R"({"error":"stale","stale":true})"},
      {"/api/gcall/peers", R"({"peers":[4]})", R"({"stale":true})"},
      {"/api/gcall/events?after=7", "", "{\"events\":[{\"seq\":8,\"op\":\"end\"}],\"stale\":true}\n"},
      {"/api/gcall/end", "", R"({"stale":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The events path already has a query, so the page parameter joins it with "&" there and with
    // "?" elsewhere. For after=7 the reply numbers its end event 8, one past what the page has
    // seen, so the page takes it as new.
    const char sep = c.path.find('?') == std::string::npos ? '?' : '&';
    EXPECT_EQ(Get(c.path + sep + old, c.body).body, c.answer);
  }
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{});
  // The call that replaced the group page must survive the old page's end request.
  EXPECT_TRUE(hub_->InOneToOne());
}

TEST_F(GroupRoutesTest, EndAnswersAndTheSamePageStillReadsEnd) {
  OpenGroup();
  EXPECT_EQ(Get("/api/gcall/end?" + GP(), R"({"reason":"hangup"})").body, "{}");
  // The engine is told to leave exactly once.
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{"leave"});
  GEventsIn evs = Events();
  ASSERT_EQ(evs.events.size(), 1u);
  EXPECT_EQ(evs.events[0].op, "end");
  // A page that ended its own call is still the current one, so it reads the end event without the
  // stale mark.
  EXPECT_FALSE(evs.stale);
  EXPECT_EQ(Get("/api/gcall/state?" + GP()).body, "{\"ended\":true}\n");
}

TEST_F(GroupRoutesTest, KeysLeaveWithTheFirstPollOnlyAndNoCopyStays) {
  OpenGroup();
#ifdef ZELVO_COUNT_SECRETS
  const long before = LiveSecrets();
#endif
  SetKeys(1, {2, 3});
  Event("keys");
  // Drops the test engine's own copy, so any key bytes still alive after this belong to the hub.
  engine_.keys.reset();
  EXPECT_EQ(HubInternals::HeldGroupKeys(*hub_), 1);
  GEventsIn first = Events(0);
  // Asks from 0 again, as a page repeating its poll would. The event comes back with the same
  // sequence number but without keys, since the first reply used them up.
  GEventsIn second = Events(0);
  ASSERT_EQ(first.events.size(), 1u);
  ASSERT_EQ(second.events.size(), 1u);
  ASSERT_TRUE(first.events[0].keys.has_value());
  EXPECT_EQ(first.events[0].keys->send.key, std::vector<int64_t>(32, 1));
  EXPECT_EQ(first.events[0].keys->recv->at(1).kid, 3);
  EXPECT_EQ(first.events[0].keys->recv->at(1).key, std::vector<int64_t>(32, 0x43));
  EXPECT_EQ(second.events[0].op, "keys");
  EXPECT_EQ(second.events[0].seq, first.events[0].seq);
  EXPECT_FALSE(second.events[0].keys.has_value());
  EXPECT_EQ(HubInternals::HeldGroupKeys(*hub_), 0);
#ifdef ZELVO_COUNT_SECRETS
  // The parsed replies hold keys as plain integers, not as Secret buffers, so a higher count would
  // mean a copy left behind.
  EXPECT_EQ(LiveSecrets(), before);
#endif
}

TEST_F(GroupRoutesTest, AWithdrawnPollTakesNoKeys) {
  OpenGroup();
  SetKeys(1, {2});
  Event("keys");
  // A request withdrawn before its reply is written must not use up the keys, or the page would
  // never get them. The hub still holds one set, and the next poll delivers it.
  const Response withdrawn = Withdrawn("/api/gcall/events?after=0&" + GP());
  EXPECT_FALSE(withdrawn.written);
  EXPECT_EQ(withdrawn.body, "");
  EXPECT_EQ(HubInternals::HeldGroupKeys(*hub_), 1);
  const GEventsIn first = Events(0);
  ASSERT_EQ(first.events.size(), 1u);
  ASSERT_TRUE(first.events[0].keys.has_value());
  EXPECT_EQ(first.events[0].keys->send.key, std::vector<int64_t>(32, 1));
}

TEST_F(GroupRoutesTest, LeavingWipesKeysNoPageTook) {
  OpenGroup();
#ifdef ZELVO_COUNT_SECRETS
  const long before = LiveSecrets();
#endif
  SetKeys(1, {2});
  Event("keys");
  SetKeys(2, {2, 5});
  Event("keys");
  engine_.keys.reset();
  // Two key events with no poll between them leave two sets waiting in the hub.
  EXPECT_EQ(HubInternals::HeldGroupKeys(*hub_), 2);
  EXPECT_EQ(Get("/api/gcall/end?" + GP()).body, "{}");
  EXPECT_EQ(HubInternals::HeldGroupKeys(*hub_), 0);
#ifdef ZELVO_COUNT_SECRETS
  EXPECT_EQ(LiveSecrets(), before);
#endif
  GEventsIn evs = Events();
  // The undelivered key events are gone as well, not just their keys: only "end" is left to read.
  ASSERT_EQ(evs.events.size(), 1u);
  EXPECT_EQ(evs.events[0].op, "end");
}

TEST_F(GroupRoutesTest, SeatReportsReachTheEngineByDecimalKeyID) {
  OpenGroup();
  EXPECT_EQ(Get("/api/gcall/seat?" + GP()).body, "{\"tag\":\"tag-1\"}\n");
  // The engine column lists the calls in order, with tags reported before the seat change. Tags
  // whose key is not a plain decimal number are dropped: of "3", "-4" and "9" only 3 and 9 get
  // through, and "x" is skipped too. A body that is not JSON counts as empty, so the engine sees
  // "seats" and "peers" without members.
  struct Case {
    std::string path, body, answer;
    Calls engine;
  } cases[] = {
      {"/api/gcall/joined", R"({"kid":5,"peers":[3,9],"tags":{"3":"t","x":"u"}})", R"({"ok":true})",
       {"seats 3=t", "joined 5 3 9"}},
      {"/api/gcall/peers", R"({"peers":[3],"tags":{"3":"t","-4":"v","9":"w"}})", R"({"ok":true})",
       {"seats 3=t 9=w", "peers 3"}},
      {"/api/gcall/peers", "not json", R"({"ok":true})", {"seats", "peers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Get(c.path + "?" + GP(), c.body).body, c.answer);
    EXPECT_EQ(engine_.TakeGroupCalls(), c.engine);
  }
  // When the engine refuses to join, its error text goes back to the page instead of {"ok":true}.
  engine_.joined_fails = true;
  EXPECT_EQ(Get("/api/gcall/joined?" + GP(), R"({"kid":5,"peers":[]})").body, "{\"error\":\"отказ\"}\n");
}

TEST_F(GroupRoutesTest, OversizedBodiesAreRefusedOnTheirRoutes) {
  OpenGroup();
  const std::string pad(8 * 1024, ' ');
  // The padding is plain whitespace, so the JSON stays valid and only its size can be the reason
  // for refusal.
  const std::string seat_body = R"({"kid":5,"peers":[3]})" + pad;
  EXPECT_EQ(Get("/api/gcall/joined?" + GP(), seat_body).body, R"({"error":"tooBig"})");
  EXPECT_EQ(Get("/api/gcall/peers?" + GP(), seat_body).body, R"({"error":"tooBig"})");
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{});
  // Just under the cap is read.
  const std::string fits = R"({"kid":5,"peers":[3]})" + std::string(8 * 1024 - 21, ' ');
  ASSERT_EQ(fits.size(), 8192u);
  EXPECT_EQ(Get("/api/gcall/joined?" + GP(), fits).body, R"({"ok":true})");
  EXPECT_EQ(engine_.TakeGroupCalls(), (Calls{"seats", "joined 5 3"}));

  std::vector<std::string> lines;
  SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(Get("/api/gcall/log?" + GP(), R"({"a": 1})").body, "{}");
  // The oversized log body gets the same {} as the short one, but nothing is logged, so just one
  // line is expected below.
  EXPECT_EQ(Get("/api/gcall/log?" + GP(), R"({"a":")" + std::string(16 * 1024, 'x') + "\"}").body, "{}");
  // The sink holds a reference to lines, so it has to be replaced before the vector goes out of
  // scope.
  SetLogSink(LogToStderr);
  // The logged body is rewritten in compact form: the space in {"a": 1} is gone.
  EXPECT_EQ(lines, std::vector<std::string>{"zelvo: групповой звонок {\"a\":1}"});
}

}  // namespace
}  // namespace zelvo::callhub

/*
 * Pins the rules for message bodies: which ones are valid, how they look as JSON, what a peer of a
 * lower level gets instead, and which delivery hint is derived from them. The tests start from a
 * valid body of some kind, supplied by the shared fixtures, and change a copy of it. The big table
 * drives Validate one rule at a time; later tests use Validate again, to prove that decoded,
 * downgraded or hand-made bodies are still acceptable. Expected JSON is written out in full, so a
 * change to a field's name, order or omission rule shows up here.
 */
#include "core/account/body.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "core/account_fixtures.h"
#include "core/test_util.h"
#include "core/errors.h"
#include "core/account/sync.h"

namespace zelvo::core {
namespace {

using namespace testing;

// The n entries are all the same ID. Rows that expect a full list to pass, such as 100 IDs in del
// or 500 in seen, therefore also show that repeated IDs are accepted there.
std::vector<std::string> IDs(size_t n) { return std::vector<std::string>(n, kOtherID); }

// The table below depends on this. If a fixture were itself refused, each row of that kind that
// expects a refusal would pass without testing its own rule.
TEST(Body, EveryKindHasAValidForm) {
  for (std::string_view kind : kBodyKinds) {
    Body b = Valid(std::string(kind));
    EXPECT_TRUE(b.Validate()) << kind;
  }
}

// A row should break one rule at a time, because a refusal gives the same error whichever rule
// caused it. A row that breaks two would keep passing after one of the checks was lost.
struct BodyCase {
  const char* name;
  // The kind of the starting body. The change may set T to something else afterwards, as the
  // unknown-kind rows do.
  const char* kind;
  // Edits the valid body in place, or replaces it whole. Clearing a value and removing it are
  // different changes: Timer = 0 or an empty vector leaves the field present, while reset() or an
  // empty Listed makes it absent. So a timer body passes with 0 but not without a timer, and a
  // text body is refused for an empty refs list that is merely there. For vote, present-but-empty
  // and absent choices both pass.
  std::function<void(Body&)> change;
  bool ok;
};

// One row per rule: the valid body of the kind with one change, and whether
// it must still pass. Every refusal is err.core.body.
const std::vector<BodyCase>& Cases() {
  // Built once, on the first call. Limits are mostly tested from both sides, with the last good
  // value and the first bad one. Photo sizes need two refusals: 16 << 20 is 16777216, exactly 64
  // units of 262144, and passes; one more unit gives 17039360, which is whole but too large;
  // 262145 is far below the limit but not a whole number of units. Keep such rows apart, so that
  // each rule is tested alone.
  static const std::vector<BodyCase> cases = {
      // General rules.
      {"unknown kind", "text", [](Body& b) { b.T = "note"; }, false},
      {"unknown kind, all else empty", "text", [](Body& b) { b = Body{.T = "zzz", .ID = kMsgID}; }, false},
      {"ID of 31 digits", "text", [](Body& b) { b.ID.pop_back(); }, false},
      {"ID in upper case", "text", [](Body& b) { b.ID = "0123456789ABCDEF0123456789ABCDEF"; }, true},
      {"TTL 30", "text", [](Body& b) { b.TTL = 30; }, true},
      {"TTL 60", "text", [](Body& b) { b.TTL = 60; }, false},
      {"text of 16000 bytes", "text", [](Body& b) { b.Text = std::string(16000, 'a'); }, true},
      {"text of 16001 bytes", "text", [](Body& b) { b.Text = std::string(16001, 'a'); }, false},
      {"text not UTF-8", "text", [](Body& b) { b.Text = "a\xff"; }, false},
      {"G not an ID", "text", [](Body& b) { b.G = "abc"; }, false},
      {"text in a group", "text", [](Body& b) { b.G = kGroupID; }, true},
      {"PQ 255", "text", [](Body& b) { b.PQ = 255; }, true},
      {"PQ 256", "text", [](Body& b) { b.PQ = 256; }, false},
      {"PQ negative", "text", [](Body& b) { b.PQ = -1; }, false},
      {"seed of 31 bytes", "text", [](Body& b) { b.Seed = Fill(1, 31); }, false},
      {"seed piggybacked", "text", [](Body& b) { b.Seed = Fill(1, 32); }, true},
      {"pqinit without seed", "pqinit", [](Body& b) { b.Seed.clear(); }, false},
      {"group kind without G", "gleave", [](Body& b) { b.G.clear(); }, false},
      {"non-group kind with G", "hello", [](Body& b) { b.G = kGroupID; }, false},
      {"sync with G", "sync", [](Body& b) { b.G = kGroupID; }, false},
      {"timer 0", "timer", [](Body& b) { b.Timer = 0; }, true},
      {"timer absent", "timer", [](Body& b) { b.Timer.reset(); }, false},
      {"timer 60", "timer", [](Body& b) { b.Timer = 60; }, false},
      {"text with timer", "text", [](Body& b) { b.Timer = 0; }, false},
      {"level 256", "text", [](Body& b) { b.Lv = 256; }, false},
      {"level 7", "text", [](Body& b) { b.Lv = 7; }, true},
      {"negative dv", "text", [](Body& b) { b.DV = -1; }, false},
      {"reply in text", "text", [](Body& b) { b.Re = kOtherID; }, true},
      {"reply in poll", "poll", [](Body& b) { b.Re = kOtherID; }, true},
      {"reply not an ID", "text", [](Body& b) { b.Re = "x"; }, false},
      {"reply in edit", "edit", [](Body& b) { b.Re = kOtherID; }, false},
      {"forwarded voice", "voice", [](Body& b) { b.Fwd = true; }, true},
      {"quiet photo", "photo", [](Body& b) { b.Q = true; }, true},
      {"forwarded poll", "poll", [](Body& b) { b.Fwd = true; }, false},
      {"quiet edit", "edit", [](Body& b) { b.Q = true; }, false},
      {"ref in text", "text", [](Body& b) { b.Ref = kOtherID; }, false},
      {"react without ref", "react", [](Body& b) { b.Ref.clear(); }, false},
      {"ref not an ID", "edit", [](Body& b) { b.Ref = "zz"; }, false},
      {"refs in text", "text", [](Body& b) { b.Refs = IDs(1); }, false},
      {"empty refs present in text", "text", [](Body& b) { b.Refs = std::vector<std::string>{}; }, false},
      {"emoji in text", "text", [](Body& b) { b.Emo = "👍"; }, false},
      {"poll in text", "text", [](Body& b) { b.Poll = Poll{"Q", {"a", "b"}}; }, false},
      {"choices in text", "text", [](Body& b) { b.Ch = std::vector<int64_t>{0}; }, false},
      {"media in text", "text", [](Body& b) { b.Media = Media(); }, false},
      {"devices in text", "text", [](Body& b) { b.Devs = List(); }, false},
      {"sync in text", "text", [](Body& b) { b.Sync = Sync{.Op = "alive"}; }, false},
      {"group in gleave", "gleave", [](Body& b) { b.Group = State(); }, false},
      {"intros in text", "text", [](Body& b) { b.Intros = std::vector<GroupIntro>{}; }, false},
      {"gcall in text", "text", [](Body& b) { b.GCall = GroupCall{.Room = kOtherID}; }, false},
      {"pq key without signature", "hello", [](Body& b) { b.PQKey = Fill(1, 1952); }, false},
      {"hello signature", "hello", [](Body& b) { b.PQKey = Fill(1, 1952), b.Sig = Fill(2, 3373); }, true},
      {"signature of 3372 bytes", "hello", [](Body& b) { b.PQKey = Fill(1, 1952), b.Sig = Fill(2, 3372); }, false},
      // text
      {"empty text", "text", [](Body& b) { b.Text.clear(); }, false},
      // photo
      {"photo absent", "photo", [](Body& b) { b.Photo.reset(); }, false},
      {"photo caption 1000 bytes", "photo", [](Body& b) { b.Text = std::string(1000, 'a'); }, true},
      {"photo caption 1001 bytes", "photo", [](Body& b) { b.Text = std::string(1001, 'a'); }, false},
      {"photo file of 15 bytes", "photo", [](Body& b) { b.Photo->File = Base64Url(Fill(1, 15)); }, false},
      {"photo file padded", "photo", [](Body& b) { b.Photo->File += "=="; }, false},
      {"photo key 31 bytes", "photo", [](Body& b) { b.Photo->Key = Fill(1, 31); }, false},
      {"photo hash 33 bytes", "photo", [](Body& b) { b.Photo->SHA = Fill(1, 33); }, false},
      {"photo size 16 MiB", "photo", [](Body& b) { b.Photo->Size = 16 << 20; }, true},
      {"photo size over 16 MiB", "photo", [](Body& b) { b.Photo->Size = (16 << 20) + 262144; }, false},
      {"photo size not whole units", "photo", [](Body& b) { b.Photo->Size = 262145; }, false},
      {"photo size 0", "photo", [](Body& b) { b.Photo->Size = 0; }, false},
      {"photo negative width", "photo", [](Body& b) { b.Photo->W = -1; }, false},
      // voice, round
      {"voice with text", "voice", [](Body& b) { b.Text = "x"; }, false},
      {"voice with name", "voice", [](Body& b) { b.Name = "x"; }, false},
      {"voice with TTL", "voice", [](Body& b) { b.TTL = 30; }, true},
      {"voice of video type", "voice", [](Body& b) { b.Media->Mime = "video/webm"; }, false},
      {"voice 900000 ms", "voice", [](Body& b) { b.Media->Dur = 900000; }, true},
      {"voice 900001 ms", "voice", [](Body& b) { b.Media->Dur = 900001; }, false},
      {"voice 0 ms", "voice", [](Body& b) { b.Media->Dur = 0; }, false},
      {"voice wave 65 bytes", "voice", [](Body& b) { b.Media->Wave = Fill(1, 65); }, false},
      {"voice with photo", "voice", [](Body& b) { b.Photo = Photo(); }, false},
      {"round 60001 ms", "round", [](Body& b) { b.Media->Dur = 60001; }, false},
      {"round of audio type", "round", [](Body& b) { b.Media->Mime = "audio/mp4"; }, false},
      {"round with seen", "round", [](Body& b) { b.Seen = IDs(1); }, false},
      // poll
      {"poll question with line feed", "poll", [](Body& b) { b.Poll->Q = "Where\nnow?"; }, true},
      {"poll option with line feed", "poll", [](Body& b) { b.Poll->Opts[0] = "a\nb"; }, false},
      {"poll same keys", "poll", [](Body& b) { b.Poll->Opts = {"a", "a" + U(0x200D)}; }, false},
      {"poll one option", "poll", [](Body& b) { b.Poll->Opts = {"a"}; }, false},
      {"poll ten options", "poll", [](Body& b) { b.Poll->Opts = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}; }, true},
      {"poll eleven options", "poll", [](Body& b) { b.Poll->Opts = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "x"}; }, false},
      {"poll question 301 bytes", "poll", [](Body& b) { b.Poll->Q = std::string(301, 'q'); }, false},
      {"poll option 101 bytes", "poll", [](Body& b) { b.Poll->Opts[0] = std::string(101, 'o'); }, false},
      {"poll blank option", "poll", [](Body& b) { b.Poll->Opts[0] = "  "; }, false},
      {"poll option only a joiner", "poll", [](Body& b) { b.Poll->Opts[0] = U(0x200D); }, false},
      {"poll option with zero-width space", "poll", [](Body& b) { b.Poll->Opts[0] = "a" + U(0x200B); }, false},
      {"poll with text", "poll", [](Body& b) { b.Text = "x"; }, false},
      {"poll multi", "poll", [](Body& b) { b.Poll->Multi = true; }, true},
      // vote
      {"vote taken back", "vote", [](Body& b) { b.Ch = std::vector<int64_t>{}; }, true},
      {"vote absent choices", "vote", [](Body& b) { b.Ch = Listed<int64_t>{}; }, true},
      {"vote twice the same", "vote", [](Body& b) { b.Ch = std::vector<int64_t>{0, 0}; }, false},
      {"vote choice 10", "vote", [](Body& b) { b.Ch = std::vector<int64_t>{10}; }, false},
      {"vote choice -1", "vote", [](Body& b) { b.Ch = std::vector<int64_t>{-1}; }, false},
      {"vote with TTL", "vote", [](Body& b) { b.TTL = 30; }, false},
      {"vote with text", "vote", [](Body& b) { b.Text = "x"; }, false},
      // pclose
      {"pclose with text", "pclose", [](Body& b) { b.Text = "x"; }, false},
      {"pclose with web", "pclose", [](Body& b) { b.Web = true; }, false},
      // react
      {"react taken back", "react", [](Body& b) { b.Emo.clear(); }, true},
      {"react pictograph with selector", "react", [](Body& b) { b.Emo = U(0x2764) + U(0xFE0F); }, true},
      {"react selector alone", "react", [](Body& b) { b.Emo = U(0xFE0F); }, false},
      {"react joiner and mark alone", "react", [](Body& b) { b.Emo = U(0x200D) + U(0x0301); }, false},
      {"react letter", "react", [](Body& b) { b.Emo = "A"; }, false},
      {"react digit", "react", [](Body& b) { b.Emo = "1"; }, false},
      {"react blank", "react", [](Body& b) { b.Emo = "👍 "; }, false},
      {"react eight pictographs", "react", [](Body& b) { b.Emo = "❤❤❤❤❤❤❤❤"; }, true},
      {"react nine pictographs", "react", [](Body& b) { b.Emo = "❤❤❤❤❤❤❤❤❤"; }, false},
      {"react over 32 bytes", "react", [](Body& b) { b.Emo = "👍👍👍👍👍👍👍👍👍"; }, false},
      {"react with zero-width space", "react", [](Body& b) { b.Emo = "👍" + U(0x200B); }, false},
      {"react with text", "react", [](Body& b) { b.Text = "x"; }, false},
      // edit
      {"edit empty", "edit", [](Body& b) { b.Text.clear(); }, false},
      {"edit with TTL", "edit", [](Body& b) { b.TTL = 30; }, false},
      // del
      {"del 100 IDs", "del", [](Body& b) { b.Refs = IDs(100); }, true},
      {"del 101 IDs", "del", [](Body& b) { b.Refs = IDs(101); }, false},
      {"del no IDs", "del", [](Body& b) { b.Refs = std::vector<std::string>{}; }, false},
      {"del bad ID", "del", [](Body& b) { b.Refs = std::vector<std::string>{"x"}; }, false},
      {"del with text", "del", [](Body& b) { b.Text = "x"; }, false},
      // seen
      {"seen 500 and 1", "seen", [](Body& b) { b.Seen = IDs(500), b.Viewed = IDs(1); }, true},
      {"seen 501", "seen", [](Body& b) { b.Seen = IDs(501); }, false},
      {"viewed 501", "seen", [](Body& b) { b.Seen = Listed<std::string>{}, b.Viewed = IDs(501); }, false},
      {"seen only viewed", "seen", [](Body& b) { b.Seen = Listed<std::string>{}, b.Viewed = IDs(1); }, true},
      {"seen both empty", "seen", [](Body& b) { b.Seen = std::vector<std::string>{}; }, false},
      {"seen bad ID", "seen", [](Body& b) { b.Seen = std::vector<std::string>{"x"}; }, false},
      // hello
      {"hello name 64 characters", "hello", [](Body& b) { b.Name = std::string(64, 'a'); }, true},
      {"hello name 65 characters", "hello", [](Body& b) { b.Name = std::string(65, 'a'); }, false},
      {"hello name not UTF-8", "hello", [](Body& b) { b.Name = "\xc3"; }, false},
      {"hello timer 60", "hello", [](Body& b) { b.Timer = 60; }, false},
      {"hello timer offered", "hello", [](Body& b) { b.Timer = 86400; }, true},
      {"hello web", "hello", [](Body& b) { b.Web = true; }, true},
      // box
      {"box absent", "box", [](Body& b) { b.Box.reset(); }, false},
      {"box of 31 bytes", "box", [](Body& b) { b.Box->Addr = Fill(1, 31); }, false},
      // call
      {"call absent", "call", [](Body& b) { b.Call.reset(); }, false},
      {"call bad ID", "call", [](Body& b) { b.Call->ID = "x"; }, false},
      {"call SDP 60001 bytes", "call", [](Body& b) { b.Call->SDP = std::string(60001, 's'); }, false},
      {"offer with KEM key", "call", [](Body& b) { b.Call->PK = Fill(1, 1184); }, true},
      {"offer with short KEM key", "call", [](Body& b) { b.Call->PK = Fill(1, 1183); }, false},
      {"offer with ciphertext", "call", [](Body& b) { b.Call->PC = Fill(1, 1088); }, false},
      {"offer without EK", "call", [](Body& b) { b.Call->EK.clear(); }, false},
      {"offer without SDP", "call", [](Body& b) { b.Call->SDP.clear(); }, false},
      {"offer of kind screen", "call", [](Body& b) { b.Call->Kind = "screen"; }, false},
      {"answer", "call", [](Body& b) { b.Call->Op = "answer", b.Call->Kind.clear(), b.Call->PC = Fill(1, 1088); }, true},
      {"answer with KEM key", "call", [](Body& b) { b.Call->Op = "answer", b.Call->PK = Fill(1, 1184); }, false},
      {"answer ciphertext 1087", "call", [](Body& b) { b.Call->Op = "answer", b.Call->PC = Fill(1, 1087); }, false},
      {"hangup reason 20 bytes", "call", [](Body& b) { b.Call = CallSig{.ID = kOtherID, .Op = "hangup", .Reason = std::string(20, 'r')}; }, true},
      {"hangup reason 21 bytes", "call", [](Body& b) { b.Call = CallSig{.ID = kOtherID, .Op = "hangup", .Reason = std::string(21, 'r')}; }, false},
      {"ring with ciphertext", "call", [](Body& b) { b.Call = CallSig{.ID = kOtherID, .Op = "ring", .PC = Fill(1, 1088)}; }, false},
      {"busy", "call", [](Body& b) { b.Call = CallSig{.ID = kOtherID, .Op = "busy"}; }, true},
      {"reject", "call", [](Body& b) { b.Call = CallSig{.ID = kOtherID, .Op = "reject"}; }, true},
      {"unknown call op", "call", [](Body& b) { b.Call->Op = "hold"; }, false},
      // cacc, creq
      {"cacc with text", "cacc", [](Body& b) { b.Text = "x"; }, false},
      {"cacc timer 60", "cacc", [](Body& b) { b.Timer = 60; }, false},
      {"cacc timer offered", "cacc", [](Body& b) { b.Timer = 30; }, true},
      {"creq 1000 bytes", "creq", [](Body& b) { b.Text = std::string(1000, 'a'); }, true},
      {"creq 1001 bytes", "creq", [](Body& b) { b.Text = std::string(1001, 'a'); }, false},
      // group
      {"group of another ID", "group", [](Body& b) { b.Group->ID = kOtherID; }, false},
      {"group invalid state", "group", [](Body& b) { b.Group->Name.clear(); }, false},
      {"group ID in other case", "group", [](Body& b) { b.G = "00112233445566778899AABBCCDDEEFF"; }, false},
      // gintro
      {"gintro 49 intros", "gintro", [](Body& b) { b.Intros = std::vector<GroupIntro>(49, b.Intros.get()[0]); }, true},
      {"gintro 50 intros", "gintro", [](Body& b) { b.Intros = std::vector<GroupIntro>(50, b.Intros.get()[0]); }, false},
      {"gintro none", "gintro", [](Body& b) { b.Intros = std::vector<GroupIntro>{}; }, false},
      {"gintro key 31 bytes", "gintro", [](Body& b) { b.Intros = std::vector<GroupIntro>{{Fill(1, 31), InviteText()}}; }, false},
      {"gintro not an invite", "gintro", [](Body& b) { b.Intros = std::vector<GroupIntro>{{Fill(1, 32), "ZL2:AAAA"}}; }, false},
      {"gintro invite with host", "gintro", [](Body& b) { b.Intros = std::vector<GroupIntro>{{Fill(1, 32), InviteText("relay.example:443")}}; }, true},
      {"gintro invite with bad host", "gintro", [](Body& b) { b.Intros = std::vector<GroupIntro>{{Fill(1, 32), InviteText("my_host")}}; }, false},
      {"gintro invite over 2400 bytes", "gintro", [](Body& b) { b.Intros = std::vector<GroupIntro>{{Fill(1, 32), InviteText() + std::string(600, ' ')}}; }, false},
      // gleave
      {"gleave with text", "gleave", [](Body& b) { b.Text = "x"; }, false},
      // gcall, gkey, gjoin
      {"gcall end", "gcall", [](Body& b) { b.GCall->Op = "end", b.GCall->Kind.clear(); }, true},
      {"gcall end with kind", "gcall", [](Body& b) { b.GCall->Op = "end"; }, false},
      {"gcall ring without kind", "gcall", [](Body& b) { b.GCall->Kind.clear(); }, false},
      {"gcall with key ID", "gcall", [](Body& b) { b.GCall->KID = 1; }, false},
      {"gcall bad room", "gcall", [](Body& b) { b.GCall->Room = "x"; }, false},
      {"gkey key ID 65535", "gkey", [](Body& b) { b.GCall->KID = 65535; }, true},
      {"gkey key ID 65536", "gkey", [](Body& b) { b.GCall->KID = 65536; }, false},
      {"gkey key ID 0", "gkey", [](Body& b) { b.GCall->KID = 0; }, false},
      {"gkey key 31 bytes", "gkey", [](Body& b) { b.GCall->Key = Fill(1, 31); }, false},
      {"gkey version 0", "gkey", [](Body& b) { b.GCall->Ver = 0; }, false},
      {"gkey with seat", "gkey", [](Body& b) { b.GCall->Seat = kOtherID; }, false},
      {"gjoin without seat", "gjoin", [](Body& b) { b.GCall->Seat.clear(); }, true},
      {"gjoin upper-case seat", "gjoin", [](Body& b) { b.GCall->Seat = "FEDCBA9876543210FEDCBA9876543210"; }, false},
      {"gjoin with key", "gjoin", [](Body& b) { b.GCall->Key = Fill(1, 32); }, false},
      {"gjoin with op", "gjoin", [](Body& b) { b.GCall->Op = "ring"; }, false},
      // pqinit, sigkey
      {"pqinit with text", "pqinit", [](Body& b) { b.Text = "x"; }, false},
      {"sigkey without key", "sigkey", [](Body& b) { b.PQKey.clear(), b.Sig.clear(); }, false},
      {"sigkey with text", "sigkey", [](Body& b) { b.Text = "x"; }, false},
      // reset
      {"reset with timer", "reset", [](Body& b) { b.Timer = 0; }, false},
      {"reset with TTL", "reset", [](Body& b) { b.TTL = 30; }, false},
      {"reset with text", "reset", [](Body& b) { b.Text = "x"; }, false},
      {"reset name 65 characters", "reset", [](Body& b) { b.Name = std::string(65, 'a'); }, false},
      {"reset with box", "reset", [](Body& b) { b.Box = BoxRef{Fill(1, 32)}; }, false},
      {"reset web", "reset", [](Body& b) { b.Web = true; }, true},
      // devices
      {"devices malformed list", "devices", [](Body& b) { b.Devs->Sig.pop_back(); }, false},
      {"devices with text", "devices", [](Body& b) { b.Text = "x"; }, false},
      {"devices with name", "devices", [](Body& b) { b.Name = "x"; }, false},
      // sync
      {"sync invalid record", "sync", [](Body& b) { b.Sync->Ref = "x"; }, false},
      {"sync with TTL", "sync", [](Body& b) { b.TTL = 30; }, false},
      {"sync with text", "sync", [](Body& b) { b.Text = "x"; }, false},
  };
  // Two groups of rows need care when changed. In reactions, a heart takes 3 bytes in UTF-8, so
  // eight make 24 and pass, while nine make 27, still under 32 bytes, and are refused for their
  // count alone. For IDs, letter case is not treated alike everywhere: a message ID in upper case
  // passes, a gjoin seat in upper case does not, and a group body needs G and the state's ID to
  // match as written, so the same digits in another case are refused.
  return cases;
}

TEST(Body, ValidateTable) {
  for (const BodyCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh body for each row keeps one row's change from reaching the next, so rows can be
    // added, moved or removed freely.
    Body b = Valid(c.kind);
    c.change(b);
    Status s = b.Validate();
    // An expectation and not an assertion, so one wrong row doesn't hide the results of the rows
    // after it; the trace gives the row's name.
    EXPECT_EQ(s.has_value(), c.ok);
    if (!s) {
      EXPECT_TRUE(s.error().SameAs(ErrBody()));
    }
  }
}

TEST(Body, JsonLeavesOutEmptyFieldsAndKeepsPresence) {
  Body b = Valid("text");
  // Fields at their empty value, such as TTL, G or Q, are left out of the text. The exact
  // comparison also fixes the order in which the remaining ones are written.
  EXPECT_EQ(json::Encode(b), R"({"t":"text","id":"0123456789abcdef0123456789abcdef","at":1700000000123,"text":"hi"})");
  Body timer = Valid("timer");
  // Zero is a meaningful value here, so it must be written. Presence of the optional decides, not
  // its value; if 0 were dropped like other empty fields, the body would be read back without a
  // timer and be refused.
  timer.Timer = 0;
  EXPECT_EQ(json::Encode(timer), R"({"t":"timer","id":"0123456789abcdef0123456789abcdef","at":1700000000123,"timer":0})");

  // An empty list whose key is there counts as present.
  auto read = json::Decode<Body>(R"({"t":"text","id":"0123456789abcdef0123456789abcdef","at":1,"text":"x","refs":[]})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Refs.present());
  // The decoder has to remember that the key was there, since Validate refuses refs in a text body
  // even when the list has no entries.
  EXPECT_FALSE(read->Validate());
  // Here null means the same as a missing key, so the body is valid. The unknown member "zz" is
  // skipped without an error, so a body with members that this code doesn't know can still be
  // read.
  auto nulled = json::Decode<Body>(R"({"t":"text","id":"0123456789abcdef0123456789abcdef","at":1,"text":"x","refs":null,"zz":1})");
  ASSERT_TRUE(nulled);
  EXPECT_FALSE(nulled->Refs.present());
  EXPECT_TRUE(nulled->Validate());

  // A sync body carries its record, which carries a body.
  Body s = Valid("sync");
  // The outer body and the one inside the record have the same ID and time, but each is written
  // with its own kind. Reading must rebuild both levels, and writing again must give the same
  // text.
  s.Sync = Sync{.Op = "sent", .Msg = Valid("text")};
  std::string text = json::Encode(s);
  EXPECT_EQ(text, R"({"t":"sync","id":"0123456789abcdef0123456789abcdef","at":1700000000123,"sync":{"op":"sent","msg":{"t":"text","id":"0123456789abcdef0123456789abcdef","at":1700000000123,"text":"hi"}}})");
  auto back = json::Decode<Body>(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Validate());
  EXPECT_EQ(json::Encode(*back), text);
}

// Ties two functions together: NeedLv names the lowest level at which a kind may be sent, and
// LevelGate enforces it. Walking through kBodyKinds means that a newly added kind is checked as
// well, and is expected to need level 0 until it is named in one of the two lists here.
TEST(Body, NeedLvAndLevelGate) {
  for (std::string_view kind : kBodyKinds) {
    SCOPED_TRACE(kind);
    int64_t need = NeedLv(kind);
    bool five = kind == "del" || kind == "edit" || kind == "poll" || kind == "vote" || kind == "react" ||
                kind == "voice" || kind == "round" || kind == "pclose";
    bool seven = kind == "sync" || kind == "devices";
    // The levels are spelled out here instead of being taken from the code under test, so a kind
    // that moves to another level fails until this test is changed too.
    EXPECT_EQ(need, five ? 5 : seven ? 7 : 0);
    Body b = Valid(std::string(kind));
    // At the needed level the body passes unchanged.
    Result<Body> at = LevelGate(b, need);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->T, kind);
    // Kinds that need level 0 have no lower level to try; need - 1 would be -1.
    if (need == 0) continue;
    Result<Body> below = LevelGate(b, need - 1);
    // One level short, these two kinds are not refused but come back as a text body, so the peer
    // still gets a message. At level 4 a voice body turns into text, while a poll at level 4 or a
    // sync at level 6 gives ErrPeerOld. The replacement has to pass Validate as well, so nothing
    // of the media may remain in it, since a text body may not carry any.
    if (kind == "voice" || kind == "round") {
      ASSERT_TRUE(below);
      EXPECT_EQ(below->T, "text");
      EXPECT_TRUE(below->Validate());
    } else {
      ASSERT_FALSE(below);
      EXPECT_TRUE(below.error().SameAs(ErrPeerOld()));
    }
  }
}

TEST(Body, StubKeepsOnlyTheMessageFrame) {
  Body v = Valid("voice");
  v.G = kGroupID;
  v.Re = kOtherID;
  v.TTL = 300;
  v.Q = true;
  v.Fwd = true;
  // Set only to prove that it is dropped: the expected text below has no level in it, and no media
  // either.
  v.Lv = 7;
  Stubbed s = Stub(v);
  ASSERT_TRUE(s.replaced);
  EXPECT_EQ(json::Encode(s.body),
            R"({"t":"text","id":"0123456789abcdef0123456789abcdef","at":1700000000123,"ttl":300,)"
            R"("text":"Голосовое сообщение — обновите Zelvo","g":"00112233445566778899aabbccddeeff",)"
            R"("re":"fedcba9876543210fedcba9876543210","fwd":true,"q":true})");
  // size() counts bytes, not characters. Cyrillic letters take 2 bytes each and the dash 3, so the
  // 36 characters of this text make 64 bytes. The exact wording is fixed as well; a new text needs
  // new sizes here.
  EXPECT_EQ(s.body.Text.size(), 64u);
  EXPECT_EQ(Stub(Valid("round")).body.Text.size(), 70u);
  EXPECT_EQ(Stub(Valid("round")).body.Text, "Видеосообщение (кружок) — обновите Zelvo");
  Stubbed same = Stub(Valid("text"));
  EXPECT_FALSE(same.replaced);
  EXPECT_EQ(json::Encode(same.body), json::Encode(Valid("text")));
}

// Judges a vote against the poll it answers. Validate has no poll at hand and can only refuse what
// is wrong for any poll, such as choice 10, -1 or a repeated choice; whether an index exists in
// this poll, and whether several are allowed, is settled here.
TEST(Body, ValidChoice) {
  Poll single{"Q", {"a", "b", "c"}, false};
  Poll multi{"Q", {"a", "b", "c"}, true};
  // No choice at all is valid, because that is how a vote is taken back.
  EXPECT_TRUE(ValidChoice(single, {}));
  EXPECT_TRUE(ValidChoice(single, {2}));
  EXPECT_FALSE(ValidChoice(single, {0, 1}));
  EXPECT_TRUE(ValidChoice(multi, {0, 2}));
  EXPECT_FALSE(ValidChoice(multi, {0, 0}));
  // Choices are indexes from 0, so with three options the last good one is 2, and 3 is already out
  // of range.
  EXPECT_FALSE(ValidChoice(multi, {3}));
  EXPECT_FALSE(ValidChoice(multi, {-1}));
  // Each index is in range and several are allowed, but 1 comes twice. The repeat is found
  // although it isn't at the start of the list.
  EXPECT_FALSE(ValidChoice(Poll{"Q", {"a", "b"}, true}, {0, 1, 1}));
}

// Checks the small summary derived from a body. In the expected values the first number is 1 for
// messages, 2 for a call that starts, 3 for a call that ends or is noted as such by a sync, and 0
// for the rest. Next come the call's ID or room as raw bytes, empty when there is no call to point
// to, then the time in whole seconds, then the quiet mark.
TEST(Body, HintFor) {
  // Bodies carry IDs as hex text while the hint carries bytes, so the expected value is decoded
  // once here.
  const Bytes other = Unhex(kOtherID).value();
  struct Row {
    const char* name;
    Body body;
    Hint want;
  };
  Body quiet = Valid("text");
  quiet.Q = true;
  // The same kind gives two results: a creq with text counts as a message, and one without text
  // gives 0. Both are valid bodies.
  Body creqEmpty = Valid("creq");
  creqEmpty.Text.clear();
  Body answer = Valid("call");
  answer.Call->Op = "answer";
  // Only the operation changes, and the offer's other fields stay. This shows that the first
  // number follows Op: the same call gives 2 as an offer, 0 as an answer and 3 as a hangup.
  Body hangup = Valid("call");
  hangup.Call->Op = "hangup";
  Body end = Valid("gcall");
  end.GCall->Op = "end";
  // An end must not name a kind. With the one from the ring fixture left in place, the body would
  // fail the Validate check in the loop.
  end.GCall->Kind.clear();
  Body syncCall = Valid("sync");
  // Group and reference hold different IDs on purpose. The hint must take its bytes from Ref, so
  // picking up G by mistake would fail the row.
  syncCall.Sync = Sync{.Op = "call", .G = kGroupID, .Ref = kOtherID, .Call = CallNote{.Kind = "audio"}};
  Body negative = Valid("text");
  // At is in milliseconds. Dividing -1999 by 1000 gives -1 in C++, because integer division drops
  // the fraction; rounding down would give -2.
  negative.At = -1999;
  // The fixtures' time, 1700000000123 ms, without its last 123 ms.
  const int64_t s = 1700000000;
  const Row rows[] = {
      {"text", Valid("text"), {1, {}, s, false}},
      {"quiet text", quiet, {1, {}, s, true}},
      {"voice", Valid("voice"), {1, {}, s, false}},
      {"poll", Valid("poll"), {1, {}, s, false}},
      {"creq with text", Valid("creq"), {1, {}, s, false}},
      {"creq without text", creqEmpty, {0, {}, s, false}},
      {"offer", Valid("call"), {2, other, s, false}},
      {"answer", answer, {0, {}, s, false}},
      {"hangup", hangup, {3, other, s, false}},
      {"gcall ring", Valid("gcall"), {2, other, s, false}},
      {"gcall end", end, {3, other, s, false}},
      {"sync call", syncCall, {3, other, s, false}},
      {"sync read", Valid("sync"), {0, {}, s, false}},
      {"react", Valid("react"), {0, {}, s, false}},
      {"time rounds toward zero", negative, {1, {}, -1, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Keeps the rows honest: a hint is only compared for a body that could really be sent, so a
    // row that was changed wrongly shows up here and not as a puzzling hint.
    EXPECT_TRUE(r.body.Validate());
    EXPECT_EQ(HintFor(r.body), r.want);
  }
}

}  // namespace
}  // namespace zelvo::core

/*
 * Pins down how sync records are validated, turned into chat keys, bounded in size and written as
 * JSON. ValidSync builds a well-formed record for an operation, and the first test shows those
 * records to be accepted. The table test then applies one change per row to a fresh record and
 * compares the verdict of valid with the expected one, so a row that expects refusal means
 * something only while its starting record is valid. The last tests cover the key and type tables,
 * the folder size bound against one envelope, and the exact encoded text.
 */
#include "core/account/sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/account_fixtures.h"

namespace zelvo::core {
namespace {

using namespace testing;

// Length matters here: with 31 bytes instead of 32, valid refuses the record and SyncKey passes
// over the peer and uses the group.
const Bytes kPeer = Fill(0xAB, 32);

// Filled by position, so reordering fields of SyncContact can shift values silently where the
// types agree. Each key has its own fill byte, which makes a swap show up in the JSON test.
SyncContact Shared() {
  return SyncContact{"0123456789abcdef", "Anna", "", Bundle{Fill(1, 32), Fill(2, 32), Fill(3, 1952)},
                     Fill(4, 32), Fill(5, 32), 1, 300, false, 7, List()};
}

// Returns n distinct, well-formed group keys. They must differ because a key that appears twice is
// refused, which would hide the count limit that the 1000 and 1001 rows probe.
std::vector<std::string> Keys(size_t n) {
  std::vector<std::string> k;
  for (size_t i = 0; i < n; ++i) {
    char buf[33];
    // Zero-padding keeps each key at 32 hex digits after the "g": i = 10 gives 31 zeros and an
    // "a". The buffer's 33rd byte holds the terminating null.
    std::snprintf(buf, sizeof buf, "%032zx", i);
    k.push_back("g" + std::string(buf));
  }
  return k;
}

// A valid record of each operation.
Sync ValidSync(const std::string& op) {
  // Operations with no branch below, such as unlink, alive and bye, keep nothing but Op. A new
  // operation that needs more fields must get a branch here, or the first test fails on it.
  Sync s{.Op = op};
  // The commas chain several assignments into one statement, so all of them stay under the if
  // without braces. A semicolon in their place would set the later fields for every operation.
  if (op == "in") s.Peer = kPeer, s.Msg = Valid("text");
  // Neither Peer nor G is set, which makes this a message to oneself. A poll needs G added before
  // it is accepted.
  if (op == "sent") s.Msg = Valid("text");
  if (op == "read" || op == "once") s.Ref = kOtherID;
  if (op == "call") s.Peer = kPeer, s.Ref = kOtherID, s.Call = CallNote{.Kind = "video", .Dur = 61, .Out = true};
  if (op == "chat") s.G = kGroupID, s.Chat = SyncChat{.Pin = 3, .Arch = true};
  if (op == "name") s.Peer = kPeer, s.Name = "Anna K";
  if (op == "trust" || op == "delete") s.Peer = kPeer;
  if (op == "contact") s.Contact = Shared(), s.Since = 5, s.Reset = 6;
  // Shows two of the key forms, "self" and "g" with a group ID. The hidden record below uses the
  // third, "p" with the peer's key in lower-case hex.
  if (op == "folders") s.Folders = std::vector<SyncFolder>{{"Work", {"self", "g" + std::string(kGroupID)}}};
  if (op == "hidden") s.Chats = std::vector<std::string>{"p" + Hex(kPeer)};
  if (op == "me") s.Name = "Me", s.RR = true, s.Timer = 30;
  // State() carries kGroupID by default, so it agrees with G; a state with another ID is refused.
  // The second State() is the previous one inside GMeta, and it is validated as well.
  if (op == "gstate") s.G = kGroupID, s.State = State(), s.GMeta = GroupMeta{Fill(1, 32), State()}, s.Left = true;
  return s;
}

// Walks the table of operations itself rather than a copy, so an operation added there is tested
// without a change here.
TEST(Sync, EveryOperationHasAValidForm) {
  for (std::string_view op : kSyncOps) {
    Sync s = ValidSync(std::string(op));
    EXPECT_TRUE(valid(&s)) << op;
    Body b = Valid("sync");
    // The same record must also pass as part of a whole body, since Validate is what a body goes
    // through. It replaces the read record that Valid puts in by default.
    b.Sync = s;
    EXPECT_TRUE(b.Validate()) << op;
  }
  // An absent record is refused rather than dereferenced. The cast gives the null pointer its
  // type.
  EXPECT_FALSE(valid(static_cast<const Sync*>(nullptr)));
}

// One row of the validation table: a starting record, a change to it, and the verdict expected
// afterwards.
struct SyncCase {
  const char* name;
  // Picks the record that ValidSync builds. The change may still replace Op, as the "unknown op"
  // row does when it starts from read.
  const char* op;
  std::function<void(Sync&)> change;
  bool ok;
};

// Rows that expect true mark the edge of a rule next to the rows that break it, for instance 1000
// keys against 1001. Keep each refused row to a single fault, or it no longer shows which rule
// caught it.
TEST(Sync, ValidationTable) {
  const SyncCase cases[] = {
      // General rules.
      {"unknown op", "read", [](Sync& s) { s.Op = "ping"; }, false},
      {"peer of 31 bytes", "trust", [](Sync& s) { s.Peer = Fill(1, 31); }, false},
      {"peer present but empty", "read", [](Sync& s) { s.Peer = Bytes{}; }, false},
      {"G not hex", "read", [](Sync& s) { s.G = std::string(32, 'z'); }, false},
      {"G upper case", "read", [](Sync& s) { s.G = "00112233445566778899AABBCCDDEEFF"; }, true},
      {"peer and G outside in", "read", [](Sync& s) { s.Peer = kPeer, s.G = kGroupID; }, false},
      {"message in read", "read", [](Sync& s) { s.Msg = Valid("text"); }, false},
      {"chat state in read", "read", [](Sync& s) { s.Chat = SyncChat{}; }, false},
      {"chat with name", "chat", [](Sync& s) { s.Name = "x"; }, false},
      {"call note in read", "read", [](Sync& s) { s.Call = CallNote{.Kind = "audio"}; }, false},
      {"contact in read", "read", [](Sync& s) { s.Contact = Shared(); }, false},
      {"folders in hidden", "hidden", [](Sync& s) { s.Folders = std::vector<SyncFolder>{}; }, false},
      {"chats in folders", "folders", [](Sync& s) { s.Chats = std::vector<std::string>{}; }, false},
      {"read receipts in read", "read", [](Sync& s) { s.RR = true; }, false},
      {"timer in name", "name", [](Sync& s) { s.Timer = 30; }, false},
      {"ref in chat", "chat", [](Sync& s) { s.Ref = kOtherID; }, false},
      {"since in read", "read", [](Sync& s) { s.Since = 1; }, false},
      {"state in read", "read", [](Sync& s) { s.State = State(); }, false},
      {"left in read", "read", [](Sync& s) { s.Left = true; }, false},
      {"meta in read", "read", [](Sync& s) { s.GMeta = GroupMeta{}; }, false},
      // in
      {"in group body with G", "in", [](Sync& s) { s.G = kGroupID, s.Msg = Valid("group"); }, true},
      {"in group body without G", "in", [](Sync& s) { s.Msg = Valid("group"); }, false},
      {"in without peer", "in", [](Sync& s) { s.Peer.reset(); }, false},
      {"in text of another group", "in", [](Sync& s) { s.G = kGroupID; }, false},
      {"in poll", "in", [](Sync& s) { s.G = kGroupID, s.Msg = Valid("poll"); }, false},
      {"in invalid body", "in", [](Sync& s) { s.Msg->Text.clear(); }, false},
      {"in react", "in", [](Sync& s) { s.Msg = Valid("react"); }, true},
      // sent
      {"sent to self", "sent", [](Sync&) {}, true},
      {"sent poll to a group", "sent", [](Sync& s) { s.G = kGroupID, s.Msg = Valid("poll"); }, true},
      {"sent poll without G", "sent", [](Sync& s) { s.Msg = Valid("poll"); }, false},
      {"sent call", "sent", [](Sync& s) { s.Msg = Valid("call"); }, false},
      {"sent seen", "sent", [](Sync& s) { s.Msg = Valid("seen"); }, false},
      // read, once
      {"read ref 31 digits", "read", [](Sync& s) { s.Ref.pop_back(); }, false},
      {"read ref upper case", "read", [](Sync& s) { s.Ref = "FEDCBA9876543210FEDCBA9876543210"; }, true},
      {"once without ref", "once", [](Sync& s) { s.Ref.clear(); }, false},
      // call
      {"call without address", "call", [](Sync& s) { s.Peer.reset(); }, false},
      {"call in a group", "call", [](Sync& s) { s.Peer.reset(), s.G = kGroupID; }, true},
      {"call of kind screen", "call", [](Sync& s) { s.Call->Kind = "screen"; }, false},
      {"call negative duration", "call", [](Sync& s) { s.Call->Dur = -1; }, false},
      {"call reason 21 bytes", "call", [](Sync& s) { s.Call->Why = std::string(21, 'w'); }, false},
      {"call without note", "call", [](Sync& s) { s.Call.reset(); }, false},
      // chat
      {"chat negative pin", "chat", [](Sync& s) { s.Chat->Pin = -1; }, false},
      {"chat without state", "chat", [](Sync& s) { s.Chat.reset(); }, false},
      // name
      {"name addressing a group", "name", [](Sync& s) { s.Peer.reset(), s.G = kGroupID; }, false},
      {"name without peer", "name", [](Sync& s) { s.Peer.reset(); }, false},
      {"name empty", "name", [](Sync& s) { s.Name.clear(); }, true},
      {"name with trailing space", "name", [](Sync& s) { s.Name = "Anna "; }, false},
      // trust, delete
      {"trust without peer", "trust", [](Sync& s) { s.Peer.reset(); }, false},
      {"delete of a group", "delete", [](Sync& s) { s.Peer.reset(), s.G = kGroupID; }, false},
      // contact
      {"contact since -1", "contact", [](Sync& s) { s.Since = -1; }, false},
      {"contact reset -1", "contact", [](Sync& s) { s.Reset = -1; }, false},
      {"contact with peer", "contact", [](Sync& s) { s.Peer = kPeer; }, false},
      {"contact without pq key", "contact", [](Sync& s) { s.Contact->Peer.PQ.clear(); }, false},
      {"contact trust 3", "contact", [](Sync& s) { s.Contact->Trust = 3; }, false},
      {"contact trust -1", "contact", [](Sync& s) { s.Contact->Trust = -1; }, false},
      {"contact level 256", "contact", [](Sync& s) { s.Contact->PeerLv = 256; }, false},
      {"contact ID of 17", "contact", [](Sync& s) { s.Contact->ID += "0"; }, false},
      {"contact ID not hex", "contact", [](Sync& s) { s.Contact->ID[0] = 'x'; }, false},
      {"contact bad name", "contact", [](Sync& s) { s.Contact->Name = "\tAnna"; }, false},
      {"contact bad host", "contact", [](Sync& s) { s.Contact->Host = "a b"; }, false},
      {"contact host", "contact", [](Sync& s) { s.Contact->Host = "relay.example:1"; }, true},
      {"contact box 31", "contact", [](Sync& s) { s.Contact->Box.pop_back(); }, false},
      {"contact timer 60", "contact", [](Sync& s) { s.Contact->Timer = 60; }, false},
      {"contact bad device list", "contact", [](Sync& s) { s.Contact->Devs->Ver = 0; }, false},
      {"contact without device list", "contact", [](Sync& s) { s.Contact->Devs.reset(); }, true},
      {"contact absent", "contact", [](Sync& s) { s.Contact.reset(); }, false},
      // folders
      {"no folders", "folders", [](Sync& s) { s.Folders = std::vector<SyncFolder>{}; }, true},
      {"ten folders", "folders", [](Sync& s) {
         std::vector<SyncFolder> f;
         // Yields the names "a" to "j". They have to differ, because a repeated folder name is
         // refused for its own reason.
         for (char c = 'a'; c < 'a' + 10; ++c) f.push_back({std::string(1, c), {}});
         s.Folders = f;
       }, true},
      {"eleven folders", "folders", [](Sync& s) {
         std::vector<SyncFolder> f;
         // One more than the row above, "a" to "k", with empty folders so that only the count can
         // be at fault.
         for (char c = 'a'; c < 'a' + 11; ++c) f.push_back({std::string(1, c), {}});
         s.Folders = f;
       }, false},
      {"folder name 32 characters", "folders", [](Sync& s) {
         std::string name;
         // This letter takes two bytes in UTF-8, so the name is 64 bytes long yet accepted: the
         // limit of 32 counts characters, not bytes.
         for (int i = 0; i < 32; ++i) name += "я";
         s.Folders = std::vector<SyncFolder>{{name, {}}};
       }, true},
      {"folder name 33 characters", "folders", [](Sync& s) { s.Folders = std::vector<SyncFolder>{{std::string(33, 'a'), {}}}; }, false},
      {"folder name repeated", "folders", [](Sync& s) { s.Folders = std::vector<SyncFolder>{{"A", {}}, {"A", {}}}; }, false},
      {"folder name empty", "folders", [](Sync& s) { s.Folders = std::vector<SyncFolder>{{"", {}}}; }, false},
      {"folder name with control", "folders", [](Sync& s) { s.Folders = std::vector<SyncFolder>{{"a\x01", {}}}; }, false},
      {"folder key twice", "folders", [](Sync& s) { s.Folders = std::vector<SyncFolder>{{"A", {"self", "self"}}}; }, false},
      {"folder 1000 keys", "folders", [](Sync& s) { s.Folders = std::vector<SyncFolder>{{"A", Keys(1000)}}; }, true},
      {"folder 1001 keys", "folders", [](Sync& s) { s.Folders = std::vector<SyncFolder>{{"A", Keys(1001)}}; }, false},
      // Ten full folders would not fit one envelope.
      {"folders beyond one envelope", "folders", [](Sync& s) {
         std::vector<SyncFolder> f;
         // Ten folders and 1000 keys each are both allowed on their own. Together they are too
         // large: a key takes 33 characters, two quotes and a comma, so 10,000 keys need about
         // 360,000 bytes of JSON.
         for (char c = 'a'; c < 'a' + 10; ++c) f.push_back({std::string(1, c), Keys(1000)});
         s.Folders = f;
       }, false},
      {"folders with address", "folders", [](Sync& s) { s.G = kGroupID; }, false},
      // hidden
      {"hidden 1000 keys", "hidden", [](Sync& s) { s.Chats = Keys(1000); }, true},
      {"hidden 1001 keys", "hidden", [](Sync& s) { s.Chats = Keys(1001); }, false},
      {"hidden key twice", "hidden", [](Sync& s) { s.Chats = std::vector<std::string>{"self", "self"}; }, false},
      {"hidden upper-case key", "hidden", [](Sync& s) { s.Chats = std::vector<std::string>{"p" + std::string(64, 'A')}; }, false},
      {"hidden with address", "hidden", [](Sync& s) { s.Peer = kPeer; }, false},
      // me
      {"me timer 60", "me", [](Sync& s) { s.Timer = 60; }, false},
      {"me bad name", "me", [](Sync& s) { s.Name = " Me"; }, false},
      {"me with address", "me", [](Sync& s) { s.G = kGroupID; }, false},
      // gstate
      {"gstate of another group", "gstate", [](Sync& s) { s.State->ID = kOtherID; }, false},
      {"gstate invalid", "gstate", [](Sync& s) { s.State->Ver = 0; }, false},
      {"gstate invalid previous", "gstate", [](Sync& s) { s.GMeta->Prev->Members.clear(); }, false},
      {"gstate no previous", "gstate", [](Sync& s) { s.GMeta = GroupMeta{}; }, true},
      {"gstate with peer", "gstate", [](Sync& s) { s.Peer = kPeer; }, false},
      {"gstate without G", "gstate", [](Sync& s) { s.G.clear(); }, false},
      {"gstate without state", "gstate", [](Sync& s) { s.State.reset(); }, false},
      // unlink, alive, bye
      {"unlink with peer", "unlink", [](Sync& s) { s.Peer = kPeer; }, false},
      {"alive with G", "alive", [](Sync& s) { s.G = kGroupID; }, false},
      {"bye with name", "bye", [](Sync& s) { s.Name = "x"; }, false},
  };
  for (const SyncCase& c : cases) {
    // Built anew for each row, so no change carries over into the next.
    Sync s = ValidSync(c.op);
    c.change(s);
    // An expectation rather than an assertion, so a failing row is reported by name and the rest
    // still run.
    EXPECT_EQ(valid(&s), c.ok) << c.name;
  }
}

TEST(Sync, KeysAndTables) {
  // A peer of full length wins even when a group is given too.
  EXPECT_EQ(SyncKey(kPeer, kGroupID), "p" + Hex(kPeer));
  EXPECT_EQ(SyncKey(Fill(1, 31), kGroupID), "g" + std::string(kGroupID));
  // With neither address the chat is the one with oneself.
  EXPECT_EQ(SyncKey({}, ""), "self");
  EXPECT_TRUE(keysOK({}));
  // These types are accepted both from a contact and inside a group, so both lookups must agree on
  // them.
  for (const char* k : {"text", "photo", "voice", "round", "react", "edit", "del", "timer"}) {
    EXPECT_TRUE(SyncInType(k) && SyncInGroupType(k)) << k;
  }
  // A group body is where the two tables part: it is refused without G and accepted with it, as
  // the "in" rows of the validation table also show.
  EXPECT_FALSE(SyncInType("group"));
  EXPECT_TRUE(SyncInGroupType("group"));
  EXPECT_TRUE(SyncInGroupType("gleave"));
  EXPECT_FALSE(SyncInGroupType("poll"));
  for (const char* op : {"contact", "unlink", "hidden", "in", "delete", "gstate", "me"}) {
    EXPECT_TRUE(PrimarySendsOnlyOp(op)) << op;
  }
  EXPECT_FALSE(PrimarySendsOnlyOp("sent"));
}

TEST(Sync, FoldersBoundHoldsForTheProducer) {
  // The largest folder list foldersOK admits still fits one envelope once
  // carried in a body and base64-encoded by the ratchet.
  std::vector<SyncFolder> f{{"A", Keys(1000)}};
  while (FoldersJsonSize(f) <= kMaxFoldersJson) f.push_back({std::string(1, static_cast<char>('A' + f.size())), Keys(1000)});
  // The loop stops only after a folder has pushed the size past the limit, so that last one is
  // taken off again. What remains is the longest list of such folders within the bound.
  f.pop_back();
  ASSERT_TRUE(foldersOK(f));
  Body b = Valid("sync");
  b.Sync = Sync{.Op = "folders", .Folders = f};
  ASSERT_TRUE(b.Validate());
  // Base64 turns three bytes into four, and 16 KiB is added on top as headroom. The encoded body
  // may therefore be at most 184,235 bytes: 184,235 * 4 / 3 + 16,384 = 262,030. Raising
  // kMaxFoldersJson too far fails here.
  EXPECT_LT(json::Encode(b).size() * 4 / 3 + 16 * 1024, 262031u);
}

TEST(Sync, JsonLeavesOutEverythingEmpty) {
  Sync s = ValidSync("contact");
  // With the list gone, the expected text has no entry for devices at all.
  s.Contact->Devs.reset();
  s.Merged = "x";  // never written
  // Compares the whole text, so field names and their order are fixed too. The empty host and the
  // false flag of Shared() do not appear, and byte fields are in padded base64.
  EXPECT_EQ(json::Encode(s),
            R"({"op":"contact","contact":{"id":"0123456789abcdef","name":"Anna","peer":{"sign":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",)"
            R"("dh":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=","pq":")" +
                Base64(Fill(3, 1952)) +
                R"("},"box":"BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=","notify":"BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU=",)"
                R"("trust":1,"timer":300,"peerlv":7},"since":5,"reset":6})");
  Sync folders = ValidSync("folders");
  folders.Folders = std::vector<SyncFolder>{{"Empty", {}}};
  // A folder without chats is the exception to leaving out what is empty: its list is written as
  // null, neither dropped nor written as [].
  EXPECT_EQ(json::Encode(folders), R"({"op":"folders","folders":[{"name":"Empty","chats":null}]})");
}

}  // namespace
}  // namespace zelvo::core

// The page methods of the home screen, chats, folders, contacts, invites and
// devices, on a real engine: arguments, the engine's answer or effect, the
// reply, and the desktop's refusals that leave the stored records alone.
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/names.h"
#include "engine/group_world.h"
#include "webhost/support/method_world.h"

namespace zelvo::webhost {
namespace {

using engine::testing::kBob;
using engine::testing::kCarol;
using testing::MethodWorld;
using testing::Posted;

// Sixteen hex digits, the same form as the ids of Bob (ending in b0) and Carol (ending in c0) that
// the JSON texts below spell out.
constexpr char kDan[] = "00000000000000d0";

// Adds to the method world what the tests here share: the order of the home rows, a chat's stored
// settings, and three accounts for contacts. The device starts in the desktop role; a test that
// needs the phone calls PhoneRole first.
class ChatMethodsTest : public MethodWorld {
 protected:
  // The names of the home rows, in order.
  std::vector<std::string> HomeNames() {
    std::vector<std::string> names;
    json::Value items = Member(ReplyValue("home", "{}"), "items");
    // A reply without a list gives no names, so the caller's comparison fails with a readable
    // difference.
    if (!items.is_array()) return names;
    for (const json::Value& row : items.as_array()) names.push_back(Member(row, "name").as_string());
    return names;
  }
  engine::ChatSet Settings(const std::string& chat) { return e_->ChatSettings(chat).first; }
  // Repeats whole UTF-8 text, not bytes: "Я" repeated 64 times is 64 characters in 128 bytes.
  static std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }
  core::Account bob_ = core::NewAccount();
  core::Account carl_ = core::NewAccount();
  core::Account dan_ = core::NewAccount();
};

// A strict method refuses arguments that are no object, and a needed member that is missing, null
// or of the wrong type. A missing "on" is therefore not read as false, which would silently unpin
// the chat.
TEST_F(ChatMethodsTest, StrictMethodsRefuseBadArgumentsAndChangeNothing) {
  // Bob exists so that the rows that name him fail because of their arguments and not because the
  // chat is unknown.
  AddContact(kBob, "Bob");
  struct Row {
    const char* method;
    const char* args;
  } rows[] = {
      {"list", "{}"},
      {"list", "[]"},
      {"list", "1"},
      {"list", R"({"folder":null})"},
      {"list", R"({"folder":3})"},
      {"chatSet", "{}"},
      {"chatSet", R"({"chat":true})"},
      {"setPinned", R"({"chat":"00000000000000b0"})"},
      {"setPinned", R"({"chat":"00000000000000b0","on":null})"},
      {"setPinned", R"({"chat":"00000000000000b0","on":"yes"})"},
      {"setArchived", R"({"on":true})"},
      {"setArchived", "[]"},
      {"setMute", R"({"chat":"00000000000000b0"})"},
      {"setMute", R"({"chat":"00000000000000b0","sec":"8h"})"},
      {"setLook", R"({"chat":"00000000000000b0","color":1})"},
      {"setLook", R"({"chat":"00000000000000b0","color":1,"wall":null})"},
      {"setSound", R"({"chat":"00000000000000b0"})"},
      {"setSound", R"({"chat":"00000000000000b0","sound":1})"},
      {"setFolder", R"({"name":"Work"})"},
      {"setFolder", R"({"name":"Work","chats":"00000000000000b0"})"},
      {"setFolder", R"({"old":5,"name":"Work","chats":[]})"},
      {"delFolder", "{}"},
      {"inFolder", R"({"name":"Work","chat":"00000000000000b0"})"},
      {"setDirect", R"({"cid":"00000000000000b0"})"},
      {"setDirect", "1"},
  };
  // Taken after Bob was added and compared after all rows, so one row that wrote a record before
  // refusing would show.
  const auto before = Records();
  for (const Row& r : rows) {
    EXPECT_EQ(ErrKey(r.method, r.args), "err.web.badArgs") << r.method << " " << r.args;
  }
  EXPECT_EQ(Records(), before);
  EXPECT_TRUE(TakeEvents().empty());
}

// Lenient methods read arguments that are no object, or members of the
// wrong type, as zero values: the outcome is that of the empty object.
TEST_F(ChatMethodsTest, LenientMethodsReadBadArgumentsAsZeroValues) {
  AddContact(kBob, "Bob");
  // Folds success and failure into one string so the two can be compared directly; the prefix
  // keeps an error key from looking like a reply.
  auto outcome = [&](std::string_view method, std::string_view args) {
    Result<json::RawJson> out = Call(method, args);
    return out ? out->text : "error " + KeyOf(out.error());
  };
  for (const char* method : {"home", "archive", "search", "folders", "devices", "draft", "contact", "sameName",
                             "rename", "deleteContact", "verify", "checkQR", "setTimer", "markOpened", "setDraft",
                             "setDefaultTimer", "setName", "acceptInvite", "mergeKeys"}) {
    // The calls for one method share one account, so the outcome of the empty object must also be
    // repeatable. For the phone-only methods in this list, such as setName, the common outcome on
    // this desktop is the role's refusal.
    const std::string empty = outcome(method, "{}");
    // The last text has the right names with wrong types: "sec" as the string "300" must count as
    // 0, not as 300.
    for (const char* args : {"[]", "1", "", "null", R"({"cid":5,"name":[],"q":{},"sec":"300","text":false})"}) {
      EXPECT_EQ(outcome(method, args), empty) << method << " " << args;
    }
  }
}

// The rows show which check comes first. The linkScan row with an empty object and the checkQR row
// with an unknown contact both get the role's refusal, although each has another fault that a
// later check would report.
TEST_F(ChatMethodsTest, DesktopRefusesPhoneOnlyMethodsBeforeTheEngine) {
  Connect(kBob, bob_);
  struct Row {
    const char* method;
    const char* args;
    const char* key;
  } rows[] = {
      {"newInvite", "{}", "err.core.notPrimary"},
      {"newInvite", R"({"qr":true})", "err.core.notPrimary"},
      {"linkScan", "{}", "err.core.notPrimary"},  // the gate before the arguments
      {"linkScan", R"({"text":"ZLL2:abc"})", "err.core.notPrimary"},
      {"linkAllow", R"({"ok":true})", "err.core.notPrimary"},
      {"linkAllow", R"({"ok":false})", "err.core.notPrimary"},
      {"unlink", R"({"id":"0000000000000001"})", "err.core.notPrimary"},
      {"checkQR", R"({"cid":"00000000000000b0","text":"x"})", "err.core.notPrimary"},
      {"checkQR", R"({"cid":"nobody","text":"x"})", "err.core.notPrimary"},
      {"mergeKeys", R"({"old":"00000000000000b0","fresh":"00000000000000c0"})", "err.core.notPrimary"},
      {"setName", R"({"name":"Me"})", "err.core.notPrimary"},
      {"acceptInvite", R"({"link":"https://relay.zelvo.test/i#abc"})", "err.core.notPrimary"},
      {"setDefaultTimer", R"({"sec":300})", "err.core.notPrimary"},
      {"deleteContact", R"({"cid":"00000000000000b0"})", "err.contact.deleteOnPhone"},
  };
  const auto before = Records();
  for (const Row& r : rows) {
    EXPECT_EQ(ErrKey(r.method, r.args), r.key) << r.method << " " << r.args;
    // Compared after each row, so that a failure names the method that wrote something.
    EXPECT_EQ(Records(), before) << r.method << " " << r.args;
  }
  EXPECT_TRUE(TakeEvents().empty());
  // The contact of the refused deleteContact row is still there. That method looks the contact up
  // first: for an unknown id it answers err.contact.notFound, as ContactOperations shows.
  EXPECT_TRUE(e_->Contact(kBob).second);
  // A linked device has no same-name offer.
  EXPECT_EQ(Reply("sameName", R"({"cid":"00000000000000b0"})"), "{}");
  // sameName is open to a desktop, where it offers nothing, but an unknown contact is still an
  // error and not an empty offer.
  EXPECT_EQ(ErrKey("sameName", R"({"cid":"nobody"})"), "err.contact.notFound");
}

TEST_F(ChatMethodsTest, HomeOfAnEmptyAccount) {
  json::Value home = ReplyValue("home", "{}");
  EXPECT_EQ(json::Serialize(Member(home, "requests")), "[]");
  EXPECT_EQ(json::Serialize(Member(home, "items")), "[]");
  // The row for the user's own chat is there even with no messages, and its fields have their
  // usual types, so a page can read them without checking first.
  json::Value self = Member(home, "self");
  ASSERT_TRUE(self.is_object());
  EXPECT_TRUE(Member(self, "last").is_int());
  EXPECT_TRUE(Member(self, "draft").is_string());
  // Arguments are not read.
  EXPECT_EQ(Reply("home", "[]"), Reply("home", "{}"));
}

TEST_F(ChatMethodsTest, HomeRowsNewestFirstThenNameInByteOrder) {
  AddContact("c1", "bob");
  AddContact("c2", "Bob");
  AddContact("c3", "Zed");
  AddContact("c4", "Явь");
  // The Cyrillic name starts with byte 0xD0 in UTF-8, above every ASCII letter, so it comes after
  // "bob" among rows of the same time.
  AddContact("only", "Member", /*group_only=*/true);
  const std::string g = AddGroup('a', "Ann's group");
  Add("c1", Line("m1", 100, "a"));
  Add("c2", Line("m2", 100, "b"));
  Add("c3", Line("m3", 50, "c"));
  Add("c4", Line("m4", 100, "d"));
  Add(g, Line("m5", 100, "e"));
  // Four rows share time 100 and are ordered by the first byte of the name: A (0x41), B (0x42), b
  // (0x62), Я (0xD0). Zed comes last because its time is 50, although Z (0x5A) sorts before b. The
  // contact known just from a group gets no row.
  EXPECT_EQ(HomeNames(), (std::vector<std::string>{"Ann's group", "Bob", "bob", "Явь", "Zed"}));

  json::Value items = Member(ReplyValue("home", "{}"), "items");
  ASSERT_TRUE(items.is_array());
  const json::Value& group_row = items.as_array()[0];
  EXPECT_EQ(Member(group_row, "kind").as_string(), "group");
  // The letter given to AddGroup fills all 32 places of the group's id.
  EXPECT_EQ(Member(group_row, "id").as_string(), std::string(32, 'a'));
  EXPECT_EQ(Member(group_row, "trust").as_int(), 1);
  EXPECT_EQ(Member(group_row, "last").as_int(), 100);
  const json::Value& contact_row = items.as_array()[1];
  EXPECT_EQ(Member(contact_row, "kind").as_string(), "contact");
  EXPECT_EQ(Member(contact_row, "id").as_string(), "c2");
  // These members are present even when there is nothing to tell, for example the draft of a chat
  // without one.
  for (const char* key : {"web", "call", "left", "draft"}) EXPECT_FALSE(Member(contact_row, key).is_null()) << key;
}

TEST_F(ChatMethodsTest, ListsAndSearch) {
  AddContact(kBob, "Bob");
  Add(kBob, Line("m1", 10, "hello there"));
  json::Value list = ReplyValue("list", R"({"FOLDER":"all"})");  // names match without case
  EXPECT_EQ(Member(list, "folder").as_string(), "all");
  EXPECT_EQ(json::Serialize(Member(list, "requests")), "[]");
  ASSERT_TRUE(Member(list, "tabs").is_array());
  // Four tabs are there before any folder has been made.
  EXPECT_EQ(Member(list, "tabs").as_array().size(), 4u);
  EXPECT_TRUE(Member(list, "arch").is_int());
  EXPECT_TRUE(Member(list, "archUnread").is_int());

  // Empty before the chat is archived, so the single row further down must come from setArchived.
  EXPECT_EQ(Reply("archive", "{}"), "[]");
  ASSERT_EQ(Reply("setArchived", R"({"chat":"00000000000000b0","on":true})"), "{}");
  json::Value archive = ReplyValue("archive", "{}");
  ASSERT_TRUE(archive.is_array());
  ASSERT_EQ(archive.as_array().size(), 1u);
  EXPECT_EQ(Member(archive.as_array()[0], "chat").as_string(), kBob);

  EXPECT_EQ(Reply("search", "{}"), "[]");  // the empty query
  // The hit names the message by its id, m1, so a page can jump to it; a query that matches
  // nothing gives an empty list and no error.
  json::Value hits = ReplyValue("search", R"({"q":"hello"})");
  ASSERT_TRUE(hits.is_array());
  ASSERT_EQ(hits.as_array().size(), 1u);
  EXPECT_EQ(Member(hits.as_array()[0], "msg").as_string(), "m1");
  EXPECT_EQ(Reply("search", R"({"q":"nothing like it"})"), "[]");
}

TEST_F(ChatMethodsTest, ChatSettingsReachTheEngine) {
  AddContact(kBob, "Bob");
  struct Row {
    const char* method;
    const char* args;
    const char* key;  // "" for {}
  } rows[] = {
      {"setPinned", R"({"chat":"00000000000000b0","on":true})", ""},
      {"setPinned", R"({"chat":"nobody","on":true})", "err.chat.none"},
      {"setMute", R"({"chat":"00000000000000b0","sec":28800})", ""},
      {"setMute", R"({"chat":"00000000000000b0","sec":5})", "err.chat.badMute"},
      {"setMute", R"({"chat":"nobody","sec":0})", "err.chat.none"},
      {"setLook", R"({"chat":"00000000000000b0","color":12,"wall":6})", ""},
      {"setLook", R"({"chat":"00000000000000b0","color":13,"wall":0})", "err.chat.badLook"},
      {"setSound", R"({"chat":"00000000000000b0","sound":"2"})", ""},
      {"setSound", R"({"chat":"00000000000000b0","sound":"5"})", "err.chat.badSound"},
      {"setTimer", R"({"cid":"00000000000000b0","sec":7})", "err.timer.bad"},
      {"setTimer", R"({"cid":"self","sec":300})", ""},
      {"chatSet", R"({"chat":"nobody"})", "err.chat.notFound"},
  };
  for (const Row& r : rows) {
    if (*r.key) {
      EXPECT_EQ(ErrKey(r.method, r.args), r.key) << r.method << " " << r.args;
    } else {
      EXPECT_EQ(Reply(r.method, r.args), "{}") << r.method << " " << r.args;
    }
  }
  const engine::ChatSet set = Settings(kBob);
  EXPECT_TRUE(set.Pinned);
  EXPECT_TRUE(set.Muted);
  EXPECT_EQ(set.Color, 12);
  EXPECT_EQ(set.Wall, 6);
  EXPECT_EQ(set.Sound, "2");
  // The chat "self" has its timer in the user's own record, not in a contact's.
  EXPECT_EQ(e_->Self().Timer, 300);
  // The reply must be byte for byte the encoding of the settings the engine holds.
  EXPECT_EQ(Reply("chatSet", R"({"chat":"00000000000000b0"})"), json::Encode(set));
  // Archiving clears the pin.
  ASSERT_EQ(Reply("setArchived", R"({"chat":"00000000000000b0","on":true})"), "{}");
  // The chat was pinned by the first row above, so this shows a change and not a default.
  EXPECT_FALSE(Settings(kBob).Pinned);
  EXPECT_TRUE(Settings(kBob).Archived);
}

TEST_F(ChatMethodsTest, SixthPinIsRefused) {
  // Six contacts for a limit of five: c0 to c4 take all the pins, and c5 exists, so its refusal
  // can come from the limit alone.
  for (int i = 0; i < 6; ++i) AddContact("c" + std::to_string(i), "C" + std::to_string(i));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Reply("setPinned", R"({"chat":"c)" + std::to_string(i) + R"(","on":true})"), "{}");
  }
  const auto before = Records();
  EXPECT_EQ(ErrKey("setPinned", R"({"chat":"c5","on":true})"), "err.chat.pinLimit");
  EXPECT_FALSE(Settings("c5").Pinned);
  EXPECT_EQ(Records(), before);
  // Taking a pin away must work even when the limit is reached, or a full list could not be
  // changed.
  EXPECT_EQ(Reply("setPinned", R"({"chat":"c0","on":false})"), "{}");
  EXPECT_FALSE(Settings("c0").Pinned);
}

TEST_F(ChatMethodsTest, DraftsAndOpening) {
  AddContact(kBob, "Bob");
  Add(kBob, Line("m1", 10, "hi"));
  // A chat without a draft answers with both members empty, not with an empty object or an error.
  EXPECT_EQ(Reply("draft", R"({"cid":"00000000000000b0"})"), R"({"text":"","re":""})");
  EXPECT_EQ(Reply("setDraft", R"({"cid":"00000000000000b0","text":"later","re":"m1"})"), "{}");
  EXPECT_EQ(Reply("draft", R"({"cid":"00000000000000b0"})"), R"({"text":"later","re":"m1"})");
  // The draft saved above also shows in the chat's home row.
  EXPECT_EQ(Member(Member(ReplyValue("home", "{}"), "items").as_array()[0], "draft").as_string(), "later");
  EXPECT_FALSE(Call("setDraft", R"({"cid":"nobody","text":"x"})"));
  EXPECT_EQ(Reply("markOpened", R"({"cid":"00000000000000b0"})"), "{}");
  // An unknown chat is accepted here but refused by setDraft above: opening leaves nothing to
  // store for it, while a draft's text would be lost without notice.
  EXPECT_EQ(Reply("markOpened", R"({"cid":"nobody"})"), "{}");
}

TEST_F(ChatMethodsTest, Folders) {
  AddContact(kBob, "Bob");
  AddContact(kCarol, "Carl");
  // Without "old" the call makes a new folder; with "old", as further down, it renames that folder
  // and replaces its chats.
  EXPECT_EQ(Reply("setFolder", R"({"name":"Work","chats":["00000000000000b0"]})"), "{}");
  EXPECT_EQ(Reply("inFolder", R"({"name":"Work","chat":"00000000000000c0","on":true})"), "{}");
  json::Value folders = ReplyValue("folders", "{}");
  ASSERT_TRUE(folders.is_array());
  // Without this flag a list that lacks the folder would pass, since the check inside the loop
  // would not run.
  bool found = false;
  for (const json::Value& f : folders.as_array()) {
    if (Member(f, "name").as_string() != "Work") continue;
    found = true;
    // Bob came with setFolder and Carl was added by inFolder, so the newcomer stands at the end.
    EXPECT_EQ(json::Serialize(Member(f, "chats")), R"(["00000000000000b0","00000000000000c0"])");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(ErrKey("setFolder", R"({"old":"Nope","name":"Other","chats":[]})"), "err.folder.none");
  EXPECT_EQ(ErrKey("setFolder", R"({"name":"","chats":[]})"), "err.folder.name");
  EXPECT_EQ(ErrKey("inFolder", R"({"name":"Work","chat":"nobody","on":true})"), "err.chat.none");
  EXPECT_EQ(Reply("setFolder", R"({"old":"Work","name":"Job","chats":[]})"), "{}");
  EXPECT_EQ(Reply("delFolder", R"({"name":"Job"})"), "{}");
  // The second delete finds nothing and says so; deleting a folder is not silently repeatable.
  EXPECT_EQ(ErrKey("delFolder", R"({"name":"Job"})"), "err.folder.none");
}

TEST_F(ChatMethodsTest, RenameCountsCodePointsAfterTrimming) {
  AddContact(kBob, "Bob");
  struct Row {
    std::string name;
    const char* key;  // "" for success
  } rows[] = {
      {Repeat("Я", 64), ""},  // 128 bytes
      {Repeat("Я", 65), "err.contact.nameBad"},
      {"   ", "err.contact.nameBad"},
      {"", "err.contact.nameBad"},
      {"  Robert  ", ""},
      {Repeat("b", 64), ""},
      {Repeat("b", 65), "err.contact.nameBad"},
  };
  for (const Row& r : rows) {
    // The name goes into the JSON unescaped, which works as long as no row holds a quote or a
    // backslash.
    const std::string a = R"({"cid":"00000000000000b0","name":")" + r.name + R"("})";
    if (*r.key) {
      EXPECT_EQ(ErrKey("rename", a), r.key) << r.name;
      EXPECT_TRUE(TakeEvents().empty());
    } else {
      EXPECT_EQ(Reply("rename", a), "{}") << r.name;
      EXPECT_EQ(e_->Contact(kBob).first.Name, std::string(core::TrimSpace(r.name)));
      // TakeEvents empties the list, so each accepted row must bring exactly one event of its own,
      // and a refused row none.
      EXPECT_EQ(TakeEvents(), (std::vector<Posted>{{"contact", R"({"id":"00000000000000b0","isNew":false})"}}));
    }
  }
  EXPECT_EQ(ErrKey("rename", R"({"cid":"nobody","name":"X"})"), "err.contact.notFound");
}

// The desktop's own rename keeps no direction control, as names from other
// devices keep none: "Anna", U+202E, "exe.gpj" would read "Annajpg.exe".
TEST_F(ChatMethodsTest, RenameDropsDirectionControls) {
  AddContact(kBob, "Bob");
  struct Row {
    std::string name;
    std::string stored;  // empty: refused with err.contact.nameBad
  } rows[] = {
      {"Anna\u202Eexe.gpj", "Annaexe.gpj"},
      {"\u2067Lee\u2069 \u2066Max\u2068", "Lee Max"},
      {"Max\u2069", "Max"},
      {"\u200F\u061CDana\u202A\u202B\u202C\u202D", "Dana"},
      {"Ann\u200Ba", "Anna"},
      {"\u202E \u2067", ""},
      {"\u2069", ""},
  };
  for (const Row& r : rows) {
    const std::string a = R"({"cid":"00000000000000b0","name":")" + r.name + R"("})";
    if (r.stored.empty()) {
      EXPECT_EQ(ErrKey("rename", a), "err.contact.nameBad") << r.name;
      EXPECT_TRUE(TakeEvents().empty());
    } else {
      EXPECT_EQ(Reply("rename", a), "{}") << r.name;
      EXPECT_EQ(e_->Contact(kBob).first.Name, r.stored) << r.name;
      // Clears the event of this rename, so that the refused rows after it can expect an empty
      // list.
      TakeEvents();
    }
  }
}

TEST_F(ChatMethodsTest, ContactCardCarriesNoSafetyText) {
  Connect(kBob, bob_);
  const std::string qr = e_->Contact(kBob).first.QR;
  // Needed for the search below: an empty text is found at position 0 of every string, so the
  // search would tell nothing about the card.
  ASSERT_FALSE(qr.empty());
  const std::string desk = Reply("contact", R"({"cid":"00000000000000b0"})");
  json::Value card = json::Parse(desk).value();
  EXPECT_EQ(Member(card, "ID").as_string(), kBob);
  EXPECT_EQ(Member(card, "QR").as_string(), "");
  EXPECT_TRUE(Member(card, "qrPng").is_null());
  // Looks through the whole reply, so the code may not slip out under another member's name
  // either.
  EXPECT_EQ(desk.find(qr), std::string::npos);
  EXPECT_EQ(ErrKey("contact", R"({"cid":"nobody"})"), "err.contact.notFound");
  // Arguments that are no object count as an empty one, so the contact id is empty and not found.
  // This is not a bad-arguments error.
  EXPECT_EQ(ErrKey("contact", "[]"), "err.contact.notFound");

  PhoneRole();
  json::Value phone = ReplyValue("contact", R"({"cid":"00000000000000b0"})");
  // The phone gets the code as a picture, while the text member stays empty there too.
  EXPECT_EQ(Member(phone, "QR").as_string(), "");
  EXPECT_EQ(Member(phone, "qrPng").as_string().rfind("data:image/png;base64,", 0), 0u);
}

TEST_F(ChatMethodsTest, ContactOperations) {
  Connect(kBob, bob_);
  // A direct connection needs a verified contact, so the same request is refused here and accepted
  // after verify has set the trust to 1.
  EXPECT_EQ(ErrKey("setDirect", R"({"cid":"00000000000000b0","on":true})"), "err.contact.directVerified");
  // A missing "cid" is read as an unknown contact, while a missing "on" is a bad argument, as the
  // strict rows above show.
  EXPECT_EQ(ErrKey("setDirect", R"({"on":true})"), "err.contact.notFound");
  EXPECT_EQ(Reply("verify", R"({"cid":"00000000000000b0"})"), "{}");
  EXPECT_EQ(e_->Contact(kBob).first.Trust, 1);
  EXPECT_EQ(Reply("setDirect", R"({"cid":"00000000000000b0","on":true})"), "{}");
  EXPECT_TRUE(e_->Contact(kBob).first.Direct);
  EXPECT_EQ(ErrKey("deleteContact", R"({"cid":"nobody"})"), "err.contact.notFound");
  json::Value devices = ReplyValue("devices", "{}");
  EXPECT_TRUE(devices.is_array());

  PhoneRole();
  // Drops the events of verify and setDirect, so that the comparison below sees those of the
  // deletion alone.
  TakeEvents();
  EXPECT_EQ(Reply("deleteContact", R"({"cid":"00000000000000b0"})"), "{}");
  EXPECT_FALSE(e_->Contact(kBob).second);
  // A deletion is announced by the same event as a change; a page has to ask for the contact again
  // to learn that it is gone.
  EXPECT_EQ(TakeEvents(), (std::vector<Posted>{{"contact", R"({"id":"00000000000000b0","isNew":false})"}}));
}

TEST_F(ChatMethodsTest, SafetyQRCheckOnThePhone) {
  Connect(kBob, bob_);
  PhoneRole();
  const std::string qr = e_->Contact(kBob).first.QR;
  struct Row {
    std::string text;
    bool ok;
  } rows[] = {
      {std::string(257, 'x'), false},
      {qr + std::string(257, ' '), false},  // too long, even holding the code
      {"not the code", false},
      {qr, true},
  };
  for (const Row& r : rows) {
    // Built with the writer because the code is the engine's text and may hold characters that
    // need escaping.
    json::Writer w;
    w.BeginObject();
    w.Key("cid");
    w.String(kBob);
    w.Key("text");
    w.String(r.text);
    w.EndObject();
    EXPECT_EQ(Reply("checkQR", w.Take()), r.ok ? R"({"ok":true})" : R"({"ok":false})") << r.text.size();
  }
  // The right code is the last row, so the trust set to 1 and the single event below belong to it;
  // a wrong code gives "ok":false and posts nothing.
  EXPECT_EQ(e_->Contact(kBob).first.Trust, 1);
  EXPECT_EQ(TakeEvents(), (std::vector<Posted>{{"contact", R"({"id":"00000000000000b0","isNew":false})"}}));
  EXPECT_EQ(ErrKey("checkQR", R"({"cid":"nobody","text":"x"})"), "err.contact.notFound");
}

class SameNameTest : public ChatMethodsTest {
 protected:
  // Sets up the case of a contact who came back with new keys: Bob and Carol's id share the name
  // Ann, the first silent for two days and the second heard just now. Dan is as old as Bob but has
  // another name. The phone role is needed because a desktop refuses mergeKeys.
  void SetUp() override {
    ChatMethodsTest::SetUp();
    PhoneRole();
    // Dan and Bob were last heard two days ago; Carl is Bob's new keys.
    Connect(kDan, dan_);
    Connect(kBob, bob_);
    Connect(kCarol, carl_);
    // The clock counts in milliseconds: 2 × 86,400,000 is two days.
    const int64_t old = clock_.Now().count() - 2 * 86'400'000;
    for (const char* id : {kDan, kBob, kCarol}) {
      EditContact(id, [&](core::Contact& c) {
        // The ids are C strings, so one side is made a std::string to compare the text and not the
        // addresses.
        c.Name = std::string(id) == kDan ? "Dan" : "Ann";
        c.PeerAt = std::string(id) == kCarol ? clock_.Now().count() : old;
      });
    }
  }
};

TEST_F(SameNameTest, OffersAndMergesTheOldContact) {
  EXPECT_EQ(Reply("sameName", R"({"cid":"00000000000000c0"})"), R"({"old":{"id":"00000000000000b0","name":"Ann"}})");
  EXPECT_EQ(Reply("sameName", R"({"cid":"00000000000000d0"})"), "{}");
  // The refused merges come before the good one, which removes the fresh contact they need. One
  // contact given as both old and fresh counts as not found.
  EXPECT_EQ(ErrKey("mergeKeys", R"({"old":"00000000000000b0","fresh":"00000000000000b0"})"), "err.contact.notFound");
  EXPECT_EQ(ErrKey("mergeKeys", R"({"old":"nobody","fresh":"00000000000000c0"})"), "err.contact.notFound");
  EXPECT_EQ(ErrKey("mergeKeys", R"({"old":"00000000000000b0","fresh":"nobody"})"), "err.contact.notFound");
  EXPECT_EQ(Reply("mergeKeys", R"({"old":"00000000000000b0","fresh":"00000000000000c0"})"), "{}");
  // The old contact keeps its id and the fresh one disappears, so the chat goes on under Bob's id.
  // Its trust becomes 2, not the 1 that verify sets.
  EXPECT_FALSE(e_->Contact(kCarol).second);
  EXPECT_EQ(e_->Contact(kBob).first.Trust, 2);
  EXPECT_EQ(TakeEvents(), (std::vector<Posted>{{"contact", R"({"id":"00000000000000b0","isNew":false})"}}));
}

TEST_F(SameNameTest, MergeRefusedWhenTheSearchFindsAnotherContact) {
  // Dan, listed first, now also carries the name.
  EditContact(kDan, [](core::Contact& c) { c.Name = "Ann"; });
  const auto before = Records();
  // The same pair merges in the test above. mergeKeys repeats the search for a contact of the same
  // name instead of relying on the pair it is given; the search now finds Dan, who is not the
  // "old" that was named, so the merge is refused.
  EXPECT_EQ(ErrKey("mergeKeys", R"({"old":"00000000000000b0","fresh":"00000000000000c0"})"), "err.contact.notFound");
  EXPECT_TRUE(e_->Contact(kCarol).second);
  EXPECT_EQ(Records(), before);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(ChatMethodsTest, InvitesAndLinkingOnThePhone) {
  PhoneRole();
  const auto before = Records();
  // A device-linking code is no invite; the engine is not asked.
  EXPECT_EQ(ErrKey("acceptInvite", R"({"link":"ZLL2:abcdef"})"), "err.invite.linkQr");
  // The linking code is recognised inside a link's fragment too, not just when it stands alone.
  EXPECT_EQ(ErrKey("acceptInvite", R"({"link":"https://relay.zelvo.test/l#ZLL2:abcdef"})"), "err.invite.linkQr");
  EXPECT_EQ(Records(), before);
  EXPECT_EQ(ErrKey("linkScan", R"({"text":"hello"})"), "err.core.linkCode");
  EXPECT_EQ(ErrKey("linkScan", R"({"text":null})"), "err.web.badArgs");
  // "zz" is not a hex id like the one in the desktop rows, so it is refused as an argument before
  // any device is looked up.
  EXPECT_EQ(ErrKey("unlink", R"({"id":"zz"})"), "err.web.badArgs");
  EXPECT_EQ(Reply("linkAllow", R"({"ok":false})"), "{}");  // nothing pending, never a failure
  EXPECT_EQ(ErrKey("linkAllow", "{}"), "err.web.badArgs");
  // Saying no with nothing pending is harmless, but saying yes must fail, or the page would report
  // a device as linked when none was.
  EXPECT_FALSE(Call("linkAllow", R"({"ok":true})"));  // nothing to allow

  json::Value link = ReplyValue("newInvite", "{}");
  ASSERT_TRUE(Member(link, "link").is_string());
  EXPECT_FALSE(Member(link, "link").as_string().empty());
  json::Value pic = ReplyValue("newInvite", R"({"qr":true})");
  EXPECT_EQ(Member(pic, "qrPng").as_string().rfind("data:image/png;base64,", 0), 0u);
  // The reply holds either the link or its picture, depending on "qr", not both.
  EXPECT_TRUE(Member(pic, "link").is_null());

  EXPECT_EQ(Reply("setName", R"({"name":"  Me  "})"), "{}");
  // The user's own name is trimmed before it is stored, as a contact's name is.
  EXPECT_EQ(e_->Me().second, "Me");
}

}  // namespace
}  // namespace zelvo::webhost

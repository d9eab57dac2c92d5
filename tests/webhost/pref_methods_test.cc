// The page methods of the settings pages on a real engine: preferences, the
// PIN reply of the PIN tests, the lock settings, hidden chats and backups.
#include <gtest/gtest.h>

#include <regex>

#include "base/encoding.h"
#include "base/json.h"
#include "engine/lock/lock.h"
#include "engine/lock_world.h"
#include "engine/peer_world.h"
#include "webhost/support/method_world.h"

namespace zelvo::webhost {
namespace {

using engine::testing::kBob;
using engine::testing::kDuressPin;
using engine::testing::kPin;
using testing::MethodWorld;

// PIN refusals reach the page in two shapes, and the helpers keep them apart: ReplyValue reads a
// reply that carries `ok`, `bad` and `errorCode`, while ErrKey expects the method itself to fail
// with a key. Pick the helper by method when adding a case.
class PrefMethodsTest : public MethodWorld, protected engine::testing::TestPinSettings {
 protected:
  json::Value Prefs() { return ReplyValue("prefs", "{}"); }
  // The PIN is pasted in without JSON escaping, so pass only text free of quotes and backslashes.
  // The tests also write kPin out as "123456" and kDuressPin as "1111111111"; changing either
  // constant means changing those literals.
  static std::string PinArgs(std::string_view pin) { return R"({"pin":")" + std::string(pin) + R"("})"; }
};

// The rows run in order on one engine and their effects add up. The accepted `setEnterSend` of 2
// stands before the refused 3 and -1, so the value read after the loop also shows that a refusal
// changes nothing.
TEST_F(PrefMethodsTest, PreferencesReachTheEngine) {
  struct Row {
    const char* method;
    const char* args;
    const char* key;  // "" for {}
  } rows[] = {
      {"setForceRelay", R"({"on":true})", ""},
      {"setPreview", R"({"on":true})", ""},
      {"setIncognito", R"({"on":true})", ""},
      {"setEnterSend", R"({"v":2})", ""},
      {"setEnterSend", R"({"v":3})", "err.prefs.badEnter"},
      {"setEnterSend", R"({"v":-1})", "err.prefs.badEnter"},
      {"setReadReceipts", R"({"on":true})", "err.core.notPrimary"},
  };
  for (const Row& r : rows) {
    if (*r.key) {
      EXPECT_EQ(ErrKey(r.method, r.args), r.key) << r.method << " " << r.args;
    } else {
      EXPECT_EQ(Reply(r.method, r.args), "{}") << r.method << " " << r.args;
    }
  }
  const engine::Settings set = e_->Settings();
  EXPECT_TRUE(set.ForceRelay);
  EXPECT_TRUE(set.Preview);
  EXPECT_TRUE(set.Incognito);
  EXPECT_EQ(set.EnterSend, 2);
  // Exact text is compared, so member order and spacing count too. DefaultTimer and ReadReceipts
  // are spliced in from the engine because no row here changed them: `setReadReceipts` was
  // refused.
  EXPECT_EQ(Reply("prefs", "{}"),
            R"({"DefaultTimer":)" + std::to_string(set.DefaultTimer) +
                R"(,"ForceRelay":true,"Incognito":true,"Preview":true,"EnterSend":2,)"
                R"("Lock":{"PIN":false,"On":false,"Bio":false,"After":0},"ReadReceipts":)" +
                (set.ReadReceipts ? "true" : "false") + "}");
  // Lenient: wrong types read as zero values.
  EXPECT_EQ(Reply("setForceRelay", R"({"on":"yes"})"), "{}");
  // The rows had left this true, so false here proves that "yes" was written as false and not
  // skipped. Settings are fetched again because `set` is a copy taken earlier.
  EXPECT_FALSE(e_->Settings().ForceRelay);
  EXPECT_EQ(Reply("setEnterSend", "[]"), "{}");
  // An array has no "v", which reads as 0; that is an accepted value and replaces the 2.
  EXPECT_EQ(e_->Settings().EnterSend, 0);
}

TEST_F(PrefMethodsTest, PinReplies) {
  // Without a PIN.
  json::Value none = ReplyValue("checkPIN", PinArgs(kPin));
  EXPECT_FALSE(Member(none, "ok").as_bool());
  EXPECT_EQ(Member(Member(none, "errorCode"), "k").as_string(), "err.lock.noPin");

  ASSERT_EQ(Reply("setPIN", R"({"old":"","pin":"123456"})"), "{}");
  EXPECT_TRUE(e_->Settings().Lock.PIN);
  // A success is these four members and nothing else, with no `errorCode` and no `items`.
  EXPECT_EQ(Reply("checkPIN", PinArgs(kPin)), R"({"bad":false,"error":"","ok":true,"wait":0})");

  json::Value wrong = ReplyValue("checkPIN", PinArgs("000000"));
  EXPECT_FALSE(Member(wrong, "ok").as_bool());
  EXPECT_TRUE(Member(wrong, "bad").as_bool());
  EXPECT_EQ(Member(Member(wrong, "errorCode"), "k").as_string(), "err.lock.pin");
  EXPECT_FALSE(Member(wrong, "error").as_string().empty());
  EXPECT_TRUE(Member(wrong, "items").is_null());

  // The fifth wrong PIN starts a pause; the right one is not tested during it.
  for (int i = 0; i < 4; ++i) ReplyValue("checkPIN", PinArgs("000000"));
  // One wrong PIN above and four in the loop make five. The PIN sent now is the right one, so `ok`
  // false together with `bad` false means it was turned away untested, not judged wrong.
  json::Value paused = ReplyValue("checkPIN", PinArgs(kPin));
  EXPECT_FALSE(Member(paused, "ok").as_bool());
  EXPECT_FALSE(Member(paused, "bad").as_bool());
  EXPECT_GT(Member(paused, "wait").as_int(), 0);
  EXPECT_EQ(Member(Member(paused, "errorCode"), "k").as_string(), "err.lock.wait");
}

TEST_F(PrefMethodsTest, DuressPinGoesBackToTheDispatcher) {
  PhoneRole();  // the desktop refuses the hidden chats before any PIN test
  ASSERT_TRUE(e_->SetPIN("", kPin));
  EXPECT_EQ(Reply("setDuress", R"({"pin":"123456","duress":"1111111111"})"), "{}");
  for (const char* method : {"checkPIN", "hidden"}) {
    // Call keeps the raw result: the duress PIN must come out as a failed call holding ErrDuress,
    // not as a reply with `bad` set as for an ordinary wrong PIN.
    Result<json::RawJson> out = Call(method, PinArgs(kDuressPin));
    ASSERT_FALSE(out) << method;
    EXPECT_TRUE(out.error().Is(engine::ErrDuress())) << method;
  }
  // No chat "x" was ever added, yet the duress error is what comes back, so the PIN's outcome wins
  // over an unknown chat.
  Result<json::RawJson> out = Call("setHidden", R"({"chat":"x","on":false,"pin":"1111111111"})");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Is(engine::ErrDuress()));
  // The real PIN still works after the duress PIN was entered three times.
  EXPECT_EQ(Reply("clearDuress", PinArgs(kPin)), "{}");
}

TEST_F(PrefMethodsTest, LockSettings) {
  ASSERT_TRUE(e_->SetPIN("", kPin));
  // No biometric unlock here: refused before the engine, nothing changes.
  const auto before = Records();
  const std::string prefs = Reply("prefs", "{}");
  // The PIN is right and 60 is an accepted delay, so `bio` is the only ground for refusal. The
  // same flag passes below once SetBio(true) has run.
  EXPECT_EQ(ErrKey("setLock", R"({"pin":"123456","on":true,"bio":true,"after":60})"), "err.web.noBio");
  EXPECT_EQ(Reply("prefs", "{}"), prefs);
  EXPECT_EQ(Records(), before);

  struct Row {
    const char* args;
    const char* key;
  } rows[] = {
      {R"({"pin":"123456","on":true,"after":61})", "err.lock.after"},
      {R"({"pin":"000000","on":true,"after":60})", "err.lock.pin"},
      {R"({"pin":"123456","on":true,"after":60})", ""},
  };
  // The accepted row must stay last, since the checks after the loop read the state it leaves.
  for (const Row& r : rows) {
    if (*r.key) {
      EXPECT_EQ(ErrKey("setLock", r.args), r.key) << r.args;
    } else {
      EXPECT_EQ(Reply("setLock", r.args), "{}") << r.args;
    }
  }
  EXPECT_TRUE(e_->Settings().Lock.On);
  EXPECT_EQ(e_->Settings().Lock.After, 60);
  SetBio(true);
  EXPECT_EQ(Reply("setLock", R"({"pin":"123456","on":true,"bio":true,"after":300})"), "{}");
  EXPECT_TRUE(e_->Settings().Lock.Bio);

  // Each refusal has one cause: here a wrong old PIN with a well-formed new one, next the right
  // old PIN with a new one that is too short.
  EXPECT_EQ(ErrKey("setPIN", R"({"old":"000000","pin":"222222"})"), "err.lock.pin");
  EXPECT_EQ(ErrKey("setPIN", R"({"old":"123456","pin":"12"})"), "err.lock.pinForm");
  // This is the third wrong PIN of the test, after those in `setLock` and `setPIN`. Two more could
  // start the pause, and the right PIN below would then be refused.
  EXPECT_EQ(ErrKey("clearPIN", PinArgs("000000")), "err.lock.pin");
  EXPECT_EQ(Reply("clearPIN", PinArgs(kPin)), "{}");
  EXPECT_FALSE(e_->Settings().Lock.PIN);
}

TEST_F(PrefMethodsTest, HiddenChatsOnTheDesktop) {
  ASSERT_TRUE(e_->SetPIN("", kPin));
  AddContact(kBob, "Bob");
  // The PIN is right, so the refusal comes from the desktop role: `bad` stays false and no wait
  // starts. `hidden` wraps this in a reply, while `setHidden` below fails outright with the same
  // key.
  json::Value out = ReplyValue("hidden", PinArgs(kPin));
  EXPECT_FALSE(Member(out, "ok").as_bool());
  EXPECT_FALSE(Member(out, "bad").as_bool());
  EXPECT_EQ(Member(out, "wait").as_int(), 0);
  EXPECT_EQ(Member(Member(out, "errorCode"), "k").as_string(), "err.core.notPrimary");
  EXPECT_FALSE(Member(out, "error").as_string().empty());
  EXPECT_TRUE(Member(out, "items").is_null());
  const auto before = Records();
  EXPECT_EQ(ErrKey("setHidden", R"({"chat":"00000000000000b0","on":true})"), "err.core.notPrimary");
  EXPECT_EQ(Records(), before);
}

TEST_F(PrefMethodsTest, HiddenChatsOnThePhone) {
  PhoneRole();
  AddContact(kBob, "Bob");
  // The same arguments gave "err.core.notPrimary" on the desktop; with the phone role the next
  // condition shows, that a PIN must exist. Hiding carries no PIN in its arguments, only showing
  // again does.
  EXPECT_EQ(ErrKey("setHidden", R"({"chat":"00000000000000b0","on":true})"), "err.lock.noPin");
  ASSERT_TRUE(e_->SetPIN("", kPin));
  EXPECT_EQ(Reply("setHidden", R"({"chat":"00000000000000b0","on":true})"), "{}");
  EXPECT_TRUE(e_->ChatHidden(kBob));

  json::Value out = ReplyValue("hidden", PinArgs(kPin));
  EXPECT_TRUE(Member(out, "ok").as_bool());
  json::Value items = Member(out, "items");
  ASSERT_TRUE(items.is_array());
  ASSERT_EQ(items.as_array().size(), 1u);
  // The id written out in the arguments above is kBob's.
  EXPECT_EQ(Member(items.as_array()[0], "id").as_string(), kBob);
  EXPECT_EQ(Member(items.as_array()[0], "kind").as_string(), "contact");
  json::Value wrong = ReplyValue("hidden", PinArgs("000000"));
  EXPECT_TRUE(Member(wrong, "bad").as_bool());
  EXPECT_TRUE(Member(wrong, "items").is_null());

  // Showing it again tests the PIN first; a wrong one leaves it hidden.
  json::Value refused = ReplyValue("setHidden", R"({"chat":"00000000000000b0","on":false,"pin":"000000"})");
  // A wrong PIN here is a reply with `bad` set, not a failed call, so ErrKey would not fit.
  EXPECT_TRUE(Member(refused, "bad").as_bool());
  EXPECT_TRUE(e_->ChatHidden(kBob));
  EXPECT_EQ(Reply("setHidden", R"({"chat":"00000000000000b0","on":false,"pin":"123456"})"), "{}");
  EXPECT_FALSE(e_->ChatHidden(kBob));
}

TEST_F(PrefMethodsTest, BackupCodesAreFreshAndWellFormed) {
  const std::string a = Member(ReplyValue("backupCode", "{}"), "code").as_string();
  const std::string b = Member(ReplyValue("backupCode", "{}"), "code").as_string();
  EXPECT_NE(a, b);
  // One group of five digits, then five more each led by a space: 30 digits in 35 characters.
  // regex_match takes the whole string, so nothing may surround them.
  const std::regex form("[0-9]{5}( [0-9]{5}){5}");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
}

TEST_F(PrefMethodsTest, BackupChecksThenRefusesTheDesktop) {
  // A member without braces, so that rows can add a `kind` to it or leave it out.
  const std::string good = R"("secret":"a password of mine")";
  struct Row {
    std::string args;
    const char* key;
  } rows[] = {
      {"{}", "err.web.badArgs"},
      {"[]", "err.web.badArgs"},
      {R"({"kind":2})", "err.web.badArgs"},
      {R"({"secret":null,"kind":2})", "err.web.badArgs"},
      {"{" + good + "}", "err.web.badArgs"},
      {"{" + good + R"(,"kind":"2"})", "err.web.badArgs"},
      {"{" + good + R"(,"kind":256})", "err.web.badArgs"},
      {"{" + good + R"(,"kind":-1})", "err.web.badArgs"},
      {R"({"secret":"elevenchars","kind":2})", "err.core.backupSecret"},
      {R"({"secret":"12345","kind":1})", "err.core.backupSecret"},
      {"{" + good + R"(,"kind":2})", "err.core.notPrimary"},
  };
  const auto before = Records();
  // Every row runs on the desktop, yet only the last gets "err.core.notPrimary": arguments are
  // checked first, then the secret, then the role. A new row with a bad secret needs a valid
  // `kind`, or it stops at "err.web.badArgs".
  for (const Row& r : rows) EXPECT_EQ(ErrKey("backup", r.args), r.key) << r.args;
  EXPECT_EQ(Records(), before);
}

TEST_F(PrefMethodsTest, BackupOnThePhoneGivesTheFile) {
  PhoneRole();
  AddContact(kBob, "Bob");
  ASSERT_TRUE(e_->SetPIN("", kPin));
  // This call and the next differ only in the PIN, so the refusal is due to it alone.
  EXPECT_EQ(ErrKey("backup", R"({"secret":"a password of mine","kind":2,"pin":"000000"})"), "err.lock.pin");
  json::Value file = ReplyValue("backup", R"({"secret":"a password of mine","kind":2,"pin":"123456"})");
  ASSERT_TRUE(file.is_string());
  // The file travels as Base64 inside a JSON string. Only a lower bound on the decoded size is
  // checked, not the content.
  Result<Bytes> bytes = Unbase64(file.as_string());
  ASSERT_TRUE(bytes);
  EXPECT_GT(bytes->size(), 100u);
}

}  // namespace
}  // namespace zelvo::webhost

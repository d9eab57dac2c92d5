// Preferences, the PIN methods and backups. A PIN test never fails the call
// for a wrong or paused PIN: the page reads the PIN reply (method_kit.h).
// The dispatcher serialises the PIN methods and keeps the lock record in
// step around them.
#include "webhost/pref_methods.h"

#include <optional>
#include <string>

#include "engine/engine.h"
#include "i18n/err.h"
#include "store/backup.h"
#include "store/byte_stream.h"
#include "webhost/args.h"
#include "webhost/home_items.h"
#include "webhost/method_kit.h"

namespace zelvo::webhost {
namespace {

using json::F;
using json::RawJson;

struct OnArg {
  bool on = false;
  static constexpr auto JsonFields() { return std::tuple{F("on", &OnArg::on)}; }
};
struct EnterArg {
  int64_t v = 0;
  static constexpr auto JsonFields() { return std::tuple{F("v", &EnterArg::v)}; }
};
struct PinArg {
  std::string pin;
  static constexpr auto JsonFields() { return std::tuple{F("pin", &PinArg::pin)}; }
};
struct NewPinArgs {
  std::string old;
  std::string pin;
  static constexpr auto JsonFields() { return std::tuple{F("old", &NewPinArgs::old), F("pin", &NewPinArgs::pin)}; }
};
// The order here is not that of the engine's SetLock, which takes bio before after; a bool and an
// integer convert into each other, so a mix-up could compile unnoticed.
struct LockArgs {
  std::string pin;
  bool on = false;
  int64_t after = 0;
  bool bio = false;
  static constexpr auto JsonFields() {
    return std::tuple{F("pin", &LockArgs::pin), F("on", &LockArgs::on), F("after", &LockArgs::after),
                      F("bio", &LockArgs::bio)};
  }
};
struct DuressArgs {
  std::string pin;
  std::string duress;
  static constexpr auto JsonFields() { return std::tuple{F("pin", &DuressArgs::pin), F("duress", &DuressArgs::duress)}; }
};
// The pin is read only when on is false, that is, when a hidden chat is to be shown again; see
// setHidden.
struct HiddenArgs {
  std::string chat;
  bool on = false;
  std::string pin;
  static constexpr auto JsonFields() {
    return std::tuple{F("chat", &HiddenArgs::chat), F("on", &HiddenArgs::on), F("pin", &HiddenArgs::pin)};
  }
};
// Strict: the secret and its kind are required.
struct BackupArgs {
  // Optional, so that a member the page left out can be told from one it sent, such as a kind of
  // 0, which is valid. The pin has no such test and goes to the engine as it is.
  std::optional<std::string> secret;
  std::optional<int64_t> kind;
  std::string pin;
  static constexpr auto JsonFields() {
    return std::tuple{F("secret", &BackupArgs::secret), F("kind", &BackupArgs::kind), F("pin", &BackupArgs::pin)};
  }
};

// The settings as the pages read them; whether a duress PIN is set is not
// sent.
struct LockReply {
  bool PIN = false;
  bool On = false;
  bool Bio = false;
  int64_t After = 0;
  static constexpr auto JsonFields() {
    return std::tuple{F("PIN", &LockReply::PIN), F("On", &LockReply::On), F("Bio", &LockReply::Bio),
                      F("After", &LockReply::After)};
  }
};
// Listed field by field instead of encoding engine::Settings itself, so a setting added to the
// engine reaches the pages only once it is added here and in prefs. The capitalised names are the
// JSON keys.
struct SettingsReply {
  int64_t DefaultTimer = 0;
  bool ForceRelay = false;
  bool Incognito = false;
  bool Preview = false;
  int64_t EnterSend = 0;
  LockReply Lock;
  bool ReadReceipts = false;
  static constexpr auto JsonFields() {
    return std::tuple{F("DefaultTimer", &SettingsReply::DefaultTimer), F("ForceRelay", &SettingsReply::ForceRelay),
                      F("Incognito", &SettingsReply::Incognito),       F("Preview", &SettingsReply::Preview),
                      F("EnterSend", &SettingsReply::EnterSend),       F("Lock", &SettingsReply::Lock),
                      F("ReadReceipts", &SettingsReply::ReadReceipts)};
  }
};
struct CodeReply {
  std::string code;
  static constexpr auto JsonFields() { return std::tuple{F("code", &CodeReply::code)}; }
};

Result<RawJson> prefs(Sess& s, const RawJson&) {
  const engine::Settings set = s.e->Settings();
  return replyOf(SettingsReply{
      .DefaultTimer = set.DefaultTimer,
      .ForceRelay = set.ForceRelay,
      .Incognito = set.Incognito,
      .Preview = set.Preview,
      .EnterSend = set.EnterSend,
      .Lock = {.PIN = set.Lock.PIN, .On = set.Lock.On, .Bio = set.Lock.Bio, .After = set.Lock.After},
      .ReadReceipts = set.ReadReceipts,
  });
}

// The preferences that are one switch each.
Method onSwitch(Status (engine::Engine::*op)(bool)) {
  // The member pointer is captured by value, so the method outlives this call, and one body serves
  // the four switches registered below.
  return [op](Sess& s, const RawJson& a) -> Result<RawJson> { return doneOr((s.e->*op)(args<OnArg>(a).on)); };
}

// The engine returns the outcome together with the wait, and pinOut puts both in the reply. A
// wrong PIN is therefore a successful call with ok false; only the duress error leaves as an
// error.
Result<RawJson> checkPIN(Sess& s, const RawJson& a) {
  const engine::PinCheck check = s.e->CheckPIN(args<PinArg>(a).pin);
  return pinOut(check.wait, check.status);
}

Result<RawJson> setLock(Sess& s, const RawJson& a) {
  const LockArgs in = args<LockArgs>(a);
  // Refused before the engine sees any of the settings, so nothing is half applied. A session
  // without the bio callback counts as unable. With bio false the test is skipped, so the
  // biometric unlock can be turned off even where it cannot be used.
  if (in.bio && !(s.bio && s.bio())) return Fail(i18n::E("err.web.noBio"));
  return doneOr(s.e->SetLock(in.pin, in.on, in.bio, in.after));
}

// Hiding a chat asks for no PIN here, showing it again does. A failed check returns before
// SetHidden, so the chat stays hidden. The page can meet two reply shapes: the PIN reply after a
// failed check, and {} once the change is made, even when a PIN was tested.
Result<RawJson> setHidden(Sess& s, const RawJson& a) {
  const HiddenArgs in = args<HiddenArgs>(a);
  if (!in.on) {
    const engine::PinCheck check = s.e->CheckPIN(in.pin);
    if (!check.status) return pinOut(check.wait, check.status);
  }
  return doneOr(s.e->SetHidden(in.chat, in.on));
}

Result<RawJson> hidden(Sess& s, const RawJson& a) {
  engine::HiddenList found = s.e->HiddenChats(args<PinArg>(a).pin);
  // The items are encoded whatever the check said, but pinReply adds them only when the status is
  // a success, so a failed check never carries them to the page.
  return pinOut(found.check.wait, found.check.status, "items", json::Encode(homeItems(found.contacts, found.groups)));
}

Result<RawJson> backup(Sess& s, const RawJson& a) {
  Result<BackupArgs> in = need<BackupArgs>(a);
  // The range test has to precede the cast to uint8_t below: a kind of 256 would otherwise wrap to
  // 0 and pass for another kind.
  if (!in || !in->secret || !in->kind || *in->kind < 0 || *in->kind > 255) return Fail(ErrBadArgs());
  store::BytesSink out;
  Status done = s.e->Backup(out, *in->secret, static_cast<uint8_t>(*in->kind), in->pin);
  std::fill(in->secret->begin(), in->secret->end(), '\0');
  if (!done) return Fail(done.error());
  // A value is always handed over here, so a finished backup is base64 text and not the null that
  // bytesReply gives for an absent one.
  return bytesReply(std::move(out.bytes()));
}

}  // namespace

// The keys are the names the pages call. emplace leaves an existing entry alone, so a name that
// another group added earlier would keep its first operation, without an error.
void addPrefMethods(MethodTable& t) {
  t.emplace("prefs", prefs);
  t.emplace("setForceRelay", onSwitch(&engine::Engine::SetForceRelay));
  t.emplace("setPreview", onSwitch(&engine::Engine::SetPreview));
  t.emplace("setIncognito", onSwitch(&engine::Engine::SetIncognito));
  t.emplace("setReadReceipts", onSwitch(&engine::Engine::SetReadReceipts));
  // Takes a number and not a bool, so onSwitch does not fit.
  t.emplace("setEnterSend", [](Sess& s, const RawJson& a) -> Result<RawJson> {
    return doneOr(s.e->SetEnterSend(args<EnterArg>(a).v));
  });
  t.emplace("checkPIN", checkPIN);
  // Like setLock, clearPIN and the duress methods, this answers through doneOr: an error of the
  // engine fails the call, and the page gets no PIN reply with bad and wait.
  t.emplace("setPIN", [](Sess& s, const RawJson& a) -> Result<RawJson> {
    const NewPinArgs in = args<NewPinArgs>(a);
    return doneOr(s.e->SetPIN(in.old, in.pin));
  });
  t.emplace("setLock", setLock);
  t.emplace("clearPIN", [](Sess& s, const RawJson& a) -> Result<RawJson> {
    return doneOr(s.e->ClearPIN(args<PinArg>(a).pin));
  });
  t.emplace("setDuress", [](Sess& s, const RawJson& a) -> Result<RawJson> {
    const DuressArgs in = args<DuressArgs>(a);
    return doneOr(s.e->SetDuress(in.pin, in.duress));
  });
  t.emplace("clearDuress", [](Sess& s, const RawJson& a) -> Result<RawJson> {
    return doneOr(s.e->ClearDuress(args<PinArg>(a).pin));
  });
  t.emplace("setHidden", setHidden);
  t.emplace("hidden", hidden);
  // The code is only handed to the page; nothing here keeps it or ties it to a later "backup"
  // call, which takes whatever secret it is sent.
  t.emplace("backupCode", [](Sess&, const RawJson&) -> Result<RawJson> {
    return replyOf(CodeReply{.code = store::NewBackupCode()});
  });
  t.emplace("backup", backup);
}

}  // namespace zelvo::webhost

// The dispatcher: every page method of the session goes through here, in a
// fixed order of gates (closed, session methods, no engine, the table) and
// with the desktop's PIN rules around the PIN-changing methods.
#include "webhost/dispatch.h"

#include <exception>
#include <set>

#include "core/errors.h"
#include "engine/lock/lock.h"
#include "i18n/err.h"
#include "i18n/render.h"
#include "i18n/tables.h"
#include "webhost/args.h"
#include "webhost/errors.h"
#include "webhost/guest_state.h"
#include "webhost/method_kit.h"
#include "webhost/method_table.h"

namespace zelvo::webhost {

Result<json::RawJson> sessionMethod(Guest::State& g, std::string_view m, const json::RawJson& a, bool& handled);
Result<json::RawJson> duress(Guest::State& g);

namespace {

using json::RawJson;

const std::set<std::string_view>& pinSet() {
  static const std::set<std::string_view> names{"checkPIN", "setLock",  "setPIN", "clearPIN", "setDuress",
                                                "clearDuress", "hidden", "setHidden", "backup", "setName"};
  return names;
}

struct LangArgs {
  std::string lang;
  static constexpr auto JsonFields() { return std::tuple{json::F("lang", &LangArgs::lang)}; }
};
struct ThemeArgs {
  std::string theme;
  static constexpr auto JsonFields() { return std::tuple{json::F("theme", &ThemeArgs::theme)}; }
};
struct FrameArgs {
  int64_t frame = 0;
  static constexpr auto JsonFields() { return std::tuple{json::F("frame", &FrameArgs::frame)}; }
};
struct PinArgs {
  std::string pin;
  std::string old;
  std::string duress;
  bool on = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("pin", &PinArgs::pin), json::F("old", &PinArgs::old),
                      json::F("duress", &PinArgs::duress), json::F("on", &PinArgs::on)};
  }
};
// Only whether setHidden hides (a missing "on" hides): showing the hidden
// chats is what proves the PIN.
struct SetHiddenOn {
  bool on = true;
  static constexpr auto JsonFields() { return std::tuple{json::F("on", &SetHiddenOn::on)}; }
};

void setLang(Guest::State& g, const std::string& code) {
  if (code != "ru" && i18n::DefaultTables().Find(code)) {
    g.lang.store(std::make_shared<const std::string>(code));
  } else {
    g.lang.store(nullptr);
  }
}

void setTheme(Guest::State& g, const std::string& theme) {
  if (theme == "light" || theme == "dark") {
    g.theme.store(std::make_shared<const std::string>(theme));
  } else {
    g.theme.store(nullptr);
  }
}

// The desktop's PIN lengths and the lock that cannot be switched off
// without a key chip.
Status deskPINRule(Keeper& k, std::string_view m, const PinArgs& p) {
  if (m == "setPIN" && static_cast<int>(p.pin.size()) < k.MinPIN()) return Fail(pinShortErr(k.MinPIN()));
  if (m == "setLock" && !k.Chip() && !p.on) return Fail(i18n::E("err.web.pinNeeded"));
  if (m == "clearPIN" && !k.Chip()) return Fail(i18n::E("err.web.pinNeeded"));
  if (m == "setDuress") {
    const int n = std::max(k.MinPIN(), 10);
    if (static_cast<int>(p.duress.size()) < n) return Fail(pinShortErr(n));
  }
  return {};
}

// The keepers could not follow a changed lock: the engine's settings go
// back to what they were. Errors are ignored: the record catches up later.
void undoLock(Guest::State& g, engine::Engine& e, std::string_view m, const PinArgs& p,
              const std::optional<engine::LockCfg>& before) {
  std::string_view pin = p.pin;
  if (m == "setPIN") {
    if (!p.old.empty()) {
      (void)e.SetPIN(p.pin, p.old);
    } else {
      (void)e.ClearPIN(p.pin);
    }
    pin = p.old;
  } else if (m == "setLock") {
    if (before) (void)e.SetLock(p.pin, before->On, before->Bio, before->After);
  } else if (m == "setDuress" && before && before->DHash.empty()) {
    // The lock screen reads the duress PIN from the record: a duress PIN
    // the record never got is taken back so the two agree. A replaced or
    // cleared one cannot be put back without its text; the caller is told
    // either way and the record catches up at the next synchronisation.
    (void)e.ClearDuress(p.pin);
  }
  (void)syncKeeper(g.rh, e, pin, false);
}

bool undoable(std::string_view m) {
  return m == "setLock" || m == "setPIN" || m == "setDuress" || m == "clearDuress";
}

// The one table call with the gates that run around it.
Result<RawJson> tableCall(Guest::State& g, std::string_view m, const RawJson& a) {
  Sess s;
  std::shared_ptr<Running> r;
  bool locked = false;
  {
    std::lock_guard lock(g.mu);
    r = g.run;
    locked = g.locked;
    s.scan = g.o.phone;
    s.emit = g.bound(g.gen.load());
  }
  if (!r) return Fail(locked ? ErrLocked() : ErrNotStarted());
  s.e = r->e.get();
  s.h = r->h.get();
  s.f = &g.frames;
  s.clock = &g.clock;
  s.home = &r->home;
  s.lines = &r->lines;
  s.bio = [&g] { return canBio(g); };

  if (m == "transferOffer" || m == "transferReceive") return Fail(core::ErrNotPrimary());
  if (m == "protectSkip") {
    if (!g.o.keeper) return Fail(i18n::E("err.rpc.noMethod", "method", std::string(m)));
    if (Status st = setNoPin(g); !st) return Fail(st.error());
    return emptyReply();
  }
  const MethodTable& table = methodTable();
  auto it = table.find(m);
  if (it == table.end()) return Fail(i18n::E("err.rpc.noMethod", "method", std::string(m)));

  const bool pin_method = pinSet().contains(m);
  std::unique_lock<std::mutex> pin_lock;
  if (g.o.keeper && pin_method) pin_lock = std::unique_lock(g.pinMu);
  const PinArgs p = args<PinArgs>(a);
  std::optional<engine::LockCfg> before;
  if (g.o.keeper) {
    if (Status st = deskPINRule(*g.o.keeper, m, p); !st) return Fail(st.error());
    // Only a change that may be undone needs the settings before it; other
    // calls leave the engine lock alone here, so reads kept across calls
    // (the home reply) stay current.
    if (undoable(m)) before = s.e->LockCopy();
    if (m == "setLock") {
      std::lock_guard rec_lock(g.rh.mu);
      g.rh.bioFailed = false;
    }
  }

  Result<RawJson> out = it->second(s, a);
  if (!out && out.error().Is(engine::ErrDuress())) {
    if (pin_lock.owns_lock()) pin_lock.unlock();
    return duress(g);
  }
  if (pin_method) {
    const bool proved = !p.pin.empty() && pinOKOf(m, a, out);
    Status synced = syncKeeper(g.rh, *s.e, m == "setName" ? "" : p.pin, proved);
    if (!synced && out && g.o.keeper && undoable(m)) {
      undoLock(g, *s.e, m, p, before);
      return Fail(i18n::WithCause(i18n::E("err.web.seal"), synced.error()));
    }
  }
  if (out && g.o.keeper && (m == "clearPIN" || (m == "setLock" && !p.on))) (void)setNoPin(g);
  return out;
}

}  // namespace

namespace {

// Worded as err.web.pinShortN with its n, compared as err.web.pinShort.
class PinShort final : public ErrorNode, public i18n::Coder {
 public:
  explicit PinShort(int n) : text_(i18n::T("err.web.pinShortN", "n", std::to_string(n))) {}
  std::string Message() const override { return i18n::Render("ru", text_); }
  i18n::Text CodeText() const override { return text_; }
  bool Matches(const ErrorNode& target) const override {
    static const Error kShort = i18n::E("err.web.pinShort");
    return &target == &kShort.node() || kShort.node().Matches(target);
  }

 private:
  i18n::Text text_;
};

}  // namespace

Error pinShortErr(int n) { return Error(std::make_shared<const PinShort>(n)); }

bool pinOKOf(std::string_view m, const RawJson& a, const Result<RawJson>& out) {
  if (!out) return false;
  static const std::set<std::string_view> proving{"hidden", "setPIN", "setLock", "checkPIN",
                                                  "clearPIN", "setDuress", "clearDuress", "setHidden"};
  if (!proving.contains(m)) return false;
  if (m == "setHidden" && args<SetHiddenOn>(a).on) return false;
  Result<json::Value> doc = json::Parse(out->text);
  if (!doc || !doc->is_object()) return true;
  for (const json::Member& member : doc->as_object()) {
    if (member.name == "ok") return member.value.is_bool() && member.value.as_bool();
  }
  return true;
}

Result<RawJson> crashGuard(std::string_view m, const std::function<Result<RawJson>()>& run) {
  std::string detail;
  try {
    return run();
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
    detail = "unknown fault";
  }
  return Fail(i18n::E("err.rpc.crash", "method", std::string(m), "detail", detail));
}

Result<RawJson> dispatch(Guest::State& g, std::string_view m, const RawJson& a) {
  return crashGuard(m, [&]() -> Result<RawJson> {
    {
      std::lock_guard lock(g.mu);
      if (g.dead && m != "apiCancel") return Fail(ErrClosed());
    }
    if (m == "setLang") {
      setLang(g, args<LangArgs>(a).lang);
      return emptyReply();
    }
    if (m == "setTheme") {
      setTheme(g, args<ThemeArgs>(a).theme);
      return emptyReply();
    }
    if (m == "apiCancel") {
      g.frames.cancel(args<FrameArgs>(a).frame);
      return emptyReply();
    }
    // The desktop holds no account move: its controls have nothing to do.
    if (m == "transferHeld" || m == "transferCancel" || m == "transferConfirm" || m == "transferRestart") {
      return emptyReply();
    }
    bool handled = false;
    Result<RawJson> session = sessionMethod(g, m, a, handled);
    if (handled) return session;
    return tableCall(g, m, a);
  });
}

std::string langNow(Guest::State& g) {
  auto l = g.lang.load();
  return l ? *l : std::string("ru");
}

std::string themeNow(Guest::State& g) {
  auto t = g.theme.load();
  return t ? *t : std::string();
}

}  // namespace zelvo::webhost

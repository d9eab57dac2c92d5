#include "core/devices/sealto.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "core/account/seal.h"
#include "core/devices/devhandshake.h"
#include "core/devices/devslots.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"

namespace zelvo::core {

namespace {

// What opening or reusing a session changed, put back when the seal fails.
struct Undo {
  Contact* c = nullptr;
  DevID d;
  bool made = false;             // a new session was made
  std::optional<DevSess> kept;   // the device's record before it, if any
  std::optional<int64_t> out_at;  // OutAt before the intro was attached again

  void operator()() const {
    if (made) {
      if (Ratchet* r = Session(*c, d)) r->Wipe();
      setSession(*c, d, std::nullopt);
      if (kept) {
        c->Sess[d] = *kept;
      } else {
        c->Sess.erase(d);
      }
    } else if (out_at) {
      if (DevSess* s = findSess(*c, d)) s->OutAt = *out_at;
    }
  }
};

struct Opening {
  Ratchet* r = nullptr;
  std::optional<DevIntro> intro;  // to attach to this message
  Undo undo;
};

// The session to seal on for device `d` of `c`: the one there is (with its
// unanswered intro again once an hour), else a new one from a new intro.
Result<Opening> devSession(Account& a, Contact& c, DevID d, UnixMillis now) {
  if (Ratchet* r = Session(c, d)) {  // 1, 2
    Opening out{r, std::nullopt, Undo{&c, d}};
    DevSess* s = findSess(c, d);
    if (s && s->Out && r->CKr.empty() && now.Since(UnixMillis(s->OutAt)) >= kIntroAgainMs) {
      out.undo.out_at = s->OutAt;
      s->OutAt = now.count();
      out.intro = *s->Out;
    }
    return out;
  }
  const Device* target = Find(c.Devs, d);  // 3
  if (!target || c.Pending() || (IsOwn(a, c) && d == a.DevID) || phoneToPhone(a, c, d)) {
    return Fail(ErrNoDevice());
  }
  const Bundle mine = IDBundle(a);
  DevIntro n;  // 4
  n.From = a.DevID;
  n.To = d;
  n.At = now.count();
  n.ID = idPrint(mine.Sign);
  Result<DevxKeys> keys = devxInit(*a.Me, n, mine, *target, c.Peer);  // 5
  if (!keys) return Fail(ErrNoDevice());
  Result<Ratchet> r = devxSender(*keys, target->DH);  // 6
  if (!r) return Fail(r.error());

  Undo undo{&c, d, true};  // 7
  if (const DevSess* s = findSess(c, d)) undo.kept = *s;
  setSession(c, d, std::move(*r));  // 8
  DevSess& s = dsess(c, d);
  s.EK = hexs(n.EK);
  s.Out = n;
  s.MyAt = n.At;
  s.OutAt = n.At;
  return Opening{Session(c, d), std::move(n), std::move(undo)};
}

bool ownKind(std::string_view kind) { return kind == "sync" || kind == "devices" || kind == "box"; }

}  // namespace

bool phoneToPhone(const Account& a, const Contact& c, DevID d) { return a.Primary() && d.v == 0 && !IsOwn(a, c); }

Result<Bytes> SealTo(Account& a, Contact& c, DevID d, UnixMillis now, const Body& body) {
  if (!a.Me) std::abort();  // an account record always holds its identity
  const bool own = IsOwn(a, c);
  if ((d.v != 0 || own || !a.Primary()) && HandshakeKind(body.T)) return Fail(ErrBody());  // 1
  if (own ? !ownKind(body.T) : body.T == "sync") return Fail(ErrBody());                   // 2
  Result<Opening> s = devSession(a, c, d, now);                                            // 3
  if (!s) return Fail(s.error());
  Result<Bytes> env = sealOn(a, c, d, s->r, nullptr, nullptr, s->intro ? &*s->intro : nullptr, body);  // 4
  if (!env) s->undo();  // 5
  return env;
}

}  // namespace zelvo::core

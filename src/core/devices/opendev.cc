/*
 * Turns an inner record with a device intro into an opened body and, where needed, a new session.
 * openDev finds the sender by its key, settles repeats and stale intros first, and only then runs
 * the ML-KEM handshake. New session state is built on a copy of the contact, which finish writes
 * back once openBody has taken the body. devAttribute serves the case where byDevDH finds nobody
 * and works on a throwaway ratchet.
 */
#include "core/devices/opendev.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "core/account/seal.h"
#include "core/devices/devhandshake.h"
#include "core/devices/devroute.h"
#include "core/devices/devslots.h"
#include "core/devices/owndevices.h"
#include "core/devices/sealto.h"
#include "core/errors.h"

namespace zelvo::core {

namespace {

// Both bounds belong to the window: an intro exactly kIntroMaxAgeMs old or exactly kIntroSkewMs
// ahead is still accepted.
bool outsideWindow(int64_t at, UnixMillis now) {
  return UnixMillis(at) < now.Minus(kIntroMaxAgeMs) || UnixMillis(at) > now.Plus(kIntroSkewMs);
}

// Applies the opened body to the working copy `c` of `stored` and keeps
// the copy only when the body is taken.
Opened finish(Account& a, const OpenSteps& steps, const std::shared_ptr<Contact>& stored, Contact c, DevID f,
              UnixMillis now, Body b) {
  c.From = f;
  Result<Body> applied = openBody(a, steps, c, f, now, std::move(b));
  // On a refusal the copy is dropped and the stored contact keeps its ratchets. On success the
  // assignment goes into the shared object, so other holders of the pointer see the new state.
  if (!applied) return Opened::Refused(applied.error(), stored);
  *stored = std::move(c);
  return Opened{stored, std::move(*applied), std::nullopt};
}

// Whether this device's own intro wins against the peer's `n` (key
// `sender`, hashed EK `e`).
bool mineWins(const Account& a, const Ratchet* r, const DevSess* s, const DevIntro& n, const std::string& e,
              ByteView sender) {
  if (!r || !s) return false;
  // An intro that lost once loses again without comparing times, so its repeats reach the kept
  // LostR.
  if (s->Lost == e) return true;
  // forgetIntros sets MyAt to 0, so a device with no intro of its own yields to the peer's.
  if (s->MyAt < 1) return false;
  return devxMineWins(UnixMillis(s->MyAt), UnixMillis(n.At), a.Me->Bundle().DH, sender);
}

}  // namespace

Opened openDev(Account& a, const OpenSteps& steps, UnixMillis now, const Inner& in) {
  if (!a.Me) std::abort();  // an account record always holds its identity
  if (!in.Dev || !in.Dev->wellFormed() || in.Dev->To != a.DevID) return Opened::Refused(ErrDecrypt());  // 1
  const DevIntro& n = *in.Dev;
  std::optional<Sender> from = byDevDH(a, in.From);  // 2
  if (!from) return Opened::Refused(NewUnknownDeviceError(in.From, devAttribute(a, now, in)));
  const std::shared_ptr<Contact> stored = from->contact;
  const DevID f = from->device;
  if (f != n.From || stored->Pending() || phoneToPhone(a, *stored, f)) return Opened::Refused(ErrDecrypt());  // 3

  const std::string e = hexs(n.EK);  // 4
  // This test comes before the time window because devSession attaches an unanswered intro again
  // with its first time; such a repeat still opens on its session after the window has passed.
  if (const DevSess* s = findSess(*stored, f); s && Session(*stored, f) && s->EK == e) {  // 5
    Contact c = *stored;
    Result<Body> body = decryptBody(*Session(c, f), in);
    if (!body) return Opened::Refused(body.error());
    return finish(a, steps, stored, std::move(c), f, now, std::move(*body));
  }
  pruneLost(*stored, f, now);  // 6: kept even when the intro is refused
  if (outsideWindow(n.At, now)) return Opened::Refused(ErrDevStale());  // 7
  const DevSess* s = findSess(*stored, f);
  // A new intro must be later than the last one taken: with 1000 on record, 1000 is refused and
  // 1001 goes on. The losing intro on record is exempt because step 10 settles its repeats.
  if (s && s->Lost != e && s->At >= n.At) return Opened::Refused(ErrDevStale());  // 8
  const bool mine = mineWins(a, Session(*stored, f), s, n, e, in.From);  // 9

  // mine is true only when a record exists, so s is not null here.
  if (mine && s->Lost == e) {  // 10
    if (!s->LostR) return Opened::Refused(ErrDevStale());
    Contact c = *stored;
    Result<Body> body = decryptBody(*findSess(c, f)->LostR, in);
    if (!body) return Opened::Refused(body.error());
    return finish(a, steps, stored, std::move(c), f, now, std::move(*body));
  }

  std::optional<mlkeminc::DecapsKey> kem = devKEMKey(a);  // 11
  if (!kem) return Opened::Refused(ErrDecrypt());
  Result<DevxKeys> keys = devxResp(*a.Me, *kem, in.From, n, stored->Peer, IDBundle(a));
  if (!keys) return Opened::Refused(ErrDecrypt());
  Result<Ratchet> r2 = devxReceiver(*keys, *a.Me);
  if (!r2) return Opened::Refused(ErrDecrypt());
  Result<Body> body = decryptBody(*r2, in);
  if (!body) {
    r2->Wipe();
    return Opened::Refused(ErrDecrypt());
  }

  Contact c = *stored;  // 12
  // Device 0 gets a record here too: its ratchet stays in c.R, but its intro bookkeeping lives in
  // c.Sess.
  DevSess& cs = dsess(c, f);
  // A record holds one replaced session, so the older one is wiped before either branch overwrites
  // or resets it.
  if (cs.LostR) cs.LostR->Wipe();
  if (mine) {
    cs.Lost = e;
    cs.LostR = std::move(*r2);
    cs.LostAt = n.At;
  } else {
    // The old ratchet is given up only after the body has opened on the new one.
    if (Ratchet* old = Session(c, f)) old->Wipe();
    setSession(c, f, std::move(*r2));
    DevSess& t = dsess(c, f);
    t.EK = e;
    t.At = n.At;
    forgetIntros(t);
  }
  return finish(a, steps, stored, std::move(c), f, now, std::move(*body));  // 13
}

bool KnowsDevice(const Account& a, ByteView key) {
  std::optional<Sender> from = byDevDH(a, key);
  if (!from) return false;
  return Session(std::as_const(*from->contact), from->device) != nullptr || ByDH(from->contact->Devs, key) != nullptr;
}

std::string devAttribute(const Account& a, UnixMillis now, const Inner& in) {
  // Needs in.Dev and a.Me to be set; openDev has checked both before it calls.
  const DevIntro& n = *in.Dev;
  if (outsideWindow(n.At, now)) return "";  // 1
  const Contact* candidate = nullptr;  // 2
  auto fits = [&](const Contact& c) {
    return !c.Pending() && !c.Peer.Sign.empty() && idPrint(c.Peer.Sign) == n.ID;
  };
  for (const auto& c : a.Contacts) {
    if (c && fits(*c)) {
      candidate = c.get();
      break;
    }
  }
  if (!candidate && a.Own && fits(*a.Own)) candidate = a.Own.get();
  if (!candidate) return "";
  std::optional<mlkeminc::DecapsKey> kem = devKEMKey(a);  // 3
  if (!kem) return "";
  Result<DevxKeys> keys = devxResp(*a.Me, *kem, in.From, n, candidate->Peer, IDBundle(a));  // 4, 5
  if (!keys) return "";
  Result<Ratchet> trial = devxReceiver(*keys, *a.Me);  // 6
  if (!trial) return "";
  const bool opened = decryptBody(*trial, in).has_value();  // 7
  trial->Wipe();  // 8
  return opened ? candidate->ID : "";  // 9
}

}  // namespace zelvo::core

/*
 * Turns one received envelope into a body applied to its contact. Open hands device, reset and
 * intro records whole to an installed step, and matches the rest to a contact and device by the
 * sender's key. That path decrypts on a copy of the contact, runs the checks between main devices,
 * lets openBody apply the body by kind, and only then moves the copy into the stored record.
 */
#include "core/account/open.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/secret.h"
#include "core/devices/devroute.h"
#include "core/devices/devslots.h"
#include "core/session/envelope.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/account/pqupgrade.h"
#include "core/account/seal.h"
#include "core/account/sync.h"
#include "crypto/mldsa65.h"

namespace zelvo::core {

namespace {

Opened decided(const std::function<Opened(Account&, UnixMillis, const Inner&)>& step, Account& a, UnixMillis now,
               const Inner& n) {
  if (!step) return Opened::Refused(ErrDecrypt());
  return step(a, now, n);
}

// A group contact becomes a direct one only if Asked is set, and takes the peer's timer as it
// stands. A direct contact needs CaccOut, which is used up here, so a repeated body changes no
// timer. Lifted and CaccTimer are cleared first and so describe this body alone.
void applyCacc(Contact& c, const Body& b) {
  c.Lifted = false;
  c.CaccTimer = false;
  if (c.Group) {
    if (!c.Asked) return;
    c.Group = false;
    c.Asked = false;
    c.Lifted = true;
    if (b.Timer) {
      if (*b.Timer != c.Timer) c.CaccTimer = true;
      c.Timer = *b.Timer;
    }
    return;
  }
  if (!c.CaccOut) return;
  c.CaccOut = false;
  if (b.Timer) {
    int64_t merged = MergeTimer(c.Timer, *b.Timer);
    if (merged != c.Timer) c.CaccTimer = true;
    c.Timer = merged;
  }
}

// Only the first hello may touch the timer, since HelloIn is set at the end. With an own timer of
// 3600, a hello carrying 600 gives 600, and one with level 0 and no timer gives 0.
void applyHello(Contact& c, const Body& b) {
  c.HelloMerged = false;
  if (std::string name = cleanName(b.Name); !name.empty() && c.Name.empty()) c.Name = std::move(name);
  c.Web = b.Web;
  if (b.Timer && !c.HelloIn) {
    c.Timer = MergeTimer(c.Timer, *b.Timer);
    c.HelloMerged = true;
  } else if (b.Lv == 0 && !c.HelloIn && c.Timer != 0) {
    c.Timer = 0;
    c.HelloMerged = true;
  }
  c.HelloIn = true;
}

}  // namespace

// The shorter nonzero timer wins: (0, 60) gives 60, (300, 0) gives 300 and (300, 60) gives 60.
int64_t MergeTimer(int64_t mine, int64_t theirs) {
  if (mine == 0) return theirs;
  if (theirs == 0 || theirs >= mine) return mine;
  return theirs;
}

Result<Body> openBody(Account& a, const OpenSteps& steps, Contact& c, DevID d, UnixMillis now, Body b) {
  // The sender's time is capped at `now`, so a peer clock running ahead cannot push PeerAt into
  // the future; the outer max keeps it from going back.
  c.PeerAt = std::max(c.PeerAt, std::min(b.At, now.count()));  // notePeerAt
  if (b.Lv > c.PeerLv) {                                // notePeerLv
    c.PeerLv = b.Lv;
  } else if (b.Lv == 0 && c.PeerLv == 0) {
    c.PeerLv = 1;
  }
  bool own = IsOwn(a, c);
  // This stands before the own-device and group branches so that neither step is handed a
  // handshake body.
  if ((d.v != 0 || own || !a.Primary()) && HandshakeKind(b.T)) return Fail(ErrDecrypt());
  if (own) {
    if (!steps.openOwn) return Fail(ErrDecrypt());
    return steps.openOwn(a, c, d, now, std::move(b));
  }
  if (b.T == "sync") return Fail(ErrDecrypt());
  if (!b.G.empty()) {
    if (!steps.openGroup) return Fail(ErrDecrypt());
    return steps.openGroup(a, c, d, now, std::move(b));
  }
  if (c.Group && !groupOnlyOK(b)) return Fail(ErrGroupOnly());

  if (b.T == "box") {
    if (d.v == 0) {
      c.Box = b.Box->Addr;
    } else {
      c.Sess[d].Box = b.Box->Addr;
    }
  } else if (b.T == "cacc") {
    applyCacc(c, b);
  } else if (b.T == "hello") {
    applyHello(c, b);
  } else if (b.T == "reset") {
    return Fail(ErrDecrypt());  // valid only inside a reset envelope
  } else if (b.T == "timer") {
    c.Timer = *b.Timer;
  } else if (b.T == "sigkey") {
    if (!steps.takeSigKey) return Fail(ErrSigKey());
    if (Status s = steps.takeSigKey(a, c, b); !s) return Fail(s.error());
  } else if (b.T == "devices") {
    if (!steps.takeDevices) return Fail(ErrDevList());
    if (Status s = steps.takeDevices(a, c, *b.Devs); !s) return Fail(s.error());
  }
  return b;
}

Opened Open(Account& a, const OpenSteps& steps, ByteView envelope, UnixMillis now) {
  if (!a.Me) std::abort();  // an account record always holds its identity
  auto payload = OpenEnvelope(*a.Me, envelope);  // 1
  if (!payload) return Opened::Refused(payload.error());
  auto inner = json::Decode<Inner>(AsText(*payload));  // 2
  if (!inner || inner->V != kInnerVersion) return Opened::Refused(ErrDecrypt());
  const Inner& n = *inner;

  if (n.Dev) {  // 3
    if (n.Intro || n.Reset) return Opened::Refused(ErrDecrypt());
    if (!steps.openDev) return Opened::Refused(ErrDecrypt());
    return steps.openDev(a, steps, now, n);
  }
  if (n.Reset) {
    if (n.Intro) return Opened::Refused(ErrDecrypt());
    return decided(steps.openReset, a, now, n);
  }
  if (n.Intro) return decided(steps.openIntro, a, now, n);

  std::optional<Sender> from = byDevDH(a, n.From);  // 4
  if (!from) {
    if (n.Hdr.DH.empty()) return Opened::Refused(ErrUnknownSender());
    return Opened::Refused(NewUnknownDeviceError(n.From, ""));
  }
  const std::shared_ptr<Contact>& stored = from->contact;
  const DevID d = from->device;
  const bool own = IsOwn(a, *stored);

  if (!Session(*stored, d)) {  // 5
    if (a.Primary() && d.v == 0 && !own) return Opened::Refused(ErrUnknownSender());
    return Opened::Refused(NewUnknownDeviceError(n.From, stored->ID));
  }

  // The opening works on a copy of the contact; it replaces the stored one
  // only when the body is taken, so a refused message changes nothing.
  Contact c = *stored;
  auto dec = decryptDev(c, d, n);  // 6
  if (!dec) return Opened::Refused(dec.error());
  Body b = std::move(dec->body);

  c.From = d;  // 7
  if (!dec->lost) answered(c, d);
  pruneLost(c, d, now);

  // A pending contact must pass the hello signature. After that, a key in the body may only repeat
  // the full-size one already held; "sigkey" is exempt because openBody passes it to takeSigKey.
  // Sizes are compared before the bytes.
  if (a.Primary() && d.v == 0 && !own) {  // 8
    if (c.Pending()) {
      Status s = steps.takeHelloSig ? steps.takeHelloSig(c, b) : Status(Fail(ErrDecrypt()));
      if (!s) return Opened::Refused(ErrDecrypt(), stored);
    } else if (b.T != "sigkey" && !b.PQKey.empty() && c.Peer.PQ.size() == crypto::kMldsa65PublicKeySize &&
               !(b.PQKey.size() == c.Peer.PQ.size() && ConstantTimeEqual(b.PQKey, c.Peer.PQ))) {
      return Opened::Refused(ErrDecrypt(), stored);
    }
    if (b.PQAck && !c.SignTr.empty()) {
      // Clearing alone would leave the bytes in memory.
      SecureWipe(c.SignTr);
      c.SignTr.clear();
    }
    notePQ(a, c, n.Hdr, b);
  }

  auto applied = openBody(a, steps, c, d, now, std::move(b));  // 9
  if (!applied) return Opened::Refused(applied.error(), stored);

  // The wipe above reached only the copy's buffer, so the stored one is overwritten before the
  // move replaces it.
  if (!stored->SignTr.empty() && c.SignTr.empty()) SecureWipe(stored->SignTr);
  *stored = std::move(c);
  return Opened{stored, std::move(*applied), std::nullopt};
}

}  // namespace zelvo::core

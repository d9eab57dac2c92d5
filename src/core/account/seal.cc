/*
 * Turns a body into a sealed envelope and turns decrypted bytes back into a checked body. sealOn
 * stamps a copy of the body, checks it, finds the recipient key and route, and only then encrypts,
 * so most refusals come before any session work. The ratchet advances on a copy that replaces the
 * caller's at the very end. On the way in, decryptBody and readBody report a malformed body with
 * the same error as a failed decryption.
 */
#include "core/account/seal.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/secret.h"
#include "core/devices/devroute.h"
#include "core/session/envelope.h"
#include "core/errors.h"
#include "core/account/pqupgrade.h"
#include "core/session/sig.h"
#include "core/account/sync.h"
#include "crypto/hash.h"
#include "crypto/mldsa65.h"

namespace zelvo::core {

namespace {

// The recipient X25519 key of device `d`: the contact's identity key for
// device 0, else that device's key in the contact's list.
const Bytes* recipientKey(const Contact& c, DevID d) {
  // The pointer refers into the contact, so it holds only while the contact and its device list
  // stay in place.
  if (d.v == 0) return &c.Peer.DH;
  if (!c.Devs) return nullptr;
  for (const Device& dev : c.Devs->Devs) {
    if (dev.ID == d) return &dev.DH;
  }
  return nullptr;
}

// A "pqinit" seed made by the upgrade start may go only while it still is
// the pending start of this very session.
bool seedStillPending(DevID d, const Ratchet& r, ByteView seed) {
  // PQID is compared with the SHA-256 of the seed, so a seed from an earlier start no longer
  // matches once another start is pending.
  if (d.v != 0 || !r.HasPQ() || !r.PQWait || r.PQLock) return false;
  auto hash = crypto::Sha256(seed);
  return r.PQID == ByteView(hash);
}

}  // namespace

bool HandshakeKind(std::string_view kind) {
  return kind == "hello" || kind == "reset" || kind == "sigkey" || kind == "pqinit";
}

bool groupOnlyOK(const Body& b) {
  if (!b.G.empty()) return true;
  for (std::string_view k : {"hello", "box", "cacc", "pqinit", "sigkey", "reset", "devices"}) {
    if (b.T == k) return true;
  }
  return false;
}

// The ID comparison also recognises a copy of the own record, which has a different address.
bool IsOwn(const Account& a, const Contact& c) { return a.Own && (a.Own.get() == &c || a.Own->ID == c.ID); }

Result<Bytes> sealOn(Account& a, Contact& c, DevID device, Ratchet* r, const Intro* intro,
                     const Reset* reset, const DevIntro* dev, const Body& body) {
  if (r == nullptr) return Fail(ErrNoDevice());  // 1
  if (!a.Me) std::abort();
  const Identity& me = *a.Me;

  Body b = c.PeerLv < NeedLv(body.T) ? Stub(body).body : body;  // 2
  // This goes on each such body until SignTr is cleared, so a lost message does not lose the
  // signature.
  if (intro == nullptr && device.v == 0 && !c.SignTr.empty()) {  // 3
    b.PQKey = me.Bundle().PQ;
    b.Sig = HybridSign(me, "hello", c.SignTr);
  }
  b.PQAck = c.Peer.PQ.size() == crypto::kMldsa65PublicKeySize && !c.Pending();  // 4
  b.PQ = 1;                                                                     // 5
  if (!IsOwn(a, c) && c.Devs) b.DV = c.Devs->Ver;                               // 6
  const TestSwitches& sw = a.Test;  // 7
  if (sw.AsPreStage5) {
    b.Lv = 0;
    if (b.T == "hello" || b.T == "cacc") b.Timer.reset();
  } else {
    b.Lv = sw.AsLevelForTest != 0 ? sw.AsLevelForTest : kProtocolLevel;
  }
  // Runs after stamping so that the stamps are checked along with the caller's fields.
  if (Status s = b.Validate(); !s) return Fail(s.error());                      // 8
  // Tests the kind after stubbing: a body replaced by its stub is judged by the stub's kind, while
  // one that still needs a higher level is refused.
  if (c.PeerLv < NeedLv(b.T)) return Fail(ErrPeerOld());                        // 9
  if (c.Group && b.G.empty() && !groupOnlyOK(b)) return Fail(ErrGroupOnly());  // 10

  const Bytes* recipient = recipientKey(c, device);  // 11
  if (recipient == nullptr) return Fail(ErrNoDevice());
  std::optional<RouteTo> route = Route(c, device);  // 12
  if (!route) return Fail(ErrNoDevice());

  // Everything below works on a copy of the session; it replaces the
  // caller's only once the envelope exists.
  Ratchet work = *r;
  if (!b.Seed.empty()) {  // 13
    if (!seedStillPending(device, work, b.Seed)) return Fail(ErrStaleSeed());
  } else if (device.v == 0) {
    if (std::optional<Secret> seed = pqSeedFor(a, c, work)) b.Seed = ToBytes(seed->view());
  }

  std::string plain = json::Encode(b);  // 14
  SecureWipe(b.Seed);
  auto enc = work.EncryptInPlace(AsBytes(plain));
  // Wiped before the result is tested, so the plaintext is cleared on failure as well.
  SecureWipe(plain.data(), plain.size());
  if (!enc) return Fail(enc.error());

  Inner n;  // 15
  n.From = ToBytes(me.DHKey().PublicKey());
  if (intro) n.Intro = *intro;
  if (reset) n.Reset = *reset;
  if (dev) n.Dev = *dev;
  n.Hdr = std::move(enc->header);
  n.CT = std::move(enc->ciphertext);
  std::string payload = json::Encode(n);

  Hint h = HintFor(b);  // 16
  auto env = SealEnvelope(AsBytes(payload), *recipient, route->notify, static_cast<HintKind>(h.Kind), h.Ref,
                          UnixSeconds(h.At), h.Quiet);
  if (!env) return Fail(env.error());
  *r = std::move(work);
  return std::move(*env);
}

Result<Bytes> Seal(Account& a, Contact& c, const Body& body) {
  if (IsOwn(a, c) || !a.Primary()) return Fail(ErrUseSealTo());
  // A contact without a session passes a null ratchet, which sealOn answers with ErrNoDevice.
  return sealOn(a, c, DevID{0}, c.R ? &*c.R : nullptr, nullptr, nullptr, nullptr, body);
}

Result<Body> decryptBody(Ratchet& r, const Inner& n) { return readBody(r.DecryptInPlace(n.Hdr, n.CT)); }

Result<Body> readBody(Result<Bytes> plain) {
  if (!plain) return Fail(plain.error());
  // The view below points into this Secret, so it has to outlive the decoding.
  Secret text(std::move(*plain));
  ByteView t = text.view();
  auto body = json::Decode<Body>(std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
  if (!body || !body->Validate()) return Fail(ErrDecrypt());
  return std::move(*body);
}

}  // namespace zelvo::core

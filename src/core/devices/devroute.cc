/*
 * Links contacts with their devices: it picks the addresses and devices to send to, traces a
 * sender's key to its owner and decrypts with that device's session. The Sender from byDevDH names
 * the contact and device that decryptDev takes. Decryption and cleanup share the records in
 * Contact::Sess, where a device may hold both a current ratchet and a replaced one. Nothing here
 * takes a lock.
 */
#include "core/devices/devroute.h"

#include <utility>

#include "core/devices/devslots.h"
#include "core/errors.h"
#include "core/account/seal.h"
#include "core/account/sync.h"
#include "crypto/x25519.h"

namespace zelvo::core {

namespace {

constexpr int64_t kLostKeepMs = 604'800'000;

const Device* deviceWithKey(const Contact& c, ByteView dh) {
  if (!c.Devs) return nullptr;
  for (const Device& d : c.Devs->Devs) {
    if (crypto::SameX25519Key(d.DH, dh)) return &d;
  }
  return nullptr;
}

}  // namespace

UnknownDeviceError::UnknownDeviceError(Bytes from, std::string contact)
    : from_(std::move(from)), contact_(std::move(contact)), cause_(ErrUnknownDevice()) {}

std::string UnknownDeviceError::Message() const { return cause_.Message(); }

Error NewUnknownDeviceError(ByteView from, std::string contact) {
  return Error(std::make_shared<UnknownDeviceError>(ToBytes(from), std::move(contact)));
}

std::optional<RouteTo> Route(const Contact& c, DevID d) {
  // If either address has another size, device 0 falls through and is looked up in the list like
  // the others.
  if (d.v == 0 && c.Box.size() == 32 && c.Notify.size() == 32) return RouteTo{c.Box, c.Notify};
  if (!c.Devs) return std::nullopt;
  for (const Device& dev : c.Devs->Devs) {
    if (dev.ID != d) continue;
    RouteTo r{dev.Box, dev.Notify};
    if (auto s = c.Sess.find(d); s != c.Sess.end() && s->second.Box.size() == 32) r.box = s->second.Box;
    return r;
  }
  return std::nullopt;
}

std::vector<DevID> Targets(const Account& a, const Contact& c) {
  std::vector<DevID> out;
  if (IsOwn(a, c)) {
    if (!c.Devs) return out;
    for (const Device& d : c.Devs->Devs) {
      if (d.ID != a.DevID) out.push_back(d.ID);
    }
    return out;
  }
  // A pending contact's list is ignored here even when present.
  if (!c.Devs || c.Pending()) {
    if (a.Primary()) out.push_back(DevID{0});
    return out;
  }
  for (const Device& d : c.Devs->Devs) out.push_back(d.ID);
  return out;
}

std::optional<Sender> byDevDH(const Account& a, ByteView dh) {
  // Identity keys of all contacts are tried before any device list, so a key listed as one
  // contact's device cannot shadow another contact's identity.
  for (const auto& c : a.Contacts) {
    if (c && crypto::SameX25519Key(c->Peer.DH, dh)) return Sender{c, DevID{0}};
  }
  for (const auto& c : a.Contacts) {
    if (!c) continue;
    if (const Device* d = deviceWithKey(*c, dh); d && d->ID.v != 0) return Sender{c, d->ID};
  }
  // On the main device this match would name the device itself, so it is skipped there.
  if (!a.Primary() && a.Own) {
    if (crypto::SameX25519Key(a.Own->Peer.DH, dh)) return Sender{a.Own, DevID{0}};
  }
  if (a.Own) {
    if (const Device* d = deviceWithKey(*a.Own, dh); d && d->ID.v != 0 && d->ID != a.DevID) {
      return Sender{a.Own, d->ID};
    }
  }
  return std::nullopt;
}

Result<DecryptedDev> decryptDev(Contact& c, DevID d, const Inner& n) {
  DevSess* sess = findSess(c, d);
  Ratchet* r = Session(c, d);
  // Where a failed first try is followed by reading the session or by a try
  // that may keep the contact, the session must survive the failure: it
  // decrypts on its own copy. Otherwise the caller's scratch contact goes on
  // failure and the session decrypts in place.
  const bool must_survive = sess && (sess->LostR || sess->MyAt > 0);
  // Stands as the error when there is no current session to try.
  Result<Body> first = Fail(ErrDecrypt());
  if (r && must_survive) {
    first = readBody(r->Decrypt(n.Hdr, n.CT));
  } else if (r) {
    first = decryptBody(*r, n);
  }
  if (first) return DecryptedDev{std::move(*first), false};
  if (sess && sess->LostR) {
    if (auto body = decryptBody(*sess->LostR, n)) return DecryptedDev{std::move(*body), true};
  }
  // An empty CKr counts as nothing received yet. The message may then belong to a session this
  // device has not learned of, so the error names the sender instead of reporting a plain
  // decryption failure.
  bool nothing_received = !r || r->CKr.empty();
  if (sess && sess->MyAt > 0 && nothing_received) return Fail(NewUnknownDeviceError(n.From, c.ID));
  return Fail(first.error());
}

void pruneLost(Contact& c, DevID d, UnixMillis now) {
  auto it = c.Sess.find(d);
  if (it == c.Sess.end() || !it->second.LostR) return;
  // With now at 1,000,000,000 the limit is 395,200,000: a LostAt of exactly that is kept, one
  // millisecond less is dropped.
  if (UnixMillis(it->second.LostAt) >= now.Minus(kLostKeepMs)) return;
  it->second.LostR->Wipe();
  it->second.LostR.reset();
  it->second.LostAt = 0;
}

void dropSession(Contact& c, DevID d) {
  auto it = c.Sess.find(d);
  if (it == c.Sess.end()) return;
  DevSess& s = it->second;
  // Wiping comes before erase, which destroys the record and leaves s dangling.
  if (s.R) s.R->Wipe();
  if (s.LostR) s.LostR->Wipe();
  s.BoxSec = Secret();
  c.Sess.erase(it);
}

void dropRatchets(Contact& c) {
  if (c.R) c.R->Wipe();
  c.R.reset();
  for (auto& [id, s] : c.Sess) {
    if (s.R) s.R->Wipe();
    s.R.reset();
    // The intro goes too, because an answer to it would need the ratchet just wiped.
    s.Out.reset();
    if (s.LostR) s.LostR->Wipe();
    s.LostR.reset();
    s.LostAt = 0;
  }
}

}  // namespace zelvo::core

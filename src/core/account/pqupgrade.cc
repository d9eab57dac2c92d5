/*
 * Brings a classic session to the post-quantum ratchet and replaces contact keys and mailbox
 * secrets. When sending, pqSeedFor starts this side's half or repeats its pending seed; on
 * receipt, notePQ records the peer's signals and passes a seed on to pqInitRecv. Both directions
 * work on the same ratchet flags and settle who starts through startsUpgrade.
 */
#include "core/account/pqupgrade.h"

#include <algorithm>
#include <utility>

#include "core/devices/devroute.h"
#include "crypto/hash.h"
#include "crypto/random.h"

namespace zelvo::core {

namespace {

// 7 days of 86400 seconds.
constexpr int64_t kOldBoxKeepSeconds = 604800;

}  // namespace

bool startsUpgrade(const Account& a, const Contact& c) {
  Bytes mine = a.Me->Bundle().DH;
  return std::lexicographical_compare(mine.begin(), mine.end(), c.Peer.DH.begin(), c.Peer.DH.end());
}

std::optional<Secret> pqSeedFor(const Account& a, const Contact& c, Ratchet& r) {
  if (r.CKs.empty() || c.PeerPQ <= 0 || r.PQLock) return std::nullopt;
  if (!r.HasPQ()) {
    if (!startsUpgrade(a, c)) return std::nullopt;
    Secret drawn(crypto::Rand(32));  // wiped when it goes out of scope
    if (!r.startFromSeed(drawn.view(), true)) return std::nullopt;
    return Secret(r.PQSeed.view());
  }
  // PQAgain is cleared as the seed is given out, so one arming by notePQ yields one resend.
  if (r.PQWait && r.PQAgain) {
    r.PQAgain = false;
    return Secret(r.PQSeed.view());
  }
  return std::nullopt;
}

std::optional<Secret> pqSeedFor(const Account& a, Contact& c) {
  if (!c.R) return std::nullopt;
  return pqSeedFor(a, c, *c.R);
}

std::optional<Body> PQStart(const Account& a, Contact& c, UnixMillis now) {
  // Without the HasPQ test, pqSeedFor could hand out an armed resend here and disarm it.
  if (!c.R || c.R->HasPQ()) return std::nullopt;
  std::optional<Secret> seed = pqSeedFor(a, c);
  if (!seed) return std::nullopt;
  Body b = NewBody("pqinit", now);
  b.Seed = ToBytes(seed->view());
  return b;
}

void pqInitRecv(const Account& a, Contact& c, ByteView seed) {
  if (!c.R || seed.size() != 32) return;
  Ratchet& r = *c.R;
  if (r.PQLock) return;
  if (r.HasPQ()) {
    // PQID is compared with the seed's SHA-256, so a repeated seed does not restart the session.
    // In a crossed start the lower key's side returns below and the other resets, leaving both on
    // one seed.
    auto id = crypto::Sha256(seed);
    if (r.PQID == ByteView(id)) return;  // a start this session already has
    if (!r.PQWait) return;               // past its start
    if (startsUpgrade(a, c)) return;     // crossed starts: this side's start stands
    r.resetPQ();
  }
  (void)r.startFromSeed(seed, false);  // fails changing nothing; the session stays classic
}

void notePQ(const Account& a, Contact& c, const Header& h, const Body& b) {
  // The level only rises, so a later body with a lower value does not withdraw the capability.
  c.PeerPQ = std::max(c.PeerPQ, b.PQ);
  if (!b.Seed.empty()) pqInitRecv(a, c, b.Seed);
  if (c.R && c.R->PQWait && h.PQ.empty() && b.PQ > 0) c.R->PQAgain = true;
}

std::string_view PQStatus(const Contact& c) {
  if (c.R && c.R->PQLock) return "pq";
  if (c.R && c.R->HasPQ()) return "upgrading";
  return c.PeerPQ <= 0 ? "classic" : "upgrading";
}

void MergeKeys(Account& a, Contact& into, const Contact& from) {
  // Merging a record into itself would wipe the very keys it is about to copy.
  if (&into == &from) return;
  // The old session and transcripts are overwritten before they are replaced.
  if (into.R) into.R->Wipe();
  SecureClear(into.SignTr);
  SecureClear(into.WaitTr);
  SecureClear(into.WaitPQ);

  into.Peer = from.Peer;
  into.Box = from.Box;
  into.Notify = from.Notify;
  into.Host = from.Host;
  into.R = from.R;
  into.PeerPQ = from.PeerPQ;
  into.PeerLv = from.PeerLv;
  into.HelloIn = from.HelloIn;
  into.Web = from.Web;
  into.PeerAt = from.PeerAt;
  into.SigSent = from.SigSent;
  into.SignTr = from.SignTr;
  into.WaitTr = from.WaitTr;
  into.WaitPQ = from.WaitPQ;
  if (from.Pending()) into.Added = from.Added;

  into.Trust = 2;
  into.Direct = false;
  into.ResetAt = 0;
  into.ResetEK.clear();
  into.CodeV2 = false;
  into.QRWait = false;

  std::vector<DevID> old;
  // The IDs are collected first because removing entries while iterating over Sess could
  // invalidate the loop.
  for (const auto& [id, sess] : into.Sess) old.push_back(id);
  for (DevID id : old) dropSession(into, id);
  into.Devs = from.Devs;
  into.Sess = from.Sess;
  into.DevsSent = 0;

  // The ID is copied because removal may destroy `from`. Equal IDs skip it, as it would take
  // `into` off the list too.
  const std::string gone = from.ID;
  if (gone != into.ID) a.Remove(gone);
}

Body RotateBox(Account& a, UnixMillis now) {
  a.Old.push_back(OldBox{a.BoxSecret, ToSeconds(now).Plus(kOldBoxKeepSeconds).count()});
  a.BoxSecret = Secret(crypto::Rand(32));
  Body b = NewBody("box", now);
  // MyBox is read after BoxSecret changes, so the body carries the new address.
  b.Box = BoxRef{a.MyBox()};
  return b;
}

}  // namespace zelvo::core

/*
 * Holds this device's send key and the keys received from peers for one group-call room, and
 * builds the bodies that announce them. A set starts in NewGroupCallKeys; SetPeers then follows
 * the server's list and changes the send key when the membership does, after which KeyBody carries
 * the new key and version. For a peer's key the order is Bind, SetRecv, Recv, because a key is
 * refused until its KID is bound to the member who gives it.
 */
#include "core/groups/gcallkeys.h"

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/groups/gcall.h"
#include "core/ids.h"
#include "crypto/random.h"

namespace zelvo::core {
namespace {

constexpr size_t kSendKeyBytes = 32;

Secret freshKey() {
  Secret k(kSendKeyBytes);
  crypto::Rand(k.span());
  return k;
}

// Drops KIDs outside 1..65,535, the own KID and later repeats; ascending.
std::vector<int64_t> cleanKIDs(const std::vector<int64_t>& kids, int64_t own) {
  // The ordered set sorts and drops repeats in one step, and SetPeers relies on that order for its
  // binary search. With own KID 5, the list 9, 5, 2, 9, 0 becomes 2, 9.
  std::set<int64_t> kept;
  for (int64_t k : kids) {
    if (kidOK(k) && k != own) kept.insert(k);
  }
  return {kept.begin(), kept.end()};
}

std::vector<int64_t> sortedSet(std::vector<int64_t> kids) {
  // std::unique removes only adjacent repeats, so the sort has to come first: 3, 1, 3 becomes 1,
  // 3.
  std::sort(kids.begin(), kids.end());
  kids.erase(std::unique(kids.begin(), kids.end()), kids.end());
  return kids;
}

Body groupBody(std::string kind, std::string_view group, UnixMillis now, GroupCall payload) {
  Body b = NewBody(kind, now);
  b.G = group;
  b.GCall = std::move(payload);
  return b;
}

}  // namespace

Result<GroupCallKeys> NewGroupCallKeys(std::string_view room, int64_t kid, const std::vector<int64_t>& peers) {
  if (!validID(room) || !kidOK(kid)) return Fail(ErrBadCall());
  GroupCallKeys k;
  k.room_ = room;
  k.kid_ = kid;
  k.peers_ = cleanKIDs(peers, kid);
  k.send_ = freshKey();
  k.ver_ = 1;
  return k;
}

bool RekeyNeeded(std::vector<int64_t> old_peers, std::vector<int64_t> new_peers) {
  return sortedSet(std::move(old_peers)) != sortedSet(std::move(new_peers));
}

Secret GroupCallKeys::NewSendKey() {
  send_ = freshKey();  // the old key is wiped as it is replaced
  ++ver_;
  return send_;
}

bool GroupCallKeys::SetPeers(const std::vector<int64_t>& peers) {
  std::vector<int64_t> cleaned = cleanKIDs(peers, kid_);
  std::erase_if(recv_, [&](const auto& entry) {
    return !std::binary_search(cleaned.begin(), cleaned.end(), entry.first);
  });
  // Compared before peers_ is overwritten. Going from peers 2, 3 to 2, 4 drops the entry of 3 and
  // raises the version by one.
  const bool rekey = RekeyNeeded(peers_, cleaned);
  peers_ = std::move(cleaned);
  if (rekey) NewSendKey();
  return rekey;
}

bool GroupCallKeys::Bind(int64_t kid, std::string_view who) {
  if (!kidOK(kid) || kid == kid_ || who.empty()) return false;
  auto it = recv_.find(kid);
  if (it != recv_.end()) return it->second.who == who;
  // The entry starts at version 0 with an empty key, so SetRecv can take any version from 1 up
  // while Recv still reports not found.
  recv_.emplace(kid, recvKey{.who = std::string(who)});
  return true;
}

bool GroupCallKeys::SetRecv(int64_t kid, int64_t ver, ByteView key, std::string_view who) {
  if (key.size() != kSendKeyBytes || ver < 1 || who.empty()) return false;
  auto it = recv_.find(kid);
  // With version 3 stored, 2 and 3 are refused and 4 is taken, so a repeated or late body does not
  // bring back an older key.
  if (it == recv_.end() || it->second.who != who || ver <= it->second.ver) return false;
  it->second.key = Secret(key);  // the old key is wiped as it is replaced
  it->second.ver = ver;
  return true;
}

GroupCallKeys::Received GroupCallKeys::Recv(int64_t kid) const {
  auto it = recv_.find(kid);
  if (it == recv_.end() || it->second.key.empty()) return {};
  return {it->second.key, it->second.ver, true};
}

std::string GroupCallKeys::Who(int64_t kid) const {
  auto it = recv_.find(kid);
  return it == recv_.end() ? std::string() : it->second.who;
}

std::vector<int64_t> GroupCallKeys::Bound() const {
  std::vector<int64_t> kids;
  kids.reserve(recv_.size());
  for (const auto& [kid, _] : recv_) kids.push_back(kid);
  return kids;
}

void GroupCallKeys::Forget(int64_t kid) { recv_.erase(kid); }

void GroupCallKeys::Wipe() {
  recv_.clear();  // each key wipes itself as it goes
  send_.Wipe();
  // With the list emptied, a later SetPeers that names a usable peer KID counts as a change and
  // draws a new send key.
  peers_.clear();
}

Body GroupCallKeys::KeyBody(std::string_view group, UnixMillis now) const {
  return groupBody("gkey", group, now, GroupCall{.Room = room_, .KID = kid_, .Key = ToBytes(send_.view()), .Ver = ver_});
}

Body GroupCallKeys::JoinBody(std::string_view group, std::string_view seat, UnixMillis now) const {
  return groupBody("gjoin", group, now, GroupCall{.Room = room_, .KID = kid_, .Seat = std::string(seat)});
}

Body GroupRing(std::string_view group, std::string_view room, std::string_view kind, UnixMillis now) {
  return groupBody("gcall", group, now,
                   GroupCall{.Room = std::string(room), .Kind = std::string(kind), .Op = "ring"});
}

Body GroupEnd(std::string_view group, std::string_view room, UnixMillis now) {
  return groupBody("gcall", group, now, GroupCall{.Room = std::string(room), .Op = "end"});
}

}  // namespace zelvo::core

// Seat tags: what this device presents to the media server for its KID,
// and which member's join claim matches what the server reports for a KID.
#include <mutex>

#include "core/groups/gcall.h"
#include "core/groups/groupacc.h"
#include "engine/calls/group_call_desk.h"
#include "engine/engine.h"

namespace zelvo::engine {
namespace {

// Below this protocol level a member cannot make version-2 tags.
constexpr int64_t kSeatV2Level = 6;

}  // namespace

std::string GroupCallDesk::SeatTag() {
  std::lock_guard lock(e_.mu_);
  if (!gc_) return "";
  if (gc_->seat.empty()) gc_->seat = core::NewSeat();
  return seatTag(*gc_);
}

std::string GroupCallDesk::NewSeat() {
  std::lock_guard lock(e_.mu_);
  if (!gc_) return "";
  gc_->seat = core::NewSeat();
  return seatTag(*gc_);
}

void GroupCallDesk::Seats(const std::map<int64_t, std::string>& tags) {
  std::lock_guard lock(e_.mu_);
  if (gc_) gc_->tags = tags;
}

std::string GroupCallDesk::seatTag(myCall& c) {
  c.v1 = false;
  if (const core::GroupState* g = GroupByID(e_.acc_, c.G)) {
    for (const auto& peer : core::GroupPeers(e_.acc_, *g).contacts) {
      if (peer->PeerLv < kSeatV2Level) c.v1 = true;
    }
  }
  const Bytes dh = core::myDH(e_.acc_);
  return c.v1 ? core::SeatTag(c.Room, dh) : core::SeatTagV2(c.Room, dh, c.seat);
}

std::shared_ptr<core::Contact> GroupCallDesk::seatOwner(const core::GroupState& s, const myCall& c,
                                                        const activeCall& r, int64_t kid) const {
  if (!c.keys) return nullptr;
  const std::vector<int64_t>& peers = c.keys->Peers();
  if (!std::binary_search(peers.begin(), peers.end(), kid)) return nullptr;
  const std::string* tag = nullptr;
  if (!c.tags.empty()) {
    auto t = c.tags.find(kid);
    if (t == c.tags.end()) return nullptr;
    tag = &t->second;
  }
  auto claims = r.Claims.find(kid);
  if (claims == r.Claims.end()) return nullptr;
  std::shared_ptr<core::Contact> owner;
  int counted = 0;
  for (const auto& [who, seat] : claims->second) {
    std::shared_ptr<core::Contact> contact = e_.acc_.ContactByID(who);
    // A key of another size names no member (and would make no tag).
    if (!contact || contact->Peer.DH.size() != 32 || core::FindMember(&s, contact->Peer.DH) == nullptr) continue;
    if (tag != nullptr && core::ClaimTag(c.Room, contact->Peer.DH, seat) != *tag) continue;
    owner = contact;
    ++counted;
  }
  return counted == 1 ? owner : nullptr;
}

}  // namespace zelvo::engine

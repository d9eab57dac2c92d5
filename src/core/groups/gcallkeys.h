// The media keys of one group-call room on this device. Each participating
// device has a key ID (KID) in the room, encrypts its own frames with a
// 32-byte send key of its own and gives that key, with a version, to every
// other participant in a "gkey" body; per peer KID this set keeps the key
// that the member bound to that KID gave. Also the making of the three
// group-call bodies ("gcall", "gkey", "gjoin").
//
// Held only in memory, never stored. Every key that leaves or enters the set
// is a copy, and every key replaced, dropped or wiped is first overwritten
// with zeros. Not safe for concurrent use: the engine's lock covers it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "core/account/body.h"

namespace zelvo::core {

class GroupCallKeys {
 public:
  GroupCallKeys(GroupCallKeys&&) = default;
  GroupCallKeys& operator=(GroupCallKeys&&) = default;
  GroupCallKeys(const GroupCallKeys&) = delete;
  GroupCallKeys& operator=(const GroupCallKeys&) = delete;

  const std::string& Room() const { return room_; }
  int64_t KID() const { return kid_; }  // this device's key ID, 1..65,535
  int64_t Ver() const { return ver_; }  // version of the current send key
  // A copy of the current 32-byte send key; empty after Wipe.
  Secret Send() const { return send_; }
  // The other participants' KIDs: ascending, no repeats, each 1..65,535,
  // never the own KID.
  const std::vector<int64_t>& Peers() const { return peers_; }

  // Replaces the send key with 32 fresh random bytes and raises Ver by one;
  // returns a copy of the new key.
  Secret NewSendKey();

  // Takes the server's list of peer KIDs, cleaned: drops the binding and key
  // of every KID no longer in it, and makes a new send key exactly when the
  // set of peers changed (returns true then); a mere reordering does not.
  bool SetPeers(const std::vector<int64_t>& peers);

  // Binds `kid` to the member `who`. False for a KID outside 1..65,535, the
  // own KID or an empty contact; a KID already bound keeps its first binding
  // and the result says whether that is `who`.
  bool Bind(int64_t kid, std::string_view who);

  // Stores the key that `who` gave for `kid`: only a 32-byte key of a
  // version at least 1 and above the stored one, for a KID bound to `who`.
  // Returns whether it was stored.
  bool SetRecv(int64_t kid, int64_t ver, ByteView key, std::string_view who);

  struct Received {
    Secret Key;  // a copy
    int64_t Ver = 0;
    bool Found = false;
  };
  // The key and version stored for `kid`; not found while it is unbound or
  // has no key.
  Received Recv(int64_t kid) const;

  // The member bound to `kid`, or empty.
  std::string Who(int64_t kid) const;

  // The bound KIDs, ascending.
  std::vector<int64_t> Bound() const;

  // Drops the binding and key of `kid`; an unbound KID is ignored.
  void Forget(int64_t kid);

  // Destroys every key of the set and empties Peers; Room, KID and Ver stay.
  void Wipe();

  // A "gkey" body to group `group` at `now` with the room, KID, Ver and a
  // copy of the current send key.
  Body KeyBody(std::string_view group, UnixMillis now) const;

  // A "gjoin" body to group `group` at `now` claiming the KID with `seat`
  // (empty for a version-1 claim).
  Body JoinBody(std::string_view group, std::string_view seat, UnixMillis now) const;

 private:
  friend Result<GroupCallKeys> NewGroupCallKeys(std::string_view room, int64_t kid,
                                                const std::vector<int64_t>& peers);
  GroupCallKeys() = default;

  struct recvKey {
    int64_t ver = 0;  // 0 while no key
    Secret key;
    std::string who;
  };

  std::string room_;
  int64_t kid_ = 0;
  int64_t ver_ = 0;
  Secret send_;
  std::vector<int64_t> peers_;
  std::map<int64_t, recvKey> recv_;  // exactly the bound KIDs
};

// A new key set for `room` with the own `kid` and the cleaned `peers`, with a
// first random send key at Ver 1. err.core.badCall when the room is not 32
// hex digits or the KID is outside 1..65,535.
Result<GroupCallKeys> NewGroupCallKeys(std::string_view room, int64_t kid, const std::vector<int64_t>& peers);

// True when the two KID lists differ as sets.
bool RekeyNeeded(std::vector<int64_t> old_peers, std::vector<int64_t> new_peers);

// A "gcall" body to group `group` at `now` that rings `room` for a call of
// `kind`, and one that ends the call in `room`.
Body GroupRing(std::string_view group, std::string_view room, std::string_view kind, UnixMillis now);
Body GroupEnd(std::string_view group, std::string_view room, UnixMillis now);

}  // namespace zelvo::core

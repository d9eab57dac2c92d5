// What the calls hub needs of the messaging engine, and nothing more: the
// hub reaches the engine only through this interface, so that its time
// rules can be driven on a hand-moved clock and so that the engine's own
// headers stay out of the hub. engine_adapter.h implements it over the real
// engine.
//
// Every operation may be called from any thread. While the hub holds its
// call mutex it calls only Linked and InGroupCall; everything else runs
// with no hub lock held (the group mutex is never held across any of them).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "core/devices/device.h"
#include "core/groups/callrec.h"
#include "store/relay_client.h"

namespace zelvo::callhub {

// The other party of a call as the hub and its pages see it: a copy of the
// engine's contact view, made fresh for every call.
struct Peer {
  std::string ID;
  std::string Name;
  int64_t Trust = 0;  // 0 not verified, 1 verified, 2 keys replaced
  std::string Code;   // safety code
  bool Direct = false;  // the peer allows direct (peer-to-peer) calls
  bool Web = false;     // the peer uses the browser build
  std::string PQ;       // "pq", "upgrading" or "classic"
  bool Hidden = false;  // the contact's chat is hidden on this device
};

// A group as the hub needs it: its name, and whether its chat is hidden here.
struct GroupView {
  std::string Name;
  bool Hidden = false;
};

// A group call the engine knows: its room and kind ("audio" or "video").
struct GroupCallRef {
  std::string Room;
  std::string Kind;
};

// One media key of a group call: the key ID it sends under, its version and
// the 32-byte key.
struct GroupKey {
  int64_t KID = 0;
  int64_t Ver = 0;
  Secret Key;
};

// The keys of this device's group call: its own send key and one receive
// key per peer key ID, in the engine's order.
struct GroupKeys {
  std::string Room;
  int64_t KID = 0;
  GroupKey Send;
  std::vector<GroupKey> Recv;
};

// One participant as the group call page names it.
struct GroupName {
  std::string Name;
  int64_t Trust = 0;  // 0 not verified, 1 verified, 2 keys replaced
  bool Web = false;
};

// One group-call event of the engine. Op: ring, end, keys, names, move,
// joining, declined, elsewhere.
struct GroupCallEvent {
  std::string Op;
  std::string Group;
  std::string Room;
  std::string Kind;  // ring and move
  std::string From;  // ring: the inviting member's display name
};

// What the group call page needs of the engine's relay settings.
struct RelayConfig {
  std::string Base;  // the relay base address, "https://host[:port]"
  Secret Box;        // the account's own mailbox secret
};

class HubEngine {
 public:
  virtual ~HubEngine() = default;

  // The contact's view; none for a contact the engine does not know.
  virtual std::optional<Peer> Contact(std::string_view id) = 0;
  // How many devices a call signal to the contact reaches; 0 when none.
  virtual int64_t CallDevices(std::string_view contact) = 0;
  // Whether the contact's chat is hidden on this device.
  virtual bool ChatHidden(std::string_view contact) = 0;
  // Whether this device is a linked device (not the account's phone).
  virtual bool Linked() = 0;
  // The group of this device's current group call; "" in none.
  virtual std::string InGroupCall() = 0;
  // The user's relay-only calls preference.
  virtual bool ForceRelay() = 0;

  // Queues a call signal to every device of the contact, or to one. The
  // engine's queueing error (err.contact.none, err.core.noDevice...).
  virtual Status SendCall(std::string_view contact, const core::CallSig& sig) = 0;
  virtual Status SendCallTo(std::string_view contact, core::DevID dev, const core::CallSig& sig) = 0;
  // Writes a call's line and log entry; `start_ms` 0 means now.
  virtual void CallEndedAt(std::string_view contact, std::string_view call_id, int64_t start_ms,
                           core::CallNote note) = 0;
  // Tells the own other devices that this device answered the call.
  virtual void CallAnswered(std::string_view contact, std::string_view call_id, std::string_view kind) = 0;
  // TURN credentials for a call page; the relay's error. Ends early with an
  // error when `stop` is requested.
  virtual Result<store::TurnCreds> Turn(std::stop_token stop) = 0;

  // The account's own display name.
  virtual std::string MyName() = 0;
  // The relay base and a copy of the mailbox secret.
  virtual RelayConfig BgConfig() = 0;

  // Group calls. The group's view; none for a group the engine lacks.
  virtual std::optional<GroupView> Group(std::string_view id) = 0;
  // The group's known running call; none when there is none.
  virtual std::optional<GroupCallRef> ActiveGroupCall(std::string_view group) = 0;
  // Starts a call in a new room of the group; its room. The engine's error.
  virtual Result<std::string> StartGroupCall(std::string_view group, std::string_view kind) = 0;
  // Joins the group's known call: its room and kind. The engine's error.
  virtual Result<GroupCallRef> JoinGroupCall(std::string_view group) = 0;
  // The user declined the group's ring here; the own devices learn it.
  virtual void GroupDeclined(std::string_view group) = 0;
  // Leaves this device's group call; nothing in none.
  virtual void LeaveGroupCall() = 0;
  // The page was admitted to the room as `kid` among `peers`.
  virtual Status GroupCallJoined(int64_t kid, const std::vector<int64_t>& peers) = 0;
  // The room's participants changed.
  virtual Status GroupCallPeers(const std::vector<int64_t>& peers) = 0;
  // Copies of the current call's keys; none while there are none.
  virtual std::optional<GroupKeys> GroupCallKeys() = 0;
  // The participants by key ID.
  virtual std::map<int64_t, GroupName> GroupCallNames() = 0;
  // This device's seat tag in the current room ("" in no call); New makes
  // a fresh seat first.
  virtual std::string GroupSeatTag() = 0;
  virtual std::string NewGroupSeat() = 0;
  // The media server's key ID to seat tag report.
  virtual void GroupCallSeats(const std::map<int64_t, std::string>& tags) = 0;
};

}  // namespace zelvo::callhub

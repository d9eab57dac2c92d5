// What the calls hub needs of the messaging engine, and nothing more: the
// hub reaches the engine only through this interface, so that its time
// rules can be driven on a hand-moved clock and so that the engine's own
// headers stay out of the hub. engine_adapter.h implements it over the real
// engine.
//
// Every operation may be called from any thread. While the hub holds its
// call mutex it calls only Linked and InGroupCall; everything else runs
// with no hub lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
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
  // Whether this device takes part in a group call now.
  virtual bool InGroupCall() = 0;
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
};

}  // namespace zelvo::callhub

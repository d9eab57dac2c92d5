// The world of the page-method tests: a real engine in the engine test
// world (the relay server in process on loopback, a clock moved by hand),
// the record a table method receives over it, calls of table methods by
// name with JSON text arguments, and a snapshot of every record the engine
// keeps on its disk.
//
// By default the session is the desktop's: no QR scanner and an account
// that is a linked device of another account's phone. PhoneRole() turns it
// into the phone's (the account's main device, with a scanner).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "core/account/account.h"
#include "engine/views_world.h"
#include "webhost/call_hub.h"
#include "webhost/frames.h"
#include "webhost/method_table.h"

namespace zelvo::webhost::testing {

// One event a method posted.
struct Posted {
  std::string event;
  std::string data;
  bool operator==(const Posted&) const = default;
};

class MethodWorld : public engine::testing::ViewsWorld {
 protected:
  void SetUp() override;

  // The phone's session: a scanner and the account's main device.
  void PhoneRole();
  // Whether the session's biometric test answers yes.
  void SetBio(bool on) { bio_ = on; }

  // Runs table method `method` with the arguments' JSON text (taken as it
  // stands, so "[]", "1" or "" reach the method too). Fails the test for a
  // name the table does not hold.
  Result<json::RawJson> Call(std::string_view method, std::string_view args);
  // The reply's text; a failed call fails the test and gives "".
  std::string Reply(std::string_view method, std::string_view args);
  // The reply parsed; a failed call or a reply that is not JSON fails the
  // test and gives null.
  json::Value ReplyValue(std::string_view method, std::string_view args);
  // The key of the call's error; a call that succeeds fails the test and
  // gives "". An error without a text gives "-" and its message after it.
  std::string ErrKey(std::string_view method, std::string_view args);

  // Every record on the engine's disk, by name.
  std::map<std::string, Bytes> Records();
  // The events posted since the last call, in order.
  std::vector<Posted> TakeEvents();

  // `peer` becomes a contact of the engine's account under `id`, with
  // sessions both ways.
  void Connect(const std::string& id, core::Account& peer);
  // Changes a contact of the engine's account in place.
  void EditContact(const std::string& id, const std::function<void(core::Contact&)>& edit);

  // The key of `e`'s text, "-" and the message for an error without one.
  static std::string KeyOf(const Error& e);
  // A member of a JSON object by exact name; null when absent.
  static json::Value Member(const json::Value& obj, std::string_view name);

  Sess sess_;
  // The table's calls keep the home reply and sent lines, as a session's do.
  HomeCache home_;
  LineMemo lines_;
  std::shared_ptr<CallHub> hub_ = SilentHub();
  Frames frames_;
  // The phone whose linked device the desktop's account is.
  core::Account owner_ = core::NewAccount();

 private:
  bool bio_ = false;
  std::mutex events_mu_;
  std::vector<Posted> events_;
};

}  // namespace zelvo::webhost::testing

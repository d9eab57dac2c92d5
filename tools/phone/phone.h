// The headless phone: one engine on a record folder of its own, driven by
// JSON lines. In the main role it is the account's phone; in the linked
// role a desktop device that links itself to such a phone first. Each
// input line is a command with an "id"; each gets exactly one reply line
// with that id, either {"id", "ok": true, ...} or {"id", "ok": false,
// "error": the error's text key, "message": its text}. Between replies the
// engine's events come as lines with an "event" field. See README.md.
#pragma once

#include <iosfwd>
#include <string>

#include "core/account/relay_host.h"
#include "store/relay_client.h"

namespace zelvo::phone {

struct PhoneConfig {
  std::string dir;   // the record folder; the vault's key file lies in it
  std::string base;  // the relay base URL
  core::RelayHosts hosts;
  store::RelaySettings relay;
  bool linked = false;  // the linked role
  std::string name;     // the linked role's device name
};

// Runs until "quit" or the end of `in`; the exit status: 0, or 1 when the
// engine did not open or (linked role) the link failed, the reason on `err`.
int RunPhone(const PhoneConfig& config, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace zelvo::phone

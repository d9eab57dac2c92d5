// One outbox row: a sealed envelope waiting to be posted to one device's
// mailbox. The outbox is kept whole under "outbox".
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "core/devices/device.h"

namespace zelvo::engine {

// The contact ID of the rows for the account's own other devices.
inline constexpr char kOwnContact[] = "own";

struct Outgoing {
  std::string ID;       // 32 lower-case hex digits, unique in the outbox
  std::string Host;     // relay host of the mailbox; empty = the account's relay
  Bytes Box;            // mailbox address
  Bytes Env;            // sealed envelope
  std::string Contact;  // contact ID; "own" for the account's own devices
  std::string Chat;     // chat key the row settles; empty = the contact's chat
  std::string Msg;      // message the row settles; empty = none
  int64_t At = 0;       // made, Unix ms
  int64_t Until = 0;    // expiry, Unix ms; 0 = none
  bool Hold = false;    // waits for the peer's signed hello
  core::DevID Dev;      // target device; 0 = the contact's main device
  bool Part = false;    // another row of the message was delivered
  bool Park = false;    // the mailbox is reported gone

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &Outgoing::ID),           json::F("host", &Outgoing::Host, o),
                      json::F("box", &Outgoing::Box),         json::F("env", &Outgoing::Env),
                      json::F("contact", &Outgoing::Contact, o), json::F("chat", &Outgoing::Chat, o),
                      json::F("msg", &Outgoing::Msg, o),      json::F("at", &Outgoing::At),
                      json::F("until", &Outgoing::Until, o),  json::F("hold", &Outgoing::Hold, o),
                      json::F("dev", &Outgoing::Dev, o),      json::F("part", &Outgoing::Part, o),
                      json::F("park", &Outgoing::Park, o)};
  }
};

}  // namespace zelvo::engine

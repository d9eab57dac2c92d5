// The engine's "state" record: the receive cursors, the mailbox rotation and
// relay base, and the bookkeeping of device links, box closings and own
// devices. Times are Unix milliseconds. Written whole; a failed write of it
// is ignored everywhere (the next change writes it again).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/secret.h"
#include "core/devices/device.h"

namespace zelvo::engine {

// A relay mailbox still to be closed.
struct ClosingBox {
  Secret Sec;        // the box secret
  int64_t At = 0;    // next attempt
  int64_t Wait = 0;  // current retry wait in ms
  static constexpr auto JsonFields() {
    return std::tuple{json::F("sec", &ClosingBox::Sec), json::F("at", &ClosingBox::At),
                      json::F("wait", &ClosingBox::Wait, json::kOmitEmpty)};
  }
};

// A history-forwarding window towards a newly linked device.
struct LinkWindow {
  core::DevID Dev;
  int64_t Ver = 0;
  int64_t Until = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("dev", &LinkWindow::Dev), json::F("ver", &LinkWindow::Ver),
                      json::F("until", &LinkWindow::Until)};
  }
};

struct State {
  int64_t After = 0;                         // cursor of the current own mailbox
  std::map<std::string, int64_t> OldAfter;   // cursors of retired mailboxes, by hex address
  int64_t Rotated = 0;                       // last rotation of the own mailbox
  std::string Base;                          // relay base URL of the account
  core::DevID Linking;                       // main device: unfinished link (0 = none)
  int64_t LinkPre = 0;                       // device-list version before that link
  std::vector<ClosingBox> Closing;
  std::vector<LinkWindow> LinkFwd;
  int64_t ToPhone = 0;   // last envelope sealed for the phone's own mailbox
  int64_t Alive = 0;     // last daily alive message to the phone
  std::map<core::DevID, int64_t> Seen;  // own device → last message from it
  int64_t SeenBase = 0;
  int64_t Up = 0;        // main device: last device care
  int64_t NetOK = 0;     // main device: last good mailbox poll
  std::vector<core::DevID> ByeLater;
  std::map<std::string, std::map<core::DevID, int64_t>> Unreach;  // contact → device → first failure
  bool HidOwed = false;  // main device: the hidden set still has to reach the own devices

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("after", &State::After),         json::F("old_after", &State::OldAfter, o),
                      json::F("rotated", &State::Rotated),     json::F("base", &State::Base),
                      json::F("linking", &State::Linking, o),  json::F("linkpre", &State::LinkPre, o),
                      json::F("closing", &State::Closing, o),  json::F("linkfwd", &State::LinkFwd, o),
                      json::F("tophone", &State::ToPhone, o),  json::F("alive", &State::Alive, o),
                      json::F("seen", &State::Seen, o),        json::F("seenbase", &State::SeenBase, o),
                      json::F("up", &State::Up, o),            json::F("netok", &State::NetOK, o),
                      json::F("byelater", &State::ByeLater, o), json::F("unreach", &State::Unreach, o),
                      json::F("hidowed", &State::HidOwed, o)};
  }
};

}  // namespace zelvo::engine

// The replies that describe the session to the pages: the account view, the
// fresh, locked and unlinked views.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/json.h"

namespace zelvo::webhost {

struct Caps {
  bool invite = false;
  bool devicesAdmin = false;
  bool transfer = false;
  bool scanQR = false;
  bool share = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("invite", &Caps::invite), json::F("devicesAdmin", &Caps::devicesAdmin),
                      json::F("transfer", &Caps::transfer), json::F("scanQR", &Caps::scanQR),
                      json::F("share", &Caps::share)};
  }
};

struct LockShow {
  bool On = true;
  int64_t After = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("On", &LockShow::On), json::F("After", &LockShow::After)};
  }
};

// One shape for every view; members a view does not have stay absent.
struct View {
  std::string id;
  std::string name;
  bool web = false;
  std::optional<bool> linked;
  std::optional<Caps> caps;
  std::optional<int64_t> days;
  bool protect = false;
  bool fresh = false;
  bool locked = false;
  bool unlinked = false;
  std::optional<bool> relay;  // unlinked by the relay's word alone
  std::optional<bool> bio;
  std::optional<LockShow> lock;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &View::id),           json::F("name", &View::name),
                      json::F("web", &View::web),         json::F("linked", &View::linked, o),
                      json::F("caps", &View::caps, o),    json::F("days", &View::days, o),
                      json::F("protect", &View::protect, o), json::F("fresh", &View::fresh, o),
                      json::F("locked", &View::locked, o), json::F("unlinked", &View::unlinked, o),
                      json::F("relay", &View::relay, o),  json::F("bio", &View::bio, o),
                      json::F("lock", &View::lock, o)};
  }
};

}  // namespace zelvo::webhost

/*
 * Plugs the linked-device code into the table of opening steps: takeDevices fits as it is, while
 * two lambdas turn raw int64_t milliseconds into the UnixMillis their functions take.
 */
#include "core/devices/steps.h"

#include <utility>

#include "core/devices/opendev.h"
#include "core/devices/ownsync.h"
#include "core/devices/takedevices.h"

namespace zelvo::core {

void InstallDeviceSteps(OpenSteps& steps) {
  steps.takeDevices = takeDevices;
  steps.openDev = [](Account& a, const OpenSteps& s, int64_t now, const Inner& n) {
    return openDev(a, s, UnixMillis(now), n);
  };
  steps.openOwn = [](Account& a, Contact& own, DevID from, int64_t now, Body b) {
    return openOwn(a, own, from, UnixMillis(now), std::move(b));
  };
}

}  // namespace zelvo::core

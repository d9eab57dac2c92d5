#include "core/devices/steps.h"

#include <utility>

#include "core/devices/opendev.h"
#include "core/devices/ownsync.h"
#include "core/devices/takedevices.h"

namespace zelvo::core {

void InstallDeviceSteps(OpenSteps& steps) {
  steps.takeDevices = takeDevices;
  steps.openDev = openDev;
  steps.openOwn = openOwn;
}

}  // namespace zelvo::core

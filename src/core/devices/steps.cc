#include "core/devices/steps.h"

#include "core/devices/takedevices.h"

namespace zelvo::core {

void InstallDeviceSteps(OpenSteps& steps) { steps.takeDevices = takeDevices; }

}  // namespace zelvo::core

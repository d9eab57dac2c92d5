// The linked-devices code's steps of opening a message: what the engine
// installs in OpenSteps so that device lists, device handshakes and bodies
// from the account's own devices are taken.
#pragma once

#include "core/account/open.h"

namespace zelvo::core {

// Fills the device steps of `steps`, leaving the others as they are.
void InstallDeviceSteps(OpenSteps& steps);

}  // namespace zelvo::core

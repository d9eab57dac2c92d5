// The desktop's monotonic clock for PIN pauses: the engine's LinuxBootClock
// (key "b" + the kernel's boot ID, or "t" + the minute of boot), so a pause
// outlives a restart of the program within one boot and no wall-clock change
// shortens it.
#pragma once

#include "engine/lock/lock.h"

namespace zelvo::desktop::keys {

// The reading of the installed clock.
engine::BootReading MonoClock();

// Makes the engine measure PIN pauses on the boot clock. Start-up calls it
// before any account opens.
void InstallMonoClock();

}  // namespace zelvo::desktop::keys

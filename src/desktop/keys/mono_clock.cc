/*
 * Installs a LinuxBootClock in the engine and takes readings from whichever clock the engine
 * currently holds.
 */
#include "desktop/keys/mono_clock.h"

#include <memory>

namespace zelvo::desktop::keys {

engine::BootReading MonoClock() { return engine::CurrentBootClock()->Read(); }

void InstallMonoClock() { engine::SetBootClock(std::make_shared<engine::LinuxBootClock>()); }

}  // namespace zelvo::desktop::keys

// The machine's key keeping for one data root, as the program uses it: the
// TPM behind /dev/tpmrm0, the desktop's Secret Service, and the key file as
// the last resort.
#pragma once

#include <filesystem>

#include "desktop/keys/kek.h"
#include "desktop/linux/tpm_chip.h"

namespace zelvo::desktop {

keys::KekPlatform LinuxKekPlatform(const std::filesystem::path& root, TpmOptions tpm = {});

}  // namespace zelvo::desktop

// The key chip on Linux: a TPM 2.0 through tpm2-tss (ESAPI).
//
// Each session opens the TCTI, makes a transient ECC P-256 storage primary
// under the owner hierarchy (the same key every time for the same owner
// seed) and creates RSA-2048 decryption keys under it. A key never rests in
// the TPM: its public and private parts, the private part wrapped by the
// TPM, are kept in "<root>/chip/<name>.key" (0600, written whole) and
// loaded for each use. Deleting a key shreds its file; clearing the TPM
// changes the owner seed, after which no file loads (win.err.kekGone).
#pragma once

#include <filesystem>
#include <string>

#include "desktop/keys/chip.h"

namespace zelvo::desktop {

struct TpmOptions {
  // The tpm2-tss TCTI configuration; tests give "swtpm:host=127.0.0.1,port=P".
  std::string tcti = "device:/dev/tpmrm0";
  // The device whose existence means a TPM is present; empty: always present.
  std::filesystem::path device = "/dev/tpmrm0";
};

// What the settings page shows about the chip.
enum class ChipPresence {
  kAbsent,  // no device
  kBroken,  // the device exists but cannot be opened (not in the "tss" group)
  kReady,
};
ChipPresence ProbeChip(const std::filesystem::path& device);
// No TPM device at all (a device we may not open still counts as present:
// that is trouble to report, not a machine without a chip).
bool noTPM(const std::filesystem::path& device = "/dev/tpmrm0");

// Safe for concurrent use; every session is independent.
class TpmChipHost final : public keys::ChipHost {
 public:
  TpmChipHost(std::filesystem::path root, TpmOptions options = {});
  bool Present() override;
  Result<std::unique_ptr<keys::Chip>> Open() override;

 private:
  std::filesystem::path keys_;
  TpmOptions options_;
};

}  // namespace zelvo::desktop

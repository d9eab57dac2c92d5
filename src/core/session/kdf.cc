/*
 * Gathers the secrets of a key agreement behind a fixed prefix in one wiped buffer and derives a
 * single key from it.
 */
#include "core/session/kdf.h"

#include <algorithm>
#include <array>

#include "crypto/hkdf.h"

namespace zelvo::core {

Secret ikdf(std::string_view label, std::initializer_list<std::span<uint8_t>> parts) {
  size_t total = 32;
  for (std::span<uint8_t> part : parts) total += part.size();
  Secret ikm(total);
  std::fill_n(ikm.begin(), 32, uint8_t{0xFF});
  uint8_t* at = ikm.begin() + 32;
  // Parts must not overlap: a buffer listed twice would already be zeros at its second copy.
  for (std::span<uint8_t> part : parts) {
    at = std::ranges::copy(part, at).out;
    SecureWipe(part);
  }
  static constexpr std::array<uint8_t, 32> kZeroSalt{};
  return crypto::HKDF(ikm, kZeroSalt, label, 32);
}

}  // namespace zelvo::core

#include "crypto/hkdf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/fatal.h"
#include "crypto/hash.h"

namespace zelvo::crypto {

// RFC 5869 over HMAC-SHA256, whose digest and keyed state are prepared
// once: OpenSSL's own HKDF looks its digest up by name and builds every
// HMAC afresh, which cost more than the hashing itself for our short keys.
Secret HKDF(ByteView ikm, ByteView salt, std::string_view label, size_t n) {
  if (n == 0) return Secret();
  if (n > kMaxHkdfLength) {
    Fatal("HKDF: cannot derive " + std::to_string(n) + " bytes (at most " + std::to_string(kMaxHkdfLength) + ")");
  }
  // Extract; no salt is the standard salt of 32 zero bytes.
  static constexpr uint8_t kZeroSalt[32] = {};
  std::array<uint8_t, 32> prk;
  HmacSha256Key(salt.empty() ? ByteView(kZeroSalt) : salt).Mac({ikm}, prk);
  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i), T(0) empty.
  const HmacSha256Key expand(prk);
  SecureWipe(prk.data(), prk.size());
  Secret out(n);
  std::array<uint8_t, 32> block{};
  size_t done = 0;
  for (uint8_t i = 1; done < n; ++i) {
    const uint8_t counter[1] = {i};
    expand.Mac({ByteView(block.data(), i == 1 ? 0 : block.size()), AsBytes(label), ByteView(counter, 1)}, block);
    const size_t take = std::min(block.size(), n - done);
    std::copy_n(block.begin(), take, out.data() + done);
    done += take;
  }
  SecureWipe(block.data(), block.size());
  return out;
}

}  // namespace zelvo::crypto

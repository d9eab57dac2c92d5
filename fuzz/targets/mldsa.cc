// ML-DSA-65 signatures and public keys from peers, verified against a fixed
// key, message and signature. The first input byte picks which of the three
// the input replaces. Every signature has one encoding and every key is its
// bytes, so anything accepted must be the fixed value itself (or a forgery).
#include <algorithm>
#include <array>

#include "crypto/mldsa65.h"
#include "support/files.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

struct Fixed {
  Bytes key;
  Bytes message;
  Bytes signature;
};

const Fixed& Get() {
  static const Fixed fixed = [] {
    std::array<uint8_t, crypto::kMldsa65SeedSize> seed;
    seed.fill(0x42);
    crypto::Mldsa65PrivateKey key = crypto::Mldsa65PrivateKey::FromSeed(seed);
    Bytes message = ToBytes(AsBytes(std::string_view("zelvo fuzz message")));
    std::array<uint8_t, crypto::kMldsa65RandomnessSize> rnd{};
    return Fixed{key.PublicKey(), message, key.SignWithRandomness(message, rnd)};
  }();
  return fixed;
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView in = fuzz::InputBytes(data + 1, size - 1);
  const Fixed& f = Get();
  switch (data[0] % 3) {
    case 0:
      if (crypto::Mldsa65Verify(f.key, f.message, in)) fuzz::Check(fuzz::Same(in, f.signature), "only the signature verifies");
      break;
    case 1:
      if (crypto::Mldsa65Verify(in, f.message, f.signature)) fuzz::Check(fuzz::Same(in, f.key), "only the signer's key verifies");
      break;
    case 2:
      if (crypto::Mldsa65Verify(f.key, in, f.signature)) fuzz::Check(fuzz::Same(in, f.message), "only the signed message verifies");
      break;
  }
  return 0;
}

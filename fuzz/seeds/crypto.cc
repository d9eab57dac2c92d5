#include <array>

#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "crypto/mldsa65.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

// The fixed keys are the targets' own: the same seeds give the same keys.
void Mlkem(const std::filesystem::path& root) {
  Corpus c(root, "mlkem");
  auto own = core::mlkeminc::NewDecapsKey(Bytes(64, 0x42)).value();
  auto other = core::mlkeminc::NewDecapsKey(Bytes(64, 0x43)).value();
  c.AddMode("key", 0, own.EncapsulationKey().Bytes());
  c.AddMode("key-other", 0, other.EncapsulationKey().Bytes());
  c.AddMode("ciphertext", 1, own.EncapsulationKey().Encapsulate().ciphertext);
  c.AddMode("ciphertext-other", 1, other.EncapsulationKey().Encapsulate().ciphertext);
  // m, then "use the fixed header" and "use the fixed vector".
  Bytes steps(32, 0x07);
  steps.push_back(1);
  steps.push_back(1);
  c.AddMode("two-step", 2, steps);
}

void Mldsa(const std::filesystem::path& root) {
  Corpus c(root, "mldsa");
  std::array<uint8_t, crypto::kMldsa65SeedSize> seed;
  seed.fill(0x42);
  crypto::Mldsa65PrivateKey key = crypto::Mldsa65PrivateKey::FromSeed(seed);
  Bytes message = ToBytes(AsBytes(std::string_view("zelvo fuzz message")));
  // The target's own deterministic signature: a hedged one would be a second
  // valid signature, which the target counts as a forgery.
  std::array<uint8_t, crypto::kMldsa65RandomnessSize> rnd{};
  c.AddMode("signature", 0, key.SignWithRandomness(message, rnd));
  c.AddMode("key", 1, key.PublicKey());
  c.AddMode("message", 2, message);
}

}  // namespace zelvo::fuzz::seeds

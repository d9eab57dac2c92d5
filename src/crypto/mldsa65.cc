#include "crypto/mldsa65.h"

#include <cstring>

#include "base/fatal.h"
#include "base/secret.h"
#include "crypto/keccak.h"
#include "crypto/mldsa65_encoding.h"
#include "crypto/mldsa65_params.h"
#include "crypto/mldsa65_poly.h"
#include "crypto/mldsa65_rounding.h"
#include "crypto/mldsa65_sample.h"
#include "crypto/random.h"

namespace zelvo::crypto {

using namespace mldsa;

static_assert(kMldsa65PublicKeySize == kPublicKeyBytes);
static_assert(kMldsa65SignatureSize == kSignatureBytes);

struct Mldsa65PrivateKey::Expanded {
  struct Secrets {
    uint8_t key[32];  // K, which keys the per-signature randomness
    PolyVec<kL> s1_hat;
    PolyVec<kK> s2_hat;
    PolyVec<kK> t0_hat;
  };

  Expanded() = default;
  Expanded(const Expanded&) = delete;
  Expanded& operator=(const Expanded&) = delete;
  ~Expanded() { SecureWipe(&secrets, sizeof secrets); }

  Secrets secrets;
  uint8_t tr[kTrBytes];  // H(pk), bound into every message representative
  Matrix a_hat;
  Bytes public_key;
};

namespace {

[[noreturn]] void SigningFailed() { Fatal("ML-DSA-65: no signing attempt succeeded"); }

// mu = H(tr || M') with M' = 0 || 0 || M: pure mode, empty context.
void MessageRepresentative(uint8_t mu[kMuBytes], const uint8_t tr[kTrBytes], ByteView message) {
  static constexpr uint8_t kPureEmptyContext[2] = {0, 0};
  Shake256 h;
  h.Absorb(ByteView(tr, kTrBytes));
  h.Absorb(kPureEmptyContext);
  h.Absorb(message);
  h.Squeeze(std::span<uint8_t>(mu, kMuBytes));
}

// c~ = H(mu || w1Encode(w1)).
void Commitment(uint8_t c_tilde[kCTildeBytes], const uint8_t mu[kMuBytes], const PolyVec<kK>& w1) {
  uint8_t packed[kK * kW1PackedBytes];
  for (size_t i = 0; i < kK; ++i) {
    PackW1(std::span<uint8_t, kW1PackedBytes>(packed + i * kW1PackedBytes, kW1PackedBytes), w1[i]);
  }
  Shake256 h;
  h.Absorb(ByteView(mu, kMuBytes));
  h.Absorb(packed);
  h.Squeeze(std::span<uint8_t>(c_tilde, kCTildeBytes));
  SecureWipe(packed, sizeof packed);
}

// One polynomial times the challenge: InverseNtt(c_hat o a_hat), centred, so
// that the small true product (|c s1|, |c s2| <= beta, |c t0| <= tau 2^12) is
// recovered exactly.
void ChallengeProduct(Poly& out, const Poly& c_hat, const Poly& a_hat) {
  MultiplyMontgomery(out, c_hat, a_hat);
  InverseNtt(out);
  Center(out);
}

// All the per-attempt values of signing, on the heap (about 40 KiB) and wiped
// when signing ends: y and the rejected z, w0 and hints would give away s1
// and s2.
struct SignWork {
  uint8_t mu[kMuBytes];
  uint8_t rho_double_prime[64];
  uint8_t c_tilde[kCTildeBytes];
  PolyVec<kL> y, y_hat, z;
  PolyVec<kK> w1;  // HighBits(w), then HighBits(w - c s2)
  PolyVec<kK> r;   // w, then w - c s2
  PolyVec<kK> hint;
  Poly c_hat, product, r0;

  ~SignWork() { SecureWipe(this, sizeof *this); }
};

// 1 where a != b, else 0, without a branch.
inline int32_t Differs(int32_t a, int32_t b) {
  const uint32_t x = static_cast<uint32_t>(a ^ b);
  return static_cast<int32_t>((x | (0u - x)) >> 31);
}

// One attempt of the signing loop with masking counter kappa: true when its
// z and hints make the signature, false when the attempt is rejected.
//
// Each of the two rejection points evaluates all its bounds before it
// branches, so timing shows only where an attempt was rejected, as the
// algorithm's own control flow does, and never which secret-dependent
// polynomial or coefficient failed.
bool SignAttempt(const Mldsa65PrivateKey::Expanded& key, SignWork& s, uint32_t kappa) {
  ExpandMask(s.y, s.rho_double_prime, static_cast<uint16_t>(kappa));
  s.y_hat = s.y;
  Ntt(s.y_hat);
  for (size_t i = 0; i < kK; ++i) {
    Poly& w = s.r[i];
    DotMontgomery(w, key.a_hat[i], s.y_hat);
    InverseNtt(w);
    for (size_t j = 0; j < kN; ++j) s.w1[i].c[j] = HighBits(w.c[j]);
  }
  Commitment(s.c_tilde, s.mu, s.w1);
  SampleInBall(s.c_hat, s.c_tilde);
  Ntt(s.c_hat);

  // z = y + c s1 must stay below gamma1 - beta. r = w - c s2 must have low
  // bits below gamma2 - beta; its high bits (equal to w1 when they do) are
  // kept for the hints.
  bool bounded = true;
  for (size_t i = 0; i < kL; ++i) {
    ChallengeProduct(s.z[i], s.c_hat, key.secrets.s1_hat[i]);
    Add(s.z[i], s.y[i]);
    bounded &= NormBelow(std::span<const Poly>(&s.z[i], 1), kGamma1 - kBeta);
  }
  for (size_t i = 0; i < kK; ++i) {
    ChallengeProduct(s.product, s.c_hat, key.secrets.s2_hat[i]);
    for (size_t j = 0; j < kN; ++j) {
      const int32_t r = Freeze(s.r[i].c[j] - s.product.c[j]);
      Decompose(r, s.w1[i].c[j], s.r0.c[j]);
      s.r[i].c[j] = r;
    }
    bounded &= NormBelow(std::span<const Poly>(&s.r0, 1), kGamma2 - kBeta);
  }
  if (!bounded) return false;

  // Hints let the verifier recover HighBits(r) from r + c t0.
  int32_t ones = 0;
  for (size_t i = 0; i < kK; ++i) {
    ChallengeProduct(s.product, s.c_hat, key.secrets.t0_hat[i]);
    bounded &= NormBelow(std::span<const Poly>(&s.product, 1), kGamma2);
    for (size_t j = 0; j < kN; ++j) {
      const int32_t high = HighBits(Freeze(s.r[i].c[j] + s.product.c[j]));
      s.hint[i].c[j] = Differs(high, s.w1[i].c[j]);
      ones += s.hint[i].c[j];
    }
  }
  return bounded & (ones <= static_cast<int32_t>(kOmega));
}

Bytes SignInternal(const Mldsa65PrivateKey::Expanded& key, ByteView message,
                   std::span<const uint8_t, kMldsa65RandomnessSize> rnd) {
  auto work = std::make_unique_for_overwrite<SignWork>();
  SignWork& s = *work;
  MessageRepresentative(s.mu, key.tr, message);
  {
    Shake256 h;
    h.Absorb(ByteView(key.secrets.key, sizeof key.secrets.key));
    h.Absorb(rnd);
    h.Absorb(s.mu);
    h.Squeeze(s.rho_double_prime);
  }
  // kappa counts masking polynomials and is encoded in 16 bits. An attempt
  // succeeds with probability about 1/5, so running out of counter values
  // (13,107 failed attempts) means broken arithmetic, not bad luck: stop
  // rather than loop for ever.
  for (uint32_t kappa = 0; !SignAttempt(key, s, kappa); kappa += kL) {
    if (kappa + 2 * kL > 0x10000) SigningFailed();
  }

  Bytes sig(kSignatureBytes);
  uint8_t* out = sig.data();
  std::memcpy(out, s.c_tilde, kCTildeBytes);
  out += kCTildeBytes;
  for (size_t i = 0; i < kL; ++i, out += kZPackedBytes) {
    PackZ(std::span<uint8_t, kZPackedBytes>(out, kZPackedBytes), s.z[i]);
  }
  PackHints(std::span<uint8_t, kHintBytes>(out, kHintBytes), s.hint);
  return sig;
}

}  // namespace

Mldsa65PrivateKey Mldsa65PrivateKey::FromSeed(std::span<const uint8_t, kMldsa65SeedSize> xi) {
  auto key = std::make_shared_for_overwrite<Expanded>();
  Expanded::Secrets& sec = key->secrets;

  // (rho, rho', K) = H(xi || k || l, 128)
  uint8_t seeds[32 + 64 + 32];
  {
    const uint8_t dims[2] = {static_cast<uint8_t>(kK), static_cast<uint8_t>(kL)};
    Shake256 h;
    h.Absorb(xi);
    h.Absorb(dims);
    h.Squeeze(seeds);
  }
  const std::span<const uint8_t, 32> rho(seeds, 32);
  const std::span<const uint8_t, 64> rho_prime(seeds + 32, 64);
  std::memcpy(sec.key, seeds + 96, 32);

  ExpandA(key->a_hat, rho);
  // s1 and s2 are drawn straight into the key's arrays and transformed there.
  ExpandS(sec.s1_hat, sec.s2_hat, rho_prime);
  Ntt(sec.s1_hat);

  // t = A s1 + s2 = t1 2^13 + t0; t0 is built in place of its transform.
  key->public_key.resize(kPublicKeyBytes);
  std::memcpy(key->public_key.data(), rho.data(), kSeedBytes);
  Poly t1;
  for (size_t i = 0; i < kK; ++i) {
    Poly& t = sec.t0_hat[i];
    DotMontgomery(t, key->a_hat[i], sec.s1_hat);
    InverseNtt(t);
    Add(t, sec.s2_hat[i]);
    Freeze(t);
    for (size_t j = 0; j < kN; ++j) Power2Round(t.c[j], t1.c[j], t.c[j]);
    PackT1(std::span<uint8_t, kT1PackedBytes>(key->public_key.data() + kSeedBytes + i * kT1PackedBytes,
                                              kT1PackedBytes),
           t1);
    Ntt(t);
  }
  Ntt(sec.s2_hat);
  SecureWipe(seeds, sizeof seeds);

  Shake256 h;
  h.Absorb(key->public_key);
  h.Squeeze(key->tr);
  return Mldsa65PrivateKey(std::move(key));
}

const Bytes& Mldsa65PrivateKey::PublicKey() const { return key_->public_key; }

Bytes Mldsa65PrivateKey::Sign(ByteView message) const {
  uint8_t rnd[kMldsa65RandomnessSize];
  Rand(rnd);
  Bytes sig = SignInternal(*key_, message, rnd);
  SecureWipe(rnd, sizeof rnd);
  return sig;
}

Bytes Mldsa65PrivateKey::SignWithRandomness(ByteView message,
                                            std::span<const uint8_t, kMldsa65RandomnessSize> rnd) const {
  return SignInternal(*key_, message, rnd);
}

namespace {

struct VerifyWork {
  Matrix a_hat;
  PolyVec<kL> z;
  PolyVec<kK> hint, w1;
  Poly c_hat, t1_hat, w;
};

}  // namespace

bool Mldsa65Verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) return false;
  auto work = std::make_unique_for_overwrite<VerifyWork>();
  VerifyWork& v = *work;

  const std::span<const uint8_t, kCTildeBytes> c_tilde = signature.first<kCTildeBytes>();
  const uint8_t* packed_z = signature.data() + kCTildeBytes;
  if (!UnpackHints(v.hint, signature.last<kHintBytes>())) return false;
  for (size_t i = 0; i < kL; ++i) {
    UnpackZ(v.z[i], std::span<const uint8_t, kZPackedBytes>(packed_z + i * kZPackedBytes, kZPackedBytes));
  }
  if (!NormBelow(v.z, kGamma1 - kBeta)) return false;

  ExpandA(v.a_hat, public_key.first<kSeedBytes>());
  uint8_t tr[kTrBytes], mu[kMuBytes];
  {
    Shake256 h;
    h.Absorb(public_key);
    h.Squeeze(tr);
  }
  MessageRepresentative(mu, tr, message);

  SampleInBall(v.c_hat, c_tilde);
  Ntt(v.c_hat);
  Ntt(v.z);
  // w' = A z - c t1 2^13, then the hints recover w1.
  for (size_t i = 0; i < kK; ++i) {
    UnpackT1(v.t1_hat, std::span<const uint8_t, kT1PackedBytes>(
                           public_key.data() + kSeedBytes + i * kT1PackedBytes, kT1PackedBytes));
    for (int32_t& x : v.t1_hat.c) x <<= kD;  // below q: 1023 * 2^13 = q - 1
    Ntt(v.t1_hat);
    MultiplyMontgomery(v.t1_hat, v.c_hat, v.t1_hat);
    DotMontgomery(v.w, v.a_hat[i], v.z);
    Subtract(v.w, v.t1_hat);  // (-q, q)
    InverseNtt(v.w);
    for (size_t j = 0; j < kN; ++j) v.w1[i].c[j] = UseHint(v.hint[i].c[j], v.w.c[j]);
  }
  uint8_t expected[kCTildeBytes];
  Commitment(expected, mu, v.w1);
  return std::memcmp(expected, c_tilde.data(), kCTildeBytes) == 0;
}

}  // namespace zelvo::crypto

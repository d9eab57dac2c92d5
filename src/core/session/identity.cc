/*
 * Turns a key file into an account's private keys and back, and derives from public keys the texts
 * users see. Unmarshal is the one way in: New feeds it random bytes, and Marshal writes the layout
 * it reads. SafetyCode and SafetyQR both encode the hash from safetyHash, so they agree for a
 * given pair of bundles.
 */
#include "core/session/identity.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/fatal.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "i18n/err.h"

namespace zelvo::core {
namespace {

constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct SafetyHash {
  std::array<uint8_t, 32> hash;
  bool v2;
};

// Both parties must hash the same bytes, so nothing here depends on who calls: v2 needs a
// post-quantum key on both sides, and the two rows are sorted.
SafetyHash safetyHash(const Bundle& mine, const Bundle& peer) {
  const bool v2 = !mine.PQ.empty() && !peer.PQ.empty();
  auto row = [v2](const Bundle& b) {
    Bytes r = b.bytes();
    if (v2) {
      // With the digest in place of the long key, a valid bundle's row is 96 bytes in v2 against
      // 64 in v1.
      auto pq = crypto::Sha256(b.PQ);
      r.insert(r.end(), pq.begin(), pq.end());
    }
    return r;
  };
  Bytes my_row = row(mine), peer_row = row(peer);
  const bool mine_first = !std::lexicographical_compare(peer_row.begin(), peer_row.end(), my_row.begin(), my_row.end());
  const Bytes& first = mine_first ? my_row : peer_row;
  const Bytes& second = mine_first ? peer_row : my_row;
  return {crypto::Sha256({AsBytes(v2 ? "zelvo-safety-v2" : "zelvo-safety-v1"), first, second}), v2};
}

// Twelve decimal digits of a big-endian 64-bit number, reduced modulo 10^12.
std::string twelveDigits(ByteView eight) {
  // Leading zeros stay: 1,000,000,000,005 leaves 5 and gives "000000000005".
  uint64_t v = ReadBigEndian<uint64_t>(eight) % 1'000'000'000'000ULL;
  std::string out(12, '0');
  for (int i = 11; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
  return out;
}

}  // namespace

bool Bundle::valid() const { return Sign.size() == 32 && DH.size() == 32; }

Bytes Bundle::bytes() const { return Concat(Sign, DH); }

Identity Identity::New() {
  Secret file(kKeyFileSize);
  crypto::Rand(file.span());
  // A full-size file takes the branch that keeps its seed, so a new identity never reports
  // Upgraded().
  Result<Identity> id = Unmarshal(file);
  // Random scalars are always valid X25519 keys; failing here means the
  // platform is broken, not the input.
  if (!id) Fatal(id.error().Message());
  return std::move(*id);
}

Result<Identity> Identity::Unmarshal(ByteView key_file) {
  if (key_file.size() != kKeyFileSize && key_file.size() != kOldKeyFileSize) {
    return Fail(i18n::E("err.core.badKeyFile"));
  }
  Result<crypto::X25519PrivateKey> dh = crypto::X25519PrivateKey::FromScalar(key_file.subspan(32, 32));
  if (!dh) return Fail(dh.error());
  auto sign = crypto::Ed25519PrivateKey::FromSeed(key_file.first(32));

  const bool upgraded = key_file.size() == kOldKeyFileSize;
  Secret pq_seed(crypto::kMldsa65SeedSize);
  // Each read of the same old file draws another seed, and so another post-quantum key, until the
  // output of Marshal is stored in its place.
  if (upgraded) {
    crypto::Rand(pq_seed.span());
  } else {
    std::copy_n(key_file.begin() + 64, crypto::kMldsa65SeedSize, pq_seed.begin());
  }
  auto pq = crypto::Mldsa65PrivateKey::FromSeed(std::span<const uint8_t, crypto::kMldsa65SeedSize>(pq_seed.data(), crypto::kMldsa65SeedSize));
  return Identity(std::move(sign), std::move(*dh), std::move(pq), std::move(pq_seed), upgraded);
}

Secret Identity::Marshal() const {
  Secret file(kKeyFileSize);
  Secret seed = sign_.Seed(), scalar = dh_.Scalar();
  std::copy(seed.begin(), seed.end(), file.begin());
  std::copy(scalar.begin(), scalar.end(), file.begin() + 32);
  std::copy(pq_seed_.begin(), pq_seed_.end(), file.begin() + 64);
  return file;
}

core::Bundle Identity::Bundle() const {
  const auto& sign = sign_.PublicKey();
  const auto& dh = dh_.PublicKey();
  return core::Bundle{ToBytes(sign), ToBytes(dh), pq_.PublicKey()};
}

std::string AccountID(ByteView sign_public_key) {
  auto h = crypto::Sha256({AsBytes("zelvo-id-v1"), sign_public_key});
  // Five hash bytes make 40 bits, exactly eight symbols of 5 bits, filled from the right: a value
  // of 33 would give "00000011".
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) v = v << 8 | h[i];
  std::string symbols(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 5) symbols[i] = kCrockford[v & 31];
  return "ZL-" + symbols.substr(0, 4) + "-" + symbols.substr(4);
}

std::string SafetyCode(const Bundle& mine, const Bundle& peer) {
  SafetyHash s = safetyHash(mine, peer);
  std::string digits = twelveDigits(ByteView(s.hash).first(8)) + twelveDigits(ByteView(s.hash).subspan(8, 8));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Spaces go before digits 4, 8, 12, 16 and 20, counted from 0.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string SafetyQR(const Bundle& mine, const Bundle& peer) {
  SafetyHash s = safetyHash(mine, peer);
  return (s.v2 ? "ZLS2:" : "ZLS1:") + Base64Url(s.hash);
}

}  // namespace zelvo::core

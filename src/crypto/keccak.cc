#include "crypto/keccak.h"

#include <bit>
#include <cstring>

#include "base/secret.h"

namespace zelvo::crypto {
namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and the lane order of the combined rho and pi steps.
constexpr int kRho[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                          27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kPi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// Lanes are little-endian; so is every machine we build for.
static_assert(std::endian::native == std::endian::little);

void XorBytes(uint64_t state[25], size_t offset, ByteView in) {
  auto* s = reinterpret_cast<uint8_t*>(state);
  for (size_t i = 0; i < in.size(); ++i) s[offset + i] ^= in[i];
}

}  // namespace

void KeccakF1600(uint64_t a[25]) {
  for (int round = 0; round < 24; ++round) {
    uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    uint64_t t = a[1];
    for (int i = 0; i < 24; ++i) {
      uint64_t next = a[kPi[i]];
      a[kPi[i]] = std::rotl(t, kRho[i]);
      t = next;
    }
    for (int y = 0; y < 25; y += 5) {
      uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= kRoundConstants[round];
  }
}

Sponge::~Sponge() { SecureWipe(state_, sizeof state_); }

void Sponge::Absorb(ByteView in) {
  while (!in.empty()) {
    size_t n = std::min(rate_ - pos_, in.size());
    XorBytes(state_, pos_, in.first(n));
    pos_ += n;
    in = in.subspan(n);
    if (pos_ == rate_) {
      KeccakF1600(state_);
      pos_ = 0;
    }
  }
}

void Sponge::finish() {
  auto* s = reinterpret_cast<uint8_t*>(state_);
  s[pos_] ^= domain_;
  s[rate_ - 1] ^= 0x80;
  KeccakF1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void Sponge::Squeeze(std::span<uint8_t> out) {
  if (!squeezing_) finish();
  const auto* s = reinterpret_cast<const uint8_t*>(state_);
  while (!out.empty()) {
    if (pos_ == rate_) {
      KeccakF1600(state_);
      pos_ = 0;
    }
    size_t n = std::min(rate_ - pos_, out.size());
    std::memcpy(out.data(), s + pos_, n);
    pos_ += n;
    out = out.subspan(n);
  }
}

std::array<uint8_t, 32> Sha3_256(ByteView in) {
  Sponge sponge(136, 0x06);
  sponge.Absorb(in);
  std::array<uint8_t, 32> out;
  sponge.Squeeze(out);
  return out;
}

std::array<uint8_t, 64> Sha3_512(ByteView in) {
  Sponge sponge(72, 0x06);
  sponge.Absorb(in);
  std::array<uint8_t, 64> out;
  sponge.Squeeze(out);
  return out;
}

}  // namespace zelvo::crypto

/*
 * Runs the Keccak sponge: input is XORed into the first rate_ bytes of a 200-byte state,
 * KeccakF1600 mixes the whole state after each full block, and output is copied from those same
 * leading bytes. Absorb and Squeeze share pos_, which counts bytes taken in and later bytes given
 * out within the current block. The first Squeeze pads and closes the input, so all absorbing has
 * to come before it. The one-shot SHA-3 functions run this sequence on a sponge of their own.
 */
#include "crypto/keccak.h"

#include <bit>
#include <cstring>

#include "base/secret.h"

namespace zelvo::crypto {
namespace {

// One constant per round, XORed into lane 0 only; the loop below takes them in pairs, at round and
// round + 1.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Lanes are little-endian; so is every machine we build for.
static_assert(std::endian::native == std::endian::little);

// Addresses the lanes as bytes, which matches Keccak's byte order only on a little-endian machine:
// offset 9 is the second-lowest byte of lane 1. offset + in.size() must not exceed 200.
void XorBytes(uint64_t state[25], size_t offset, ByteView in) {
  auto* s = reinterpret_cast<uint8_t*>(state);
  for (size_t i = 0; i < in.size(); ++i) s[offset + i] ^= in[i];
}

// Absorbs one whole block of `rate` bytes a lane at a time.
void XorBlock(uint64_t state[25], const uint8_t* in, size_t rate) {
  // Rates of 72, 136 and 168 bytes give 9, 17 and 21 lanes with no remainder, so the closing
  // XorBytes gets an empty view for them.
  size_t lanes = rate / 8;
  for (size_t i = 0; i < lanes; ++i) {
    uint64_t lane;
    // memcpy because the input may have any alignment.
    std::memcpy(&lane, in + 8 * i, 8);
    state[i] ^= lane;
  }
  XorBytes(state, 8 * lanes, ByteView(in + 8 * lanes, rate % 8));
}

}  // namespace

void KeccakF1600(uint64_t s[25]) {
  // The lanes live in locals so that the compiler keeps them in registers.
  // Lanes 0, 4, 8, 9, 13, 14, 18 and 20 are held inverted while the rounds
  // run (lane complementing): chi then mostly needs plain AND and OR, six
  // NOTs per round instead of twenty-five. The set was found by searching all
  // sets of lanes, with the inversions that theta carries into other lanes
  // taken into account; each chi line below is written for the inversions
  // its three inputs and its output have.
  uint64_t a00 = ~s[0];
  uint64_t a01 = s[1];
  uint64_t a02 = s[2];
  uint64_t a03 = s[3];
  uint64_t a04 = ~s[4];
  uint64_t a05 = s[5];
  uint64_t a06 = s[6];
  uint64_t a07 = s[7];
  uint64_t a08 = ~s[8];
  uint64_t a09 = ~s[9];
  uint64_t a10 = s[10];
  uint64_t a11 = s[11];
  uint64_t a12 = s[12];
  uint64_t a13 = ~s[13];
  uint64_t a14 = ~s[14];
  uint64_t a15 = s[15];
  uint64_t a16 = s[16];
  uint64_t a17 = s[17];
  uint64_t a18 = ~s[18];
  uint64_t a19 = s[19];
  uint64_t a20 = ~s[20];
  uint64_t a21 = s[21];
  uint64_t a22 = s[22];
  uint64_t a23 = s[23];
  uint64_t a24 = s[24];
  uint64_t e00, e01, e02, e03, e04, e05, e06, e07, e08, e09, e10, e11, e12;
  uint64_t e13, e14, e15, e16, e17, e18, e19, e20, e21, e22, e23, e24;
  uint64_t b0, b1, b2, b3, b4, c0, c1, c2, c3, c4, d0, d1, d2, d3, d4;
  // Two rounds per pass: the first from a to e, the second back to a.
  for (int round = 0; round < 24; round += 2) {
    // Theta's column parities. Columns 3 and 4 hold three inverted lanes each, so c3 and c4 come
    // out inverted; the two in column 0 cancel. That makes d0, d2, d3 and d4 inverted and leaves
    // d1 plain.
    c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
    c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
    c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
    c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
    c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    d0 = c4 ^ std::rotl(c1, 1);
    d1 = c0 ^ std::rotl(c2, 1);
    d2 = c1 ^ std::rotl(c3, 1);
    d3 = c2 ^ std::rotl(c4, 1);
    d4 = c3 ^ std::rotl(c0, 1);
    // Theta, rho and pi in one step: each b is a lane with its column's d mixed in, rotated, and
    // already in its new place. Lane 6, for example, is rotated by 44 and becomes lane 1 of the
    // first row.
    b0 = a00 ^ d0;
    b1 = std::rotl(a06 ^ d1, 44);
    b2 = std::rotl(a12 ^ d2, 43);
    b3 = std::rotl(a18 ^ d3, 21);
    b4 = std::rotl(a24 ^ d4, 14);
    // In this row b2 and b4 are inverted. Chi wants b0 ^ (~b1 & b2); with b2 held as its inverse,
    // b1 | b2 is the inverse of that AND term, so e00 comes out inverted, as lane 0 must be.
    e00 = b0 ^ (b1 | b2) ^ kRoundConstants[round];
    e01 = b1 ^ (b2 & b3);
    e02 = b2 ^ (b3 | b4);
    e03 = b3 ^ (b4 & b0);
    e04 = b4 ^ (~b0 & b1);
    b0 = std::rotl(a03 ^ d3, 28);
    b1 = std::rotl(a09 ^ d4, 20);
    b2 = std::rotl(a10 ^ d0, 3);
    b3 = std::rotl(a16 ^ d1, 45);
    b4 = std::rotl(a22 ^ d2, 61);
    e05 = b0 ^ (b1 | b2);
    e06 = b1 ^ (b2 & b3);
    e07 = b2 ^ (b3 | b4);
    e08 = b3 ^ (~b4 | b0);
    e09 = b4 ^ (b0 & b1);
    b0 = std::rotl(a01 ^ d1, 1);
    b1 = std::rotl(a07 ^ d2, 6);
    b2 = std::rotl(a13 ^ d3, 25);
    b3 = std::rotl(a19 ^ d4, 8);
    b4 = std::rotl(a20 ^ d0, 18);
    e10 = b0 ^ (b1 & b2);
    e11 = b1 ^ (b2 | b3);
    e12 = b2 ^ (b3 & b4);
    e13 = b3 ^ (~b4 & b0);
    e14 = b4 ^ (b0 | b1);
    b0 = std::rotl(a04 ^ d4, 27);
    b1 = std::rotl(a05 ^ d0, 36);
    b2 = std::rotl(a11 ^ d1, 10);
    b3 = std::rotl(a17 ^ d2, 15);
    b4 = std::rotl(a23 ^ d3, 56);
    e15 = b0 ^ (b1 & b2);
    e16 = b1 ^ (b2 | b3);
    e17 = b2 ^ (b3 & ~b4);
    e18 = b3 ^ (b4 & b0);
    e19 = b4 ^ (b0 | b1);
    b0 = std::rotl(a02 ^ d2, 62);
    b1 = std::rotl(a08 ^ d3, 55);
    b2 = std::rotl(a14 ^ d4, 39);
    b3 = std::rotl(a15 ^ d0, 41);
    b4 = std::rotl(a21 ^ d1, 2);
    e20 = b0 ^ (~b1 & b2);
    // b3 is held inverted here, so b2 | b3 is the inverse of chi's term; the outer NOT undoes
    // that, because lane 21 is kept plain.
    e21 = ~(b1 ^ (b2 | b3));
    e22 = b2 ^ (b3 & b4);
    e23 = b3 ^ (b4 | b0);
    e24 = b4 ^ (b0 & b1);
    // The e lanes carry the same eight inversions as the a lanes did, so the second round repeats
    // the same formulas with a and e exchanged.
    c0 = e00 ^ e05 ^ e10 ^ e15 ^ e20;
    c1 = e01 ^ e06 ^ e11 ^ e16 ^ e21;
    c2 = e02 ^ e07 ^ e12 ^ e17 ^ e22;
    c3 = e03 ^ e08 ^ e13 ^ e18 ^ e23;
    c4 = e04 ^ e09 ^ e14 ^ e19 ^ e24;
    d0 = c4 ^ std::rotl(c1, 1);
    d1 = c0 ^ std::rotl(c2, 1);
    d2 = c1 ^ std::rotl(c3, 1);
    d3 = c2 ^ std::rotl(c4, 1);
    d4 = c3 ^ std::rotl(c0, 1);
    b0 = e00 ^ d0;
    b1 = std::rotl(e06 ^ d1, 44);
    b2 = std::rotl(e12 ^ d2, 43);
    b3 = std::rotl(e18 ^ d3, 21);
    b4 = std::rotl(e24 ^ d4, 14);
    a00 = b0 ^ (b1 | b2) ^ kRoundConstants[round + 1];
    a01 = b1 ^ (b2 & b3);
    a02 = b2 ^ (b3 | b4);
    a03 = b3 ^ (b4 & b0);
    a04 = b4 ^ (~b0 & b1);
    b0 = std::rotl(e03 ^ d3, 28);
    b1 = std::rotl(e09 ^ d4, 20);
    b2 = std::rotl(e10 ^ d0, 3);
    b3 = std::rotl(e16 ^ d1, 45);
    b4 = std::rotl(e22 ^ d2, 61);
    a05 = b0 ^ (b1 | b2);
    a06 = b1 ^ (b2 & b3);
    a07 = b2 ^ (b3 | b4);
    a08 = b3 ^ (~b4 | b0);
    a09 = b4 ^ (b0 & b1);
    b0 = std::rotl(e01 ^ d1, 1);
    b1 = std::rotl(e07 ^ d2, 6);
    b2 = std::rotl(e13 ^ d3, 25);
    b3 = std::rotl(e19 ^ d4, 8);
    b4 = std::rotl(e20 ^ d0, 18);
    a10 = b0 ^ (b1 & b2);
    a11 = b1 ^ (b2 | b3);
    a12 = b2 ^ (b3 & b4);
    a13 = b3 ^ (~b4 & b0);
    a14 = b4 ^ (b0 | b1);
    b0 = std::rotl(e04 ^ d4, 27);
    b1 = std::rotl(e05 ^ d0, 36);
    b2 = std::rotl(e11 ^ d1, 10);
    b3 = std::rotl(e17 ^ d2, 15);
    b4 = std::rotl(e23 ^ d3, 56);
    a15 = b0 ^ (b1 & b2);
    a16 = b1 ^ (b2 | b3);
    a17 = b2 ^ (b3 & ~b4);
    a18 = b3 ^ (b4 & b0);
    a19 = b4 ^ (b0 | b1);
    b0 = std::rotl(e02 ^ d2, 62);
    b1 = std::rotl(e08 ^ d3, 55);
    b2 = std::rotl(e14 ^ d4, 39);
    b3 = std::rotl(e15 ^ d0, 41);
    b4 = std::rotl(e21 ^ d1, 2);
    a20 = b0 ^ (~b1 & b2);
    a21 = ~(b1 ^ (b2 | b3));
    a22 = b2 ^ (b3 & b4);
    a23 = b3 ^ (b4 | b0);
    a24 = b4 ^ (b0 & b1);
  }
  // Undoes the inversion of the same eight lanes, so that callers only see the plain state. This
  // list and the one at the start must stay in step.
  s[0] = ~a00;
  s[1] = a01;
  s[2] = a02;
  s[3] = a03;
  s[4] = ~a04;
  s[5] = a05;
  s[6] = a06;
  s[7] = a07;
  s[8] = ~a08;
  s[9] = ~a09;
  s[10] = a10;
  s[11] = a11;
  s[12] = a12;
  s[13] = ~a13;
  s[14] = ~a14;
  s[15] = a15;
  s[16] = a16;
  s[17] = a17;
  s[18] = ~a18;
  s[19] = a19;
  s[20] = ~a20;
  s[21] = a21;
  s[22] = a22;
  s[23] = a23;
  s[24] = a24;
}

Sponge::~Sponge() { SecureWipe(state_, sizeof state_); }

// Leaves pos_ below rate_ on return. At rate 136, 300 bytes on a fresh sponge go in as two whole
// blocks and 28 bytes, leaving pos_ at 28; 200 more then fill the block with 108 and leave 92.
void Sponge::Absorb(ByteView in) {
  while (!in.empty()) {
    // XorBlock starts at byte 0 of the state, so it can be used only on a block boundary.
    if (pos_ == 0 && in.size() >= rate_) {
      XorBlock(state_, in.data(), rate_);
      KeccakF1600(state_);
      in = in.subspan(rate_);
      continue;
    }
    size_t n = std::min(rate_ - pos_, in.size());
    XorBytes(state_, pos_, in.first(n));
    pos_ += n;
    in = in.subspan(n);
    // Permuting as soon as the block is full leaves finish() room for at least one padding byte.
    if (pos_ == rate_) {
      KeccakF1600(state_);
      pos_ = 0;
    }
  }
}

void Sponge::finish() {
  auto* s = reinterpret_cast<uint8_t*>(state_);
  // Padding is XORed in, so both marks can share a byte: with pos_ at rate_ - 1 and domain 0x06,
  // that byte gets 0x86.
  s[pos_] ^= domain_;
  s[rate_ - 1] ^= 0x80;
  KeccakF1600(state_);
  // From here on pos_ is the read offset into the block.
  pos_ = 0;
  squeezing_ = true;
}

// Even an empty first request closes the input.
void Sponge::Squeeze(std::span<uint8_t> out) {
  if (!squeezing_) finish();
  const auto* s = reinterpret_cast<const uint8_t*>(state_);
  while (!out.empty()) {
    // A used-up block is replaced only when more output is wanted, so pos_ may rest at rate_
    // between calls. Reading 168 bytes and then 10 from SHAKE128 permutes at the start of the
    // second call.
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

// The rate is 200 - 2 * 32 = 136 bytes, and the digest fits in the first output block.
std::array<uint8_t, 32> Sha3_256(ByteView in) {
  Sponge sponge(136, 0x06);
  sponge.Absorb(in);
  std::array<uint8_t, 32> out;
  sponge.Squeeze(out);
  return out;
}

// Here the rate is 200 - 2 * 64 = 72 bytes, which still covers the digest in one block.
std::array<uint8_t, 64> Sha3_512(ByteView in) {
  Sponge sponge(72, 0x06);
  sponge.Absorb(in);
  std::array<uint8_t, 64> out;
  sponge.Squeeze(out);
  return out;
}

}  // namespace zelvo::crypto

#include "core/spqr/gf16.h"

namespace zelvo::core::spqr {
namespace detail {
namespace {

constexpr uint32_t kPoly = 0x1100B;

constexpr GfTables buildTables() {
  GfTables t{};
  // x generates the whole multiplicative group of this field, so its powers
  // x^0 .. x^65534 name every nonzero element exactly once.
  uint32_t v = 1;
  for (uint32_t i = 0; i < 65535; ++i) {
    t.exp[i] = static_cast<uint16_t>(v);
    t.exp[i + 65535] = static_cast<uint16_t>(v);
    t.log[v] = static_cast<uint16_t>(i);
    v <<= 1;
    if (v & 0x10000) v ^= kPoly;
  }
  return t;
}

}  // namespace

constinit const GfTables kGfTables = buildTables();

}  // namespace detail

uint16_t GfInv(uint16_t a) {
  // a^(2 + 4 + ... + 2^15): each round squares the running power and
  // multiplies it into the result.
  uint16_t result = 1, power = a;
  for (int round = 0; round < 15; ++round) {
    power = GfMul(power, power);
    result = GfMul(result, power);
  }
  return result;
}

Interp NewInterp(std::span<const Pt> points) {
  Interp ip;
  size_t n = points.size();
  ip.xs_.resize(n);
  ip.ys_.resize(n);
  ip.w_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    ip.xs_[i] = points[i].X;
    ip.ys_[i] = points[i].Y;
  }
  for (size_t i = 0; i < n; ++i) {
    uint16_t prod = 1;
    for (size_t j = 0; j < n; ++j) {
      if (j != i) prod = GfMul(prod, ip.xs_[i] ^ ip.xs_[j]);
    }
    ip.w_[i] = GfInv(prod);
  }
  return ip;
}

Basis::Basis(size_t n) : w_(n) {
  for (size_t j = 0; j < n; ++j) {
    uint16_t prod = 1;
    for (size_t k = 0; k < n; ++k) {
      if (k != j) prod = GfMul(prod, static_cast<uint16_t>(j ^ k));
    }
    w_[j] = GfInv(prod);
  }
}

void Basis::Coefficients(uint16_t x, std::span<uint16_t> out) const {
  const size_t n = w_.size();
  // out[j] first holds the prefix product Π over k < j of (k ⊕ x); walking
  // down with the suffix product q then leaves out exactly node j's factor.
  uint16_t p = 1;
  for (size_t j = 0; j < n; ++j) {
    out[j] = p;
    p = GfMul(p, static_cast<uint16_t>(j ^ x));
  }
  uint16_t q = 1;
  for (size_t j = n; j-- > 0;) {
    out[j] = GfMul(w_[j], GfMul(out[j], q));
    q = GfMul(q, static_cast<uint16_t>(j ^ x));
  }
}

uint16_t Interp::At(uint16_t x) const {
  size_t n = xs_.size();
  // Prefix products p_i = Π over j < i of (x_j ⊕ x); lanes of the ratchet hold
  // at most 36 points, so the stack serves every real call.
  constexpr size_t kOnStack = 64;
  uint16_t small[kOnStack];
  std::vector<uint16_t> large;
  uint16_t* prefix = small;
  if (n > kOnStack) {
    large.resize(n);
    prefix = large.data();
  }
  uint16_t p = 1;
  for (size_t i = 0; i < n; ++i) {
    prefix[i] = p;
    p = GfMul(p, xs_[i] ^ x);
  }
  // Walking down with the suffix product q leaves out exactly the factor of
  // node i, so at a node every other term vanishes and the result is y_i.
  uint16_t result = 0, q = 1;
  for (size_t i = n; i-- > 0;) {
    result ^= GfMul(GfMul(ys_[i], w_[i]), GfMul(prefix[i], q));
    q = GfMul(q, xs_[i] ^ x);
  }
  return result;
}

}  // namespace zelvo::core::spqr

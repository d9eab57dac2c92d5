#include "core/mlkeminc/ring.h"

#include <cstddef>

#include "core/mlkeminc/wipe.h"

namespace zelvo::core::mlkeminc {
namespace {

// Arithmetic modulo q on signed 16-bit values, written as the high and low
// halves of 16×16-bit products so that compilers turn the loops into 8-lane
// vector code. Inside the transforms coefficients may lie a few multiples of
// q away from 0..q-1; every function of the header brings them back before
// returning.

constexpr int32_t kR = 1 << 16;  // the Montgomery radix

constexpr uint32_t powMod(uint32_t base, uint32_t exp) {
  uint32_t r = 1;
  for (; exp > 0; --exp) r = r * base % kQ;
  return r;
}

// 17 is a primitive 256th root of unity modulo q.
constexpr uint32_t kZeta = 17;
static_assert(powMod(kZeta, 128) == kQ - 1);

constexpr uint32_t bitRev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

constexpr int16_t mulhi(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }
constexpr int16_t mullo(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} * b); }

// q⁻¹ modulo 2^16, by Newton's iteration (each step doubles the good bits).
constexpr uint32_t qInverse() {
  uint32_t x = kQ;  // correct to 3 bits, as q is odd
  for (int i = 0; i < 4; ++i) x = x * (2 - kQ * x);
  return x & 0xFFFF;
}
constexpr auto kQinv = static_cast<int16_t>(qInverse());
static_assert(mullo(kQ, kQinv) == 1);

constexpr int16_t centered(uint32_t x) {
  return static_cast<int16_t>(x > kQ / 2 ? static_cast<int32_t>(x) - kQ : static_cast<int32_t>(x));
}

// A constant c prepared for Montgomery multiplication: c·2^16 mod q, and
// that times q⁻¹ modulo 2^16.
struct MontConst {
  int16_t v;
  int16_t vqinv;
};

constexpr MontConst montConst(uint32_t c) {
  const int16_t v = centered(c * kR % kQ);
  return {v, mullo(v, kQinv)};
}

// a·c modulo q, in (-q, q), for any a: the Montgomery product of a and
// c·2^16, whose quotient term t·q cancels the low half of a·c·2^16 exactly.
constexpr int16_t mulConst(int16_t a, int16_t v, int16_t vqinv) {
  return static_cast<int16_t>(mulhi(a, v) - mulhi(mullo(a, vqinv), kQ));
}

// A value congruent to a, in (-q, q): a/q estimated as a·round(2^26/q)/2^26.
constexpr int16_t barrett(int16_t a) {
  constexpr int16_t v = ((1 << 26) + kQ / 2) / kQ;
  const auto t = static_cast<int16_t>((mulhi(a, v) + (1 << 9)) >> 10);
  return static_cast<int16_t>(a - t * kQ);
}

// (-q, q) to 0..q-1 without a branch.
constexpr FieldElement normalize(int16_t a) { return static_cast<FieldElement>(a + ((a >> 15) & kQ)); }

// The reductions, checked over their whole input range at compile time.
constexpr bool barrettIsExact() {
  for (int32_t a = -32768; a <= 32767; ++a) {
    const int32_t r = barrett(static_cast<int16_t>(a));
    if (r <= -kQ || r >= kQ || (a - r) % kQ != 0) return false;
  }
  return true;
}
static_assert(barrettIsExact());

constexpr bool mulConstIsExact(uint32_t c) {
  const MontConst k = montConst(c);
  for (int32_t a = -32768; a <= 32767; ++a) {
    const int32_t p = mulConst(static_cast<int16_t>(a), k.v, k.vqinv);
    if (p <= -kQ || p >= kQ || (int64_t{a} * c - p) % kQ != 0) return false;
  }
  return true;
}
static_assert(mulConstIsExact(3303) && mulConstIsExact(17) && mulConstIsExact(kR % kQ));

// Every prepared constant, against the extreme inputs.
constexpr bool mulConstBoundsHold() {
  for (uint32_t c = 0; c < kQ; ++c) {
    const MontConst k = montConst(c);
    for (int32_t a : {-32768, -32767, -1, 1, 3328, 32766, 32767}) {
      const int32_t p = mulConst(static_cast<int16_t>(a), k.v, k.vqinv);
      if (p <= -kQ || p >= kQ || (int64_t{a} * c - p) % kQ != 0) return false;
    }
  }
  return true;
}
static_assert(mulConstBoundsHold());

// One constant per butterfly (128 per layer), so that every layer, the
// narrow ones included, loads its constants as a contiguous vector.
struct LayerConsts {
  int16_t v[kN / 2];
  int16_t vqinv[kN / 2];
};

struct Tables {
  LayerConsts forward[7];   // layer l has length 128 >> l
  LayerConsts inverse[7];   // layer l has length 2 << l
  LayerConsts gammas;       // ζ^(2·BitRev7(i)+1) times 2^16, for the products' cache
  MontConst toMontgomery;   // multiplies by 2^16
  MontConst inverse128;     // 128⁻¹ = 3303
};

constexpr Tables makeTables() {
  Tables t{};
  for (int l = 0; l < 7; ++l) {
    const int len = 128 >> l;
    for (int i = 0; i < kN / 2; ++i) {
      // Forward: the blocks of a layer of length len take ζ^BitRev7(k) for
      // k = 128/len, 128/len + 1, ...
      const MontConst f = montConst(powMod(kZeta, bitRev7(128 / len + i / len)));
      t.forward[l].v[i] = f.v;
      t.forward[l].vqinv[i] = f.vqinv;
    }
  }
  for (int l = 0; l < 7; ++l) {
    const int len = 2 << l;
    for (int i = 0; i < kN / 2; ++i) {
      // Inverse: k runs down from 256/len − 1.
      const MontConst f = montConst(powMod(kZeta, bitRev7(256 / len - 1 - i / len)));
      t.inverse[l].v[i] = f.v;
      t.inverse[l].vqinv[i] = f.vqinv;
    }
  }
  for (uint32_t i = 0; i < kN / 2; ++i) {
    const MontConst g = montConst(powMod(kZeta, 2 * bitRev7(i) + 1) * kR % kQ);
    t.gammas.v[i] = g.v;
    t.gammas.vqinv[i] = g.vqinv;
  }
  t.toMontgomery = montConst(kR % kQ);
  t.inverse128 = montConst(3303);
  return t;
}
constexpr Tables kTables = makeTables();
static_assert(3303 * 128 % kQ == 1);
// ζ^BitRev7(1) = ζ^64 = 1729, a square root of −1.
static_assert(powMod(kZeta, bitRev7(1)) == 1729 && 1729 * 1729 % kQ == kQ - 1);

// The signed view of a polynomial's storage; int16_t and uint16_t may alias.
int16_t* signedView(std::array<FieldElement, kN>& c) { return reinterpret_cast<int16_t*>(c.data()); }

template <int Len>
void forwardLayer(int16_t* a, const LayerConsts& k) {
  for (int block = 0; block < kN / (2 * Len); ++block) {
    int16_t* x = a + 2 * Len * block;
    int16_t* y = x + Len;
    for (int j = 0; j < Len; ++j) {
      const int i = block * Len + j;
      const int16_t t = mulConst(y[j], k.v[i], k.vqinv[i]);
      y[j] = static_cast<int16_t>(x[j] - t);
      x[j] = static_cast<int16_t>(x[j] + t);
    }
  }
}

template <int Len>
void inverseLayer(int16_t* a, const LayerConsts& k) {
  for (int block = 0; block < kN / (2 * Len); ++block) {
    int16_t* x = a + 2 * Len * block;
    int16_t* y = x + Len;
    for (int j = 0; j < Len; ++j) {
      const int i = block * Len + j;
      const int16_t t = x[j];
      x[j] = barrett(static_cast<int16_t>(t + y[j]));
      y[j] = mulConst(static_cast<int16_t>(y[j] - t), k.v[i], k.vqinv[i]);
    }
  }
}

// The right-hand factor of products, prepared once per call. For pair i
// the product (a0 + a1·X)(b0 + b1·X) mod (X² − γ) is
//   (a0·b0 + a1·b1·γ) + (a1·b0 + a0·b1)·X,
// so lane 2i multiplies (a0, a1) by (b0, b1·γ) and lane 2i+1 multiplies
// (a1, a0) by (b0, b1). The factors are kept times 2^16 with their q⁻¹
// multiples, ready for Montgomery products that return plain values.
struct MulCache {
  int16_t same[kN];    // b0, b0
  int16_t sameQ[kN];
  int16_t cross[kN];   // b1·γ, b1
  int16_t crossQ[kN];
};

void prepare(const NttElement& b, MulCache& c) {
  const MontConst r = kTables.toMontgomery;
  for (int i = 0; i < kN / 2; ++i) {
    const auto b0 = static_cast<int16_t>(b.c[2 * i]);
    const auto b1 = static_cast<int16_t>(b.c[2 * i + 1]);
    const int16_t s = mulConst(b0, r.v, r.vqinv);
    const int16_t g = mulConst(b1, kTables.gammas.v[i], kTables.gammas.vqinv[i]);
    const int16_t x = mulConst(b1, r.v, r.vqinv);
    c.same[2 * i] = s;
    c.same[2 * i + 1] = s;
    c.cross[2 * i] = g;
    c.cross[2 * i + 1] = x;
  }
  for (int j = 0; j < kN; ++j) {
    c.sameQ[j] = mullo(c.same[j], kQinv);
    c.crossQ[j] = mullo(c.cross[j], kQinv);
  }
}

// Σ a[k] ∘ b[k]. Each Montgomery product lies within ±(q/2 + q²/2^16), so
// the sum of 2K of them fits int16_t before the one reduction at the end.
template <size_t K>
NttElement basemulSum(const std::array<const NttElement*, K>& a, const MulCache* b) {
  static_assert(2 * K * (kQ / 2 + 1 + kQ * kQ / kR + 1) < 32768);
  NttElement out;
  for (int i = 0; i < kN / 2; ++i) {
    int16_t even = 0;
    int16_t odd = 0;
    for (size_t k = 0; k < K; ++k) {
      const auto a0 = static_cast<int16_t>(a[k]->c[2 * i]);
      const auto a1 = static_cast<int16_t>(a[k]->c[2 * i + 1]);
      const MulCache& c = b[k];
      even = static_cast<int16_t>(even + mulConst(a0, c.same[2 * i], c.sameQ[2 * i]) +
                                  mulConst(a1, c.cross[2 * i], c.crossQ[2 * i]));
      odd = static_cast<int16_t>(odd + mulConst(a1, c.same[2 * i + 1], c.sameQ[2 * i + 1]) +
                                 mulConst(a0, c.cross[2 * i + 1], c.crossQ[2 * i + 1]));
    }
    out.c[2 * i] = normalize(barrett(even));
    out.c[2 * i + 1] = normalize(barrett(odd));
  }
  return out;
}

}  // namespace

NttElement ntt(const RingElement& f) {
  NttElement out{f.c};
  int16_t* a = signedView(out.c);
  // Each layer adds less than q to a coefficient's magnitude: after seven
  // layers |a| < 8q, still inside int16_t.
  forwardLayer<128>(a, kTables.forward[0]);
  forwardLayer<64>(a, kTables.forward[1]);
  forwardLayer<32>(a, kTables.forward[2]);
  forwardLayer<16>(a, kTables.forward[3]);
  forwardLayer<8>(a, kTables.forward[4]);
  forwardLayer<4>(a, kTables.forward[5]);
  forwardLayer<2>(a, kTables.forward[6]);
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(barrett(a[i]));
  return out;
}

RingElement inverseNTT(const NttElement& f) {
  RingElement out{f.c};
  int16_t* a = signedView(out.c);
  // Every value stays in (-q, q): sums are reduced at once, differences go
  // through a Montgomery product.
  inverseLayer<2>(a, kTables.inverse[0]);
  inverseLayer<4>(a, kTables.inverse[1]);
  inverseLayer<8>(a, kTables.inverse[2]);
  inverseLayer<16>(a, kTables.inverse[3]);
  inverseLayer<32>(a, kTables.inverse[4]);
  inverseLayer<64>(a, kTables.inverse[5]);
  inverseLayer<128>(a, kTables.inverse[6]);
  const MontConst n = kTables.inverse128;
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(mulConst(a[i], n.v, n.vqinv));
  return out;
}

// The caches are scaled copies of their factors, which are often secret.
NttElement nttMul(const NttElement& a, const NttElement& b) {
  MulCache cache;
  WipeOnExit wipeCache(cache);
  prepare(b, cache);
  return basemulSum<1>({&a}, &cache);
}

NttElement nttInnerProduct(const std::array<const NttElement*, kK>& a, const NttVector& b) {
  MulCache cache[kK];
  WipeOnExit wipeCache(cache);
  for (int k = 0; k < kK; ++k) prepare(b[k], cache[k]);
  return basemulSum<kK>(a, cache);
}

RingElement polyAdd(const RingElement& a, const RingElement& b) {
  RingElement out;
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(static_cast<int16_t>(a.c[i] + b.c[i] - kQ));
  return out;
}

NttElement polyAdd(const NttElement& a, const NttElement& b) {
  NttElement out;
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(static_cast<int16_t>(a.c[i] + b.c[i] - kQ));
  return out;
}

RingElement polySub(const RingElement& a, const RingElement& b) {
  RingElement out;
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(static_cast<int16_t>(a.c[i] - b.c[i]));
  return out;
}

}  // namespace zelvo::core::mlkeminc

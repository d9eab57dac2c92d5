/*
 * Runs encapsulation as two calls joined by an EncState. Encaps1 expands the matrix from ρ,
 * produces the secret and ct1, and leaves r̂, e2 and m in the state. Encaps2 checks the late key
 * vector against the header, then uses that state to produce ct2.
 */
#include "core/mlkeminc/incremental.h"

#include <algorithm>

#include "core/mlkeminc/errors.h"
#include "core/mlkeminc/kem.h"
#include "crypto/random.h"
#include "core/mlkeminc/wipe.h"
#include "crypto/keccak.h"

namespace zelvo::core::mlkeminc {

void EncState::Wipe() {
  SecureWipe(&rHat, sizeof rHat);
  SecureWipe(&e2, sizeof e2);
  SecureWipe(m);
  wiped = true;
}

Result<Encaps1Result> Encaps1(const RandomSource& source, ByteView header) {
  if (header.size() != kHeaderBytes) return Fail(ErrHeaderLength());
  const auto rho = header.first<32>();
  const auto h = header.last<32>();

  Encaps1Result out{Bytes(kCt1Bytes), Secret(kSharedSecretBytes), EncState()};
  EncState& state = out.state;
  if (source) {
    // A source that failed may have written part of m; the state's
    // destructor wipes it.
    if (Status read = source(state.m); !read) return Fail(read.error());
  } else {
    crypto::Rand(state.m);
  }

  const NttMatrix a = expandMatrix(rho);
  kemEncaps1(a, h, state.m, std::span(out.ct1).first<kCt1Bytes>(), out.sharedSecret.span().first<kSharedSecretBytes>(),
             state.rHat, state.e2);
  // Cleared only once r̂, e2 and m are all filled, so a state is never marked usable early.
  state.wiped = false;
  return out;
}

Result<Bytes> Encaps2(const EncState& state, ByteView header, ByteView keyVector) {
  if (state.wiped) return Fail(ErrStateWiped());
  if (header.size() != kHeaderBytes) return Fail(ErrHeaderLength());
  if (keyVector.size() != kKeyVectorBytes) return Fail(ErrKeyVectorMismatch());

  crypto::Sponge sha3(136, 0x06);  // SHA3-256 over the two parts without joining them
  // The vector goes in before ρ because the header's hash covers the key in its encoded order, t̂
  // ‖ ρ.
  sha3.Absorb(keyVector);
  sha3.Absorb(header.first<32>());
  uint8_t hash[32];
  sha3.Squeeze(hash);
  if (!ConstantTimeEqual(hash, header.last<32>())) return Fail(ErrKeyVectorMismatch());

  NttVector t;
  // A matching hash proves which bytes arrived, not that their 12-bit values are below q, so
  // decoding can still fail.
  if (!decodeKeyVector(keyVector.first<kKeyVectorBytes>(), t)) return Fail(ErrKeyVectorMismatch());
  Bytes ct2(kCt2Bytes);
  pkeEncrypt2(t, state.rHat, state.e2, state.m, std::span(ct2).first<kCt2Bytes>());
  return ct2;
}

}  // namespace zelvo::core::mlkeminc

// ML-KEM-768 encapsulation in two steps, for a key that arrives in two
// pieces. The first step needs only the key's 64-byte header (ρ and the hash
// of the encapsulation key) and already gives the shared secret and the first
// 960 bytes of the ciphertext; the second needs the 1,152-byte key vector and
// gives the last 128 bytes. ct1 ‖ ct2 and the secret are exactly those of
// ML-KEM.Encaps_internal with the same m, so the key's owner opens them with
// DecapsKey::Decaps.
//
// Nothing is kept between calls; an EncState belongs to the caller that made
// it, and the functions may run on several threads at once.
#pragma once

#include <array>
#include <functional>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/mlkeminc/ring.h"
#include "core/mlkeminc/sizes.h"

namespace zelvo::core::mlkeminc {

// Fills all of `out` or fails with the source's own error. A source that runs
// short must fail rather than fill part.
using RandomSource = std::function<Status(std::span<uint8_t> out)>;

// What the first step hands to the second. It holds secrets and is never
// stored: its owner calls Wipe as soon as the second step is done (the
// destructor wipes too). A state that Encaps1 did not fill counts as wiped.
struct EncState {
  NttVector rHat{};   // NTT of the encryption randomness vector r
  RingElement e2{};   // the error polynomial of the second ciphertext part
  std::array<uint8_t, kMessageBytes> m{};
  bool wiped = true;

  EncState() = default;
  EncState(const EncState&) = default;
  EncState& operator=(const EncState&) = default;
  ~EncState() { Wipe(); }

  // Overwrites r̂, e2 and m with zeros and sets wiped.
  void Wipe();

  friend bool operator==(const EncState&, const EncState&) = default;
};

struct Encaps1Result {
  Bytes ct1;             // 960 bytes
  Secret sharedSecret;   // 32 bytes
  EncState state;
};

// The first step: reads m (32 bytes) from `source` (an empty source means the
// system's secure random source, whose failure stops the process), then
// derives the shared secret and ct1 from m and the header alone. Deterministic
// in m and the header, so running it again with the same bytes rebuilds the
// same state. Errors: ErrHeaderLength() for a header of other than 64 bytes
// (checked before the source is read); a failing source's own error. On error
// no state is returned.
Result<Encaps1Result> Encaps1(const RandomSource& source, ByteView header);

// The second step: ct2 (128 bytes) under the key vector, which must belong to
// `header`. Errors: ErrStateWiped() for a wiped state; ErrHeaderLength();
// ErrKeyVectorMismatch() when the vector is not 1,152 bytes, when
// SHA3-256(vector ‖ ρ) is not the header's hash (compared in constant time),
// or when it holds a 12-bit value of 3329 or more. The state is only read;
// the caller wipes it.
Result<Bytes> Encaps2(const EncState& state, ByteView header, ByteView keyVector);

}  // namespace zelvo::core::mlkeminc

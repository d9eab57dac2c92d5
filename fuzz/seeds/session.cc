/*
 * Seals a short and a long payload to a fixed key and stores both the envelopes and unsealed
 * payloads with a small header, told apart by the mode byte.
 */
#include "core/session/envelope.h"
#include "crypto/x25519.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

void Envelope(const std::filesystem::path& root) {
  Corpus c(root, "envelope");
  auto own = crypto::X25519PrivateKey::FromScalar(Bytes(32, 0x24)).value();
  for (size_t n : {10, 900}) {
    Bytes payload(n, 0x61);
    Bytes env = core::SealEnvelope(payload, own.PublicKey(), Bytes(32, 0x11), core::HintKind::kMessage, {},
                                   UnixSeconds(1700000000), false)
                    .value();
    c.AddMode("envelope-" + std::to_string(env.size()), 0, env);
    // Hint kind, reference length, quiet, then the payload.
    Bytes sealed{1, 0, 0};
    sealed.insert(sealed.end(), payload.begin(), payload.end());
    // For 10 payload bytes the file holds 14: the mode, three header bytes and the payload.
    c.AddMode("payload-" + std::to_string(n), 1, sealed);
  }
}

}  // namespace zelvo::fuzz::seeds

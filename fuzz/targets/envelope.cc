// The sealed envelope, as it arrives from the relay, opened with a fixed
// X25519 key. The first input byte picks the path:
//   0  the input is the envelope (version, sealed hint, ephemeral key, body);
//   1  the input is a payload the harness seals for the fixed key (with any
//      hint kind and reference), which must open to the same payload.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "core/session/envelope.h"
#include "crypto/x25519.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

const crypto::X25519PrivateKey& Own() {
  static const crypto::X25519PrivateKey key = crypto::X25519PrivateKey::FromScalar(Bytes(32, 0x24)).value();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    (void)core::OpenEnvelope(Own(), fuzz::InputBytes(data + 1, size - 1));
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  auto kind = static_cast<core::HintKind>(in.ConsumeIntegralInRange<uint8_t>(0, 3));
  Bytes reference = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 20));
  bool quiet = in.ConsumeBool();
  Bytes payload = in.ConsumeRemainingBytes<uint8_t>();
  Result<Bytes> env = core::SealEnvelope(payload, Own().PublicKey(), Bytes(32, 0x11), kind, reference,
                                         UnixSeconds(1700000000), quiet);
  fuzz::Check(env.has_value(), "a payload that fits is sealed");
  fuzz::Check(core::ValidEnvelopeSize(env->size()), "an envelope has one of the three sizes");
  Result<Bytes> opened = core::OpenEnvelope(Own(), *env);
  fuzz::Check(opened.has_value() && *opened == payload, "a sealed payload opens to itself");
  return 0;
}

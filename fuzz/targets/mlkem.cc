// ML-KEM-768 inputs from peers. The first input byte picks the path:
//   0  an encapsulation key: parsed, re-encoded, then encapsulated to;
//   1  a ciphertext decapsulated by a fixed key;
//   2  the two-step encapsulation: a key header, then a key vector.
// A key that parses writes back to its own bytes; a ciphertext made for the
// fixed key opens to the sender's secret.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "core/mlkeminc/incremental.h"
#include "support/files.h"
#include "support/fixtures.h"

using namespace zelvo;
namespace mk = core::mlkeminc;

namespace {

const mk::DecapsKey& FixedKey() {
  static const mk::DecapsKey key = mk::NewDecapsKey(Bytes(64, 0x42)).value();
  return key;
}


void Key(ByteView in) {
  Result<mk::EncapsulationKey768> ek = mk::ParseEncapsulationKey(in);
  if (!ek) return;
  fuzz::Check(fuzz::Same(ek->Bytes(), in), "a parsed encapsulation key re-encodes to its own bytes");
  (void)ek->EncapsulateWith(Bytes(32, 0x07));
}

void Ciphertext(ByteView in) {
  Result<Secret> ss = FixedKey().Decaps(in);
  fuzz::Check(ss.has_value() == (in.size() == 1088), "decapsulation refuses exactly the wrong lengths");
}

void TwoStep(FuzzedDataProvider& in) {
  Bytes m = in.ConsumeBytes<uint8_t>(32);
  m.resize(32);
  // Either the fixed key's own header or fuzzed bytes.
  Bytes header = in.ConsumeBool() ? FixedKey().Header() : in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 80));
  auto source = [&](std::span<uint8_t> out) -> Status {
    std::copy_n(m.begin(), out.size(), out.begin());
    return {};
  };
  Result<mk::Encaps1Result> first = mk::Encaps1(source, header);
  if (!first) return;
  Bytes vector = in.ConsumeBool() ? FixedKey().EKVector() : in.ConsumeRemainingBytes<uint8_t>();
  Result<Bytes> ct2 = mk::Encaps2(first->state, header, vector);
  if (!ct2) return;
  Bytes ct = first->ct1;
  ct.insert(ct.end(), ct2->begin(), ct2->end());
  if (fuzz::Same(header, FixedKey().Header())) {
    Result<Secret> ss = FixedKey().Decaps(ct);
    fuzz::Check(ss.has_value() && fuzz::Same(ss->view(), first->sharedSecret.view()),
                "the two steps agree with the key's owner");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView rest = fuzz::InputBytes(data + 1, size - 1);
  FuzzedDataProvider in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Key(rest); break;
    case 1: Ciphertext(rest); break;
    case 2: TwoStep(in); break;
  }
  return 0;
}

// The ratchet header and Decrypt on fixed sessions (fixture "ratchet.json":
// pairs of a sender and a receiver, classic and post-quantum, read once and
// copied for every input: a copy is deep, so each input starts from the
// fixture's state). The first input byte picks the pair and the path:
//   even  the rest is an inner record whose "hdr" and "ct" the receiver
//         decrypts; a refusal must leave the receiver's JSON as it was;
//   odd   the rest is a plaintext the sender encrypts, which the receiver
//         must decrypt to the same bytes.
#include <vector>

#include "base/json.h"
#include "core/account/inner.h"
#include "core/session/ratchet.h"
#include "support/fixtures.h"

using namespace zelvo;
using core::Ratchet;

namespace {

struct StoredPair {
  json::RawJson sender;
  json::RawJson receiver;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("sender", &StoredPair::sender), json::F("receiver", &StoredPair::receiver)};
  }
};

// Both sides as read, and the receiver in the codec's own form, so
// "unchanged" compares like with like.
struct Pair {
  Ratchet sender;
  Ratchet receiver;
  std::string receiver_json;
};

const std::vector<Pair>& Pairs() {
  static const std::vector<Pair> pairs = [] {
    Result<std::vector<StoredPair>> list = json::Decode<std::vector<StoredPair>>(fuzz::Fixture("ratchet.json"));
    fuzz::Check(list.has_value() && !list->empty(), "ratchet.json holds sessions");
    std::vector<Pair> out;
    for (const StoredPair& p : *list) {
      Ratchet receiver = json::Decode<Ratchet>(p.receiver.text).value();
      std::string receiver_json = json::Encode(receiver);
      out.push_back(Pair{json::Decode<Ratchet>(p.sender.text).value(), std::move(receiver), std::move(receiver_json)});
    }
    return out;
  }();
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Pairs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Pair& pair = Pairs()[(data[0] / 2) % Pairs().size()];
  Ratchet receiver = pair.receiver;
  if (data[0] % 2 == 0) {
    Result<core::Inner> n = json::Decode<core::Inner>(fuzz::InputText(data + 1, size - 1));
    if (!n) return 0;
    (void)n->Hdr.bytes();
    if (!receiver.Decrypt(n->Hdr, n->CT)) {
      fuzz::Check(json::Encode(receiver) == pair.receiver_json, "a refused message leaves the session as it was");
    }
    return 0;
  }
  Ratchet sender = pair.sender;
  Bytes plain(data + 1, data + size);
  Result<core::Encrypted> m = sender.Encrypt(plain);
  if (!m) return 0;
  Result<Bytes> back = receiver.Decrypt(m->header, m->ciphertext);
  fuzz::Check(back.has_value() && *back == plain, "a message decrypts to what was encrypted");
  return 0;
}

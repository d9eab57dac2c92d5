// Sparse post-quantum ratchet messages: the message grammar at both widths,
// and Recv on fixed states taken at each step of a session (fixture
// "spqr.json", restored per input). The first input byte picks the state,
// the rest is the message. A message that parses writes back to its own
// bytes; a refused message leaves the state's JSON as it was.
#include <vector>

#include "base/json.h"
#include "core/spqr/message.h"
#include "core/spqr/state.h"
#include "support/fixtures.h"

using namespace zelvo;
using core::spqr::State;

namespace {

struct Fixed {
  State state;
  std::string json;
};

const std::vector<Fixed>& States() {
  static const std::vector<Fixed> states = [] {
    std::vector<Fixed> out;
    Result<std::vector<json::RawJson>> list = json::Decode<std::vector<json::RawJson>>(fuzz::Fixture("spqr.json"));
    fuzz::Check(list.has_value() && !list->empty(), "spqr.json holds states");
    for (const json::RawJson& raw : *list) {
      Result<State> s = json::Decode<State>(raw.text);
      fuzz::Check(s.has_value(), "spqr.json's states read");
      std::string text = json::Encode(*s);
      out.push_back(Fixed{std::move(*s), std::move(text)});
    }
    return out;
  }();
  return states;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)States();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView msg = fuzz::InputBytes(data + 1, size - 1);

  for (int w : {32, 192}) {
    if (Result<core::spqr::Message> m = core::spqr::parseMsg(msg, w)) {
      Bytes again = core::spqr::encode(*m);
      fuzz::Check(ByteView(again).size() == msg.size() && std::equal(again.begin(), again.end(), msg.begin()),
                  "a parsed message re-encodes to its own bytes");
    }
  }

  const Fixed& fixed = States()[data[0] % States().size()];
  State state = fixed.state;
  Result<core::spqr::RecvResult> r = state.Recv(msg);
  if (!r) fuzz::Check(json::Encode(state) == fixed.json, "a refused message leaves the state as it was");
  return 0;
}

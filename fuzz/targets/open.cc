// The whole opening path of an account, on the fixed world of two accounts
// with a phone and a desktop each (support/world.h), every record restored
// per input. The first input byte picks the receiving device (low two bits)
// and the path (the rest, modulo 3):
//   0  the input is an envelope as the relay hands it over;
//   1  the input is the envelope's payload, the inner record, sealed by the
//      harness for the receiving device;
//   2  the input is a body's JSON, encrypted by the receiving phone's
//      contact (the other account's phone) on their session and sealed as
//      a message, so the body parser and its rules are reached behind
//      authentication.
// Every refusal must leave the receiving account's record (its JSON) as it
// was.
#include "base/json.h"
#include "core/account/inner.h"
#include "core/session/envelope.h"
#include "support/fixtures.h"
#include "support/world.h"

using namespace zelvo;

// ASan fills the first 4 KiB of every allocation with a pattern; this
// target allocates much per input and checks nothing that needs the fill.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=0"; }

namespace {

const core::OpenSteps& Steps() {
  static const core::OpenSteps steps = fuzz::EngineSteps();
  return steps;
}

// The contact in `at` whose identity is `peer`'s.
std::shared_ptr<core::Contact> ContactOf(const core::Account& at, const core::Account& peer) {
  for (const auto& c : at.Contacts) {
    if (c->Peer.Sign == peer.Me->Bundle().Sign) return c;
  }
  return nullptr;
}

// The body's bytes as a message from `from` (a phone) to `to` (the other
// account's phone) on their account session; empty when the session cannot
// send. Only the sender's session changes in sending, so it alone is
// copied, and the loaded world stays as it was.
Bytes SealBody(const core::Account& from, const core::Account& to, ByteView body) {
  std::shared_ptr<core::Contact> c = ContactOf(from, to);
  if (!c || !c->R) return {};
  core::Ratchet session = *c->R;
  Result<core::Encrypted> enc = session.EncryptInPlace(body);
  if (!enc) return {};
  core::Inner n;
  n.From = from.Me->Bundle().DH;
  n.Hdr = enc->header;
  n.CT = enc->ciphertext;
  Result<Bytes> env = core::SealEnvelope(AsBytes(json::Encode(n)), c->Peer.DH, c->Notify, core::HintKind::kMessage, {},
                                         UnixSeconds(1), false);
  return env ? *env : Bytes{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz::World();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView rest = fuzz::InputBytes(data + 1, size - 1);
  size_t device = data[0] % fuzz::kWorldDevices;
  size_t path = (data[0] / fuzz::kWorldDevices) % 3;
  if (path == 2) device &= ~size_t{1};  // phones only: the other account's phone is the sender
  const core::Account& loaded = fuzz::World().accounts[device];
  Bytes env;
  switch (path) {
    case 0:
      env.assign(rest.begin(), rest.end());
      break;
    case 1: {
      Result<Bytes> sealed = core::SealEnvelope(rest, loaded.Me->Bundle().DH, Bytes(32, 1),
                                                core::HintKind::kMessage, {}, UnixSeconds(1), false);
      if (!sealed) return 0;
      env = std::move(*sealed);
      break;
    }
    case 2:
      env = SealBody(fuzz::World().accounts[device ^ 2], loaded, rest);
      if (env.empty()) return 0;
      break;
  }
  core::Account to = fuzz::CopyDevice(device);
  core::Opened o = core::Open(to, Steps(), env, fuzz::World().now);
  if (!o.ok()) {
    fuzz::Check(json::Encode(to) == fuzz::World().json[device], "a refused envelope leaves the account as it was");
  }
  return 0;
}

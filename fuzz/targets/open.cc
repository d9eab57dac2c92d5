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
//      authentication. The low bit, free here, picks the sessions' state:
//      0 as loaded, where the message starts a new chain (a ratchet step on
//      receipt, a new post-quantum key in sending); 1 one message later,
//      where it is the second of its chain.
// Every refusal must leave the receiving account's record (its JSON) as it
// was.
#include <array>

#include "base/json.h"
#include "core/account/inner.h"
#include "core/account/sync.h"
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

// The body's bytes as a message from `from` (a phone) on `session`, its
// session with the receiving phone's account, which it advances; empty when
// the session cannot send.
Bytes SealBody(core::Ratchet& session, const core::Account& from, const core::Contact& to, ByteView body) {
  Result<core::Encrypted> enc = session.EncryptInPlace(body);
  if (!enc) return {};
  core::Inner n;
  n.From = from.Me->Bundle().DH;
  n.Hdr = enc->header;
  n.CT = enc->ciphertext;
  Result<Bytes> env = core::SealEnvelope(AsBytes(json::Encode(n)), to.Peer.DH, to.Notify, core::HintKind::kMessage, {},
                                         UnixSeconds(1), false);
  return env ? *env : Bytes{};
}

// Both sessions between the phones in one state: the receiving phone's
// account and its JSON, and the sending phone's session with it. Only the
// session changes in sending, so it alone is copied per input.
struct PhonePair {
  core::Account receiver;
  std::string json;
  std::shared_ptr<const core::Contact> contact;  // the receiver as the sender's contact
  core::Ratchet session;
};

// By the receiving phone (0 or 2) and the state (0 as loaded, 1 one text
// later).
const PhonePair& Phones(size_t phone, size_t later) {
  static const std::array<std::array<PhonePair, 2>, 2> pairs = [] {
    std::array<std::array<PhonePair, 2>, 2> out;
    for (size_t phone : {0, 2}) {
      const core::Account& from = fuzz::World().accounts[phone ^ 2];
      std::shared_ptr<core::Contact> c = ContactOf(from, fuzz::World().accounts[phone]);
      fuzz::Check(c && c->R, "the phones have a session");
      PhonePair loaded{fuzz::CopyDevice(phone), fuzz::World().json[phone], c, *c->R};
      PhonePair later{fuzz::CopyDevice(phone), "", c, *c->R};
      core::Body text{.T = "text", .ID = std::string(32, 'a'), .At = fuzz::World().now.count(), .Text = "hi"};
      Bytes env = SealBody(later.session, from, *c, AsBytes(json::Encode(text)));
      core::Opened o = core::Open(later.receiver, Steps(), env, fuzz::World().now);
      fuzz::Check(o.ok(), "the receiving phone reads a text from the other phone");
      later.json = json::Encode(later.receiver);
      out[phone / 2] = {std::move(loaded), std::move(later)};
    }
    return out;
  }();
  return pairs[phone / 2][later];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Phones(0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView rest = fuzz::InputBytes(data + 1, size - 1);
  size_t device = data[0] % fuzz::kWorldDevices;
  const core::Account* base = &fuzz::World().accounts[device];
  const std::string* base_json = &fuzz::World().json[device];
  Bytes env;
  switch ((data[0] / fuzz::kWorldDevices) % 3) {
    case 0:
      env.assign(rest.begin(), rest.end());
      break;
    case 1: {
      Result<Bytes> sealed = core::SealEnvelope(rest, base->Me->Bundle().DH, Bytes(32, 1), core::HintKind::kMessage,
                                                {}, UnixSeconds(1), false);
      if (!sealed) return 0;
      env = std::move(*sealed);
      break;
    }
    case 2: {
      const PhonePair& p = Phones(device & ~size_t{1}, device & 1);
      core::Ratchet session = p.session;
      env = SealBody(session, fuzz::World().accounts[(device & ~size_t{1}) ^ 2], *p.contact, rest);
      if (env.empty()) return 0;
      base = &p.receiver;
      base_json = &p.json;
      break;
    }
  }
  core::Account to = fuzz::CopyAccount(*base);
  core::Opened o = core::Open(to, Steps(), env, fuzz::World().now);
  if (!o.ok()) {
    fuzz::Check(json::Encode(to) == *base_json, "a refused envelope leaves the account as it was");
  }
  return 0;
}

// Linking a new device: link codes as the main device scans them, key
// packets, join packets and link messages. The first input byte picks the
// path:
//   0  scanned text (a link address or a bare code) read as a link code;
//      a code that reads writes back to a text that reads to the same code;
//   1  a key packet for a fixed version-2 code (zero-padded to its size);
//   2  a join packet offered to a fixed waiting device;
//   3  a link message's JSON: its rules, and, when it keeps them, sealed by
//      the main device's session and opened by the new device's, which must
//      give the same message;
//   4  a link packet opened by the new device's session;
//   5  a link packet's plaintext (its length field and JSON, zero-padded),
//      sealed by the harness under the key the new device's session opens
//      with, so the framing behind authentication is reached; an opened
//      message keeps the message rules and re-encodes to itself, and only
//      an opened one uses up a counter value.
#include <algorithm>

#include "base/json.h"
#include "core/link/link_code.h"
#include "core/link/link_session.h"
#include "crypto/aead.h"
#include "crypto/hkdf.h"
#include "support/fixtures.h"
#include "support/identities.h"

using namespace zelvo;

namespace {

const core::RelayHosts kRelays{"relay.zelvo.test", {"old.zelvo.test"}};
constexpr UnixMillis kNow{1700000000000};

// A new device's session whose receive key the harness knows: the session
// is made from fixed key-agreement outputs, and the harness derives the same
// keys from them. The labels are the session's own; the start-up check below
// fails if they drift apart.
struct Forger {
  core::LinkSess session;
  Bytes key;  // what the session opens with
  explicit Forger(const core::LinkCode& code) {
    const Bytes eph(32, 0x61), ct(1088, 0x62), dh(32, 0x63), kem(32, 0x64);
    session = core::newLinkSess(eph, ct, Secret(dh), code, Secret(kem), core::LinkRole::kWaiting).first;
    Secret okm = crypto::HKDF(Secret(Concat(dh, kem)), core::linkTranscript(eph, ct, code), "zelvo-link-v1", 96);
    key = ToBytes(okm.view().subspan(32, 32));
    std::string text = json::Encode(core::LinkMsg{.Op = "wait"});
    Bytes plain;
    AppendBigEndian(plain, static_cast<uint32_t>(text.size()));
    plain.insert(plain.end(), text.begin(), text.end());
    fuzz::Check(Open(plain).has_value(), "the harness seals what the session opens");
  }
  Result<core::LinkMsg> Open(ByteView plain) {
    Bytes padded(plain.begin(), plain.end());
    padded.resize(core::kLinkPacketSize - crypto::kAeadTagSize);
    Bytes nonce(8, 0);
    AppendBigEndian(nonce, session.opened());
    return session.Open(crypto::Seal(key, nonce, padded, AsBytes(std::string_view("zelvo-link-msg-v1"))));
  }
};

void Forged(Forger& f, ByteView plain) {
  uint32_t before = f.session.opened();
  Result<core::LinkMsg> m = f.Open(plain);
  fuzz::Check(f.session.opened() == before + (m ? 1 : 0), "only an opened message uses a counter value");
  if (!m) return;
  fuzz::Check(m->valid(), "an opened message keeps its rules");
  std::string text = json::Encode(*m);
  Result<core::LinkMsg> again = json::Decode<core::LinkMsg>(text);
  fuzz::Check(again.has_value() && json::Encode(*again) == text, "an opened message re-encodes to itself");
}

// A waiting new device with a fixed rendezvous secret and ML-KEM key, and
// the session pair of one completed join (fresh X25519 keys at start-up).
struct Fixed {
  core::LinkWait wait = core::newLinkWait("", Bytes(32, 0x51), fuzz::FixedKEM(0x52), kNow);
  core::LinkCode v2 = [this] {
    core::LinkCode c = wait.Code();
    c.KEM.clear();
    return c;
  }();
  core::LinkSess joining;
  core::LinkSess waiting;
  Forger forger{wait.Code()};
  Fixed() {
    core::LinkWait w = core::newLinkWait("", Bytes(32, 0x53), fuzz::FixedKEM(0x52), kNow);
    Result<core::LinkJoined> joined = core::LinkJoin(kNow, w.Code());
    fuzz::Check(joined.has_value(), "the fixed code can be joined");
    Result<core::LinkSess> accepted = w.Accept(joined->packet, kNow);
    fuzz::Check(accepted.has_value(), "the fixed join packet is accepted");
    joining = std::move(joined->session);
    waiting = std::move(*accepted);
  }
};

Fixed& Get() {
  static Fixed f;
  return f;
}

bool SameCode(const core::LinkCode& a, const core::LinkCode& b) {
  return a.X == b.X && a.RV == b.RV && a.KEMHash == b.KEMHash && a.Exp == b.Exp && a.Host == b.Host;
}

void Scanned(std::string_view text) {
  (void)core::splitLinkQR(text);
  Result<core::LinkCode> code = core::ParseLinkCode(text, kNow, kRelays);
  if (!code) return;
  Result<core::LinkCode> again = core::ParseLinkCode(code->Encode(kRelays), kNow, kRelays);
  fuzz::Check(again.has_value() && SameCode(*again, *code), "a link code's address reads back to the same code");
}

void KeyPacket(ByteView in) {
  Bytes packet(in.begin(), in.end());
  packet.resize(core::kLinkPacketSize);
  core::LinkCode code = Get().v2;
  if (code.TakeKey(packet)) {
    fuzz::Check(code.KEM == Get().wait.Code().KEM, "only the code's own key is taken");
  } else {
    fuzz::Check(code.KEM.empty(), "a refused key packet leaves the code as it was");
  }
}

void JoinPacket(ByteView in) {
  // A fresh wait each time: a wait that accepts is used up.
  core::LinkWait wait = core::newLinkWait("", Bytes(32, 0x51), fuzz::FixedKEM(0x52), kNow);
  (void)wait.Accept(in, kNow);
}

void Message(std::string_view text) {
  Result<core::LinkMsg> m = json::Decode<core::LinkMsg>(text);
  if (!m || !m->valid()) return;
  Result<Bytes> packet = Get().joining.Seal(*m);
  if (!packet) return;
  Result<core::LinkMsg> opened = Get().waiting.Open(*packet);
  fuzz::Check(opened.has_value() && json::Encode(*opened) == json::Encode(*m), "a sealed link message opens to itself");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView rest = fuzz::InputBytes(data + 1, size - 1);
  std::string_view text = fuzz::InputText(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: Scanned(text); break;
    case 1: KeyPacket(rest); break;
    case 2: JoinPacket(rest); break;
    case 3: Message(text); break;
    case 4: {
      uint32_t before = Get().waiting.opened();
      Result<core::LinkMsg> m = Get().waiting.Open(rest);
      fuzz::Check(!m.has_value() && Get().waiting.opened() == before, "a forged link packet is refused and uses nothing");
      break;
    }
    case 5: Forged(Get().forger, rest); break;
  }
  return 0;
}

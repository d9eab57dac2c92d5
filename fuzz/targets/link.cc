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
//   4  a link packet opened by the new device's session.
#include <algorithm>

#include "base/json.h"
#include "core/link/link_code.h"
#include "core/link/link_session.h"
#include "support/fixtures.h"
#include "support/identities.h"

using namespace zelvo;

namespace {

const core::RelayHosts kRelays{"relay.zelvo.test", {"old.zelvo.test"}};
constexpr UnixMillis kNow{1700000000000};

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
  switch (data[0] % 5) {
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
  }
  return 0;
}

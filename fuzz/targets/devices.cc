// Device lists and device handshakes as peers send them, against fixed
// identities (support/identities.h). The first input byte picks the path:
//   0  a device list's JSON, checked for form and signature against the
//      signer; a list that reads writes back to the same text and keeps
//      its verdict;
//   1  a device intro's JSON, answered by the fixed target device: the
//      responder's keys and ratchet; an intro that reads writes back to the
//      same text.
#include "base/json.h"
#include "core/devices/devhandshake.h"
#include "core/devices/device.h"
#include "core/devices/devsign.h"
#include "support/fixtures.h"
#include "support/identities.h"
#include "support/reencode.h"

using namespace zelvo;

namespace {

struct Fixed {
  core::Identity signer = fuzz::FixedIdentity(0x21);     // the sending account (and its main device)
  core::Identity responder = fuzz::FixedIdentity(0x31);  // the receiving account's device
  core::mlkeminc::DecapsKey kem = fuzz::FixedKEM(0x32);  // that device's ML-KEM key
};

const Fixed& Get() {
  static const Fixed f;
  return f;
}

void List(std::string_view text) {
  Result<std::optional<core::DeviceList>> list = json::Decode<std::optional<core::DeviceList>>(text);
  if (!list) return;
  bool formed = core::wellFormed(list->has_value() ? &**list : nullptr);
  bool signed_ok = core::Check(*list, Get().signer.Bundle()).has_value();
  fuzz::Check(!signed_ok || formed, "a list that passes its check is well formed");
  if (!list->has_value()) return;
  std::optional<core::DeviceList> reread = fuzz::Reencoded(*list, "a device list re-encodes to the same bytes");
  fuzz::Check(core::Check(reread, Get().signer.Bundle()).has_value() == signed_ok,
              "a list's verdict survives a re-encoding");
}

void Intro(std::string_view text) {
  Result<core::DevIntro> n = json::Decode<core::DevIntro>(text);
  if (!n) return;
  (void)fuzz::Reencoded(*n, "a device intro re-encodes to the same bytes");
  if (!n->wellFormed()) return;
  const Fixed& f = Get();
  Result<core::DevxKeys> keys = core::devxResp(f.responder, f.kem, f.signer.Bundle().DH, *n, f.signer.Bundle(),
                                               f.responder.Bundle());
  if (keys) (void)core::devxReceiver(*keys, f.responder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz::InputText(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    List(text);
  } else {
    Intro(text);
  }
  return 0;
}

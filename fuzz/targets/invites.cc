// Long and short invites as users paste or scan them. The first input byte
// picks the path:
//   0  a long invite text (or link, or pasted message);
//   1  a scanned QR payload, turned back into a text and read;
//   2  a short invite text;
//   3  the plaintext of a short invite's packet, sealed by the harness under
//      a fixed seed, opened as the scanning side opens a fetched packet.
// An invite that reads writes back to a text that reads to the same invite.
#include <algorithm>

#include "core/account/invite.h"
#include "core/account/invite3.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "support/fixtures.h"
#include "support/invites.h"

using namespace zelvo;

namespace {

const core::RelayHosts& kRelays = fuzz::kInviteRelays;

const core::ShortInvite& FixedShort() {
  static const core::ShortInvite s = fuzz::FixedShortInvite();
  return s;
}

void LongText(std::string_view text) {
  Result<core::Invite> inv = core::DecodeInvite(text, kRelays);
  if (!inv) return;
  Result<core::Invite> again = core::DecodeInvite(inv->Encode(), kRelays);
  fuzz::Check(again.has_value() && *again == *inv, "an invite's text reads back to the same invite");
  Result<core::Invite> scanned = core::DecodeInvite(core::InviteQRText(core::InviteQR(text)), kRelays);
  fuzz::Check(scanned.has_value() && *scanned == *inv, "an invite's QR payload reads back to the same invite");
  (void)inv->Link(kRelays);
}

void ShortText(std::string_view text) {
  Result<core::ShortInvite> s = core::DecodeShortInvite(text, kRelays);
  if (!s) return;
  Result<core::ShortInvite> again = core::DecodeShortInvite(s->Encode(), kRelays);
  fuzz::Check(again.has_value() && again->S.view().size() == s->S.view().size() &&
                  std::equal(again->S.view().begin(), again->S.view().end(), s->S.view().begin()) &&
                  again->Hash == s->Hash && again->Host == s->Host,
              "a short invite's text reads back to the same short invite");
}

void Packet(ByteView plain_in) {
  // The packet is the sealed plaintext at its fixed size; short inputs are
  // padded with zeros as a real packet is.
  Bytes plain(plain_in.begin(), plain_in.end());
  plain.resize(core::kInvitePacketSize - 16);
  Secret key = crypto::HKDF(FixedShort().S, {}, "zelvo-invite-key-v3", 32);
  Bytes packet = crypto::Seal(key, Bytes(12, 0), plain, AsBytes(std::string_view("zelvo-invite-v3")));
  Result<core::Invite> inv = FixedShort().Open(packet, kRelays);
  if (inv) {
    auto hash = crypto::Sha256(inv->raw());
    fuzz::Check(std::equal(hash.begin(), hash.end(), FixedShort().Hash.begin()), "an opened packet's invite has the hash");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz::InputText(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: LongText(text); break;
    case 1: LongText(core::InviteQRText(text)); break;
    case 2: ShortText(text); break;
    case 3: Packet(fuzz::InputBytes(data + 1, size - 1)); break;
  }
  return 0;
}

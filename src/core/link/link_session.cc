/*
 * Derives the keys of a link session and turns messages into fixed-size sealed packets and back.
 * newLinkSess binds both agreement secrets to a transcript of the join and splits the result into
 * two direction keys and a confirmation value. Seal and Open then each keep their own counter,
 * which serves as the nonce and is not sent, so packets open only in the order they were sealed.
 * Both call LinkMsg::valid, so a malformed message is neither sent nor accepted.
 */
#include "core/link/link_session.h"

#include <algorithm>
#include <limits>

#include "base/encoding.h"
#include "core/account/account.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "core/names.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"

namespace zelvo::core {
namespace {

constexpr std::string_view kSessionLabel = "zelvo-link-v1";
constexpr std::string_view kMessageAD = "zelvo-link-msg-v1";
// Less the 4-byte length field this leaves 16,364 bytes, which is kMaxLinkMsgJson.
constexpr size_t kPlainSize = kLinkPacketSize - crypto::kAeadTagSize;  // 16,368

// Eight zero bytes and the big-endian counter make the 12-byte GCM nonce; counter 1 ends in 00 00
// 00 01.
Bytes linkNonce(uint32_t counter) {
  Bytes nonce(8, 0);
  AppendBigEndian(nonce, counter);
  return nonce;
}

bool offerValid(const LinkMsg& m) {
  if (!m.Dev || m.Dev->ID.v == 0 || m.Dev->Kind == 0 || !m.Dev->wellFormed()) return false;
  if (m.Dev->Name != cleanName(m.Dev->Name)) return false;
  // The main device keeps this secret for the new device's mailbox, so it
  // must be the secret of the mailbox the device announces.
  return m.BoxSec.size() == 32 && ConstantTimeEqual(m.Dev->Box, BoxAddr(m.BoxSec));
}

bool packValid(const LinkMsg& m) {
  Result<Bytes> file = Unbase64Url(m.File, Base64Mode::kStrict);
  return file && file->size() == 16 && m.Key.size() == 32 && m.SHA.size() == 32 && m.Size > 0 &&
         m.Size <= kMaxLinkPack;
}

}  // namespace

bool LinkMsg::valid() const {
  const bool no_offer = !Dev && BoxSec.empty();
  const bool no_pack = File.empty() && Key.empty() && SHA.empty() && Size == 0;
  if (Op == "offer") return no_pack && offerValid(*this);
  if (Op == "pack") return no_offer && packValid(*this);
  if (Op == "wait" || Op == "done" || Op == "no") return no_offer && no_pack;
  return false;
}

Result<Bytes> LinkSess::Seal(const LinkMsg& msg) {
  // A spent counter would repeat a nonce under the same key.
  if (!msg.valid() || send_.size() != 32 || ns_ == std::numeric_limits<uint32_t>::max()) {
    return Fail(ErrLink());
  }
  // The text may hold a mailbox secret or the pack key: wiped on every path.
  std::string text = json::Encode(msg);
  // Must precede the copy below, which would otherwise run past the end of the plaintext buffer.
  if (text.size() > kMaxLinkMsgJson) {
    SecureWipe(text.data(), text.size());
    return Fail(ErrTooBig());
  }
  // The length field tells Open where the JSON stops and the filler begins: a 13-byte text gives
  // 00 00 00 0D.
  Bytes head;
  AppendBigEndian(head, static_cast<uint32_t>(text.size()));
  Secret plain(kPlainSize);
  std::copy(head.begin(), head.end(), plain.begin());
  std::copy(text.begin(), text.end(), plain.begin() + 4);
  SecureWipe(text.data(), text.size());
  Bytes sealed = crypto::Seal(send_, linkNonce(ns_), plain, AsBytes(kMessageAD));
  ++ns_;
  return sealed;
}

Result<LinkMsg> LinkSess::Open(ByteView packet) {
  if (packet.size() != kLinkPacketSize || recv_.size() != 32) return Fail(ErrLink());
  Result<Bytes> opened = crypto::Open(recv_, linkNonce(nr_), packet, AsBytes(kMessageAD));
  if (!opened) return Fail(ErrLink());
  Secret plain(std::move(*opened));
  const uint32_t n = ReadBigEndian<uint32_t>(plain.view());
  if (n > plain.size() - 4) return Fail(ErrLink());
  std::string_view text(reinterpret_cast<const char*>(plain.data()) + 4, n);
  Result<LinkMsg> msg = json::Decode<LinkMsg>(text);
  if (!msg || !msg->valid()) return Fail(ErrLink());
  // Moves only for an accepted message, so a stray packet does not put the two sides' counters out
  // of step.
  ++nr_;
  return msg;
}

void LinkSess::Wipe() {
  send_.Wipe();
  recv_.Wipe();
}

Bytes linkTranscript(ByteView ephemeral, ByteView kem_ciphertext, const LinkCode& code) {
  Bytes exp;
  AppendBigEndian(exp, static_cast<uint32_t>(code.Exp.count()));
  auto kem_hash = crypto::Sha256(code.KEM);
  auto ct_hash = crypto::Sha256(kem_ciphertext);
  // Each part has a fixed length, the KEM key and ciphertext because they go in as hashes, so the
  // parts need no separators.
  auto digest = crypto::Sha256({AsBytes(kSessionLabel), code.X, kem_hash, code.RV, exp, ephemeral, ct_hash});
  return Bytes(digest.begin(), digest.end());
}

std::pair<LinkSess, Secret> newLinkSess(ByteView ephemeral, ByteView kem_ciphertext, Secret dh_output,
                                        const LinkCode& code, Secret kem_secret, LinkRole role) {
  Secret ikm(Concat(dh_output, kem_secret));
  dh_output.Wipe();
  kem_secret.Wipe();
  // Bytes 0 to 31 are the waiting side's send key, 32 to 63 the joining side's, 64 to 95 the
  // confirmation value. Both sides must keep this order and that of the two secrets in `ikm`.
  Secret okm = crypto::HKDF(ikm, linkTranscript(ephemeral, kem_ciphertext, code), kSessionLabel, 96);
  ikm.Wipe();
  Secret first(ByteView(okm.data(), 32));
  Secret second(ByteView(okm.data() + 32, 32));
  Secret confirm(ByteView(okm.data() + 64, 32));
  LinkSess s;
  if (role == LinkRole::kWaiting) {
    s.send_ = std::move(first);
    s.recv_ = std::move(second);
  } else {
    s.send_ = std::move(second);
    s.recv_ = std::move(first);
  }
  return {std::move(s), std::move(confirm)};
}

}  // namespace zelvo::core

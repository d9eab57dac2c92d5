/*
 * Runs both ends of the handshake that turns a shared secret and a fresh X25519 exchange into
 * three keys and a confirmation code, then sends and checks the sealed control messages.
 * TransferJoin and TransferServe mirror each other: a write on one side meets a read of exactly
 * that size on the other, so order and sizes must change together. Both end up with the same
 * transcript, which salts the key derivation and is bound into what is sealed afterwards. keys()
 * has to run before the first control message, because it fills the keys those messages use.
 */
#include "store/transfer.h"

#include <array>
#include <cstdio>

#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "crypto/x25519.h"
#include "store/transfer_code.h"

namespace zelvo::store {
namespace {

constexpr std::string_view kTransferMagic = "ZLT2";
constexpr std::string_view kCommitLabel = "zelvo-transfer-commit";
constexpr std::string_view kKeyLabel = "zelvo-transfer-v2";
constexpr size_t kKeySize = crypto::kX25519KeySize;
// The magic and a SHA-256 digest, 36 bytes; with the two 32-byte public keys after it the
// transcript comes to 100.
constexpr size_t kHelloSize = 4 + 32;

// The four control texts: distinct, 17 to 20 ASCII bytes each.
constexpr std::string_view kReadyText = "zelvo transfer ready";
constexpr std::string_view kGoText = "zelvo transfer go";
constexpr std::string_view kDoneText = "zelvo transfer done";
constexpr std::string_view kByeText = "zelvo transfer bye";

// Binds the joiner to its key without showing it yet. Both sides compute this, so the label and
// the order of the inputs are part of the protocol.
std::array<uint8_t, 32> commitment(ByteView joiner_key) { return crypto::Sha256({AsBytes(kCommitLabel), joiner_key}); }

// Reads exactly buf.size() bytes; anything less is a failure.
bool readExactly(ByteSource& source, std::span<uint8_t> buf) {
  Result<size_t> got = ReadFull(source, buf);
  return got && *got == buf.size();
}

// The step must differ between two messages under one key, since an AEAD nonce may not repeat. The
// joiner's key uses 0 for ready and 1 for done, the server's key 1 for go and 0 for bye.
std::array<uint8_t, crypto::kAeadNonceSize> ctlNonce(uint8_t step) {
  std::array<uint8_t, crypto::kAeadNonceSize> nonce{};
  nonce.back() = step;
  return nonce;
}

}  // namespace

// Both sides must call this with the same secret, shared secret and transcript; a difference in
// one of them gives unrelated keys and, almost surely, another code.
void TransferConn::keys(ByteView secret, Secret shared) {
  Secret ikm(Concat(secret, shared.view()));
  shared.Wipe();
  // Bytes 0 to 95 are the three keys, in the order data, joiner, server; bytes 96 to 103 are the
  // number behind the code.
  Secret okm = crypto::HKDF(ikm, tr_, kKeyLabel, 128);
  data_key_ = Secret(okm.view().subspan(0, 32));
  joiner_key_ = Secret(okm.view().subspan(32, 32));
  server_key_ = Secret(okm.view().subspan(64, 32));
  uint64_t n = ReadBigEndian<uint64_t>(okm.view().subspan(96, 8));
  char digits[8];
  // The remainder is taken in 64 bits, before the cast, so it fits an unsigned. A number of
  // 5,000,042 leaves 42 and prints as "000042"; six digits and the terminator take 7 of the 8
  // bytes.
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(n % 1'000'000));
  code_ = digits;
}

Status TransferConn::sendCtl(const Secret& key, uint8_t nonce_byte, std::string_view text) {
  if (closed_) return Fail(core::ErrTransfer());
  // No length goes ahead of the message: the receiver works it out from the text it expects. The
  // transcript as associated data keeps a message from opening in another handshake.
  return conn_->Write(crypto::Seal(key, ctlNonce(nonce_byte), AsBytes(text), tr_));
}

Status TransferConn::recvCtl(const Secret& key, uint8_t nonce_byte, std::string_view text) {
  if (closed_) return Fail(core::ErrTransfer());
  Bytes sealed(text.size() + crypto::kAeadTagSize);
  if (!readExactly(*conn_, sealed)) return Fail(core::ErrTransfer());
  Result<Bytes> plain = crypto::Open(key, ctlNonce(nonce_byte), sealed, tr_);
  // Opening proves the key, step and transcript; the comparison then makes sure it is the text
  // this step calls for.
  if (!plain || !ConstantTimeEqual(*plain, AsBytes(text))) return Fail(core::ErrTransfer());
  return {};
}

Status TransferConn::SendGo() { return sendCtl(server_key_, 1, kGoText); }
Status TransferConn::WaitGo() { return recvCtl(server_key_, 1, kGoText); }
Status TransferConn::SendDone() { return sendCtl(joiner_key_, 1, kDoneText); }
Status TransferConn::WaitDone() { return recvCtl(joiner_key_, 1, kDoneText); }
Status TransferConn::SendBye() { return sendCtl(server_key_, 0, kByeText); }
Status TransferConn::WaitBye() { return recvCtl(server_key_, 0, kByeText); }

Result<StreamWriter> TransferConn::Data() {
  if (closed_) return Fail(core::ErrTransfer());
  // Must match ReadData in key, prefix, transcript and framing, or the joiner cannot read the
  // stream.
  return StreamWriter(*conn_, data_key_, Bytes(kStreamPrefixSize), tr_, /*framed=*/true);
}

Result<StreamReader> TransferConn::ReadData() {
  if (closed_) return Fail(core::ErrTransfer());
  return StreamReader(*conn_, data_key_, Bytes(kStreamPrefixSize), tr_, /*framed=*/true);
}

void TransferConn::Close() {
  // With the flag set, later sends, receives and stream requests fail before they reach a wiped
  // key. Code() still answers.
  closed_ = true;
  data_key_.Wipe();
  joiner_key_.Wipe();
  server_key_.Wipe();
}

Result<TransferConn> TransferJoin(ByteStream& conn, ByteView secret) {
  if (secret.size() != kTransferSecretSize) return Fail(core::ErrTransfer());
  crypto::X25519PrivateKey own = crypto::NewX25519();
  Bytes hello = Concat(AsBytes(kTransferMagic), commitment(own.PublicKey()));
  if (!conn.Write(hello)) return Fail(core::ErrTransfer());
  Bytes server_key(kKeySize);
  if (!readExactly(conn, server_key)) return Fail(core::ErrTransfer());
  Result<Secret> shared = crypto::DH(own, server_key);
  if (!shared) return Fail(core::ErrTransfer());
  // The key is revealed only after the server's key has arrived, so the server chose its own
  // knowing just the commitment.
  if (!conn.Write(own.PublicKey())) return Fail(core::ErrTransfer());  // the shared secret goes with `shared`
  // Hello, server key, joiner key: the same order as in TransferServe, whichever side's key is the
  // own one.
  TransferConn ch(conn, Concat(hello, server_key, own.PublicKey()));
  ch.keys(secret, std::move(*shared));
  // Shows the server that this side holds the secret. Nothing sealed has come back yet; the first
  // such message from the server is the one WaitGo reads.
  if (!ch.sendCtl(ch.joiner_key_, 0, kReadyText)) return Fail(core::ErrTransfer());
  return ch;
}

Result<TransferConn> TransferServe(ByteStream& conn, ByteView secret) {
  if (secret.size() != kTransferSecretSize) return Fail(core::ErrTransfer());
  Bytes hello(kHelloSize);
  if (!readExactly(conn, hello) || AsString(ByteView(hello).first(4)) != kTransferMagic) {
    return Fail(core::ErrTransfer());
  }
  crypto::X25519PrivateKey own = crypto::NewX25519();
  if (!conn.Write(own.PublicKey())) return Fail(core::ErrTransfer());
  Bytes joiner_key(kKeySize);
  if (!readExactly(conn, joiner_key)) return Fail(core::ErrTransfer());
  // The joiner committed to its key before it saw ours: it cannot pick one
  // to steer the confirmation code.
  if (!ConstantTimeEqual(commitment(joiner_key), ByteView(hello).subspan(4))) return Fail(core::ErrTransfer());
  Result<Secret> shared = crypto::DH(own, joiner_key);
  if (!shared) return Fail(core::ErrTransfer());
  TransferConn ch(conn, Concat(hello, own.PublicKey(), joiner_key));
  ch.keys(secret, std::move(*shared));
  // A joiner with another secret derived other keys, so its ready message does not open here and
  // no channel is returned.
  if (!ch.recvCtl(ch.joiner_key_, 0, kReadyText)) return Fail(core::ErrTransfer());
  return ch;
}

}  // namespace zelvo::store

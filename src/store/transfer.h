// The transfer channel: moving an account to a new device over the local
// network. The server (the device that shows the transfer code and accepts
// the connection, and sends) and the joiner (the device that read the code
// and connected, and receives) run a handshake over the connection that
// authenticates both through the code's 32-byte secret and yields a 6-digit
// confirmation code for both users to compare. Then short sealed control
// messages mark the steps, and the account data travels between "go" and
// "done" as a framed chunk stream.
//
//   joiner: "ZLT2" + SHA-256("zelvo-transfer-commit" ‖ its X25519 key)
//   server: its ephemeral X25519 key
//   joiner: its ephemeral X25519 key (checked against the commitment)
//   joiner: "ready"
//
// Keys: HKDF-SHA256 of the secret ‖ the X25519 shared secret, with the 100
// bytes above as salt (the transcript) and "zelvo-transfer-v2": data key,
// joiner's control key, server's control key, and 8 bytes read as a number
// modulo 1,000,000 for the code. Control messages are sealed under their
// sender's key with a nonce of 11 zero bytes and a per-step byte and the
// transcript as associated data.
//
// The engine owns listening, dialling, the confirmation dialogue and what
// is sent. A channel is driven by one task at a time.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "store/byte_stream.h"
#include "store/chunk_stream.h"

namespace zelvo::store {

class TransferConn {
 public:
  TransferConn(TransferConn&&) noexcept = default;
  TransferConn& operator=(TransferConn&&) noexcept = default;

  // The six-digit confirmation code, equal on both sides of one handshake.
  const std::string& Code() const { return code_; }

  // The control messages, in the order they flow: go (server, once its user
  // confirmed the code), done (joiner, once it has the data), bye (server,
  // last). Sending on a closed channel, and every failure to receive (a
  // message cut short, not opening or holding another text, or a closed
  // channel), is err.core.transfer; a connection failing while a message is
  // sent gives the connection's error.
  Status SendGo();
  Status WaitGo();
  Status SendDone();
  Status WaitDone();
  Status SendBye();
  Status WaitBye();

  // The server's writer of the account data on the connection, and the
  // joiner's reader of it: a framed chunk stream under the data key.
  // err.core.transfer on a closed channel.
  Result<StreamWriter> Data();
  Result<StreamReader> ReadData();

  // Ends the channel's use and wipes its keys; the connection stays open
  // (its owner closes it).
  void Close();

 private:
  friend Result<TransferConn> TransferServe(ByteStream& conn, ByteView secret);
  friend Result<TransferConn> TransferJoin(ByteStream& conn, ByteView secret);
  TransferConn(ByteStream& conn, Bytes transcript) : conn_(&conn), tr_(std::move(transcript)) {}

  void keys(ByteView secret, Secret shared);
  Status sendCtl(const Secret& key, uint8_t nonce_byte, std::string_view text);
  Status recvCtl(const Secret& key, uint8_t nonce_byte, std::string_view text);

  ByteStream* conn_;
  Bytes tr_;  // the 100-byte handshake transcript
  Secret data_key_;    // kData: the account data stream
  Secret joiner_key_;  // kNew: the joiner's control messages
  Secret server_key_;  // kBye: the server's control messages
  std::string code_;
  bool closed_ = false;
};

// The server's side of the handshake on `conn` (which must outlive the
// channel), ending with the joiner's ready message. err.core.transfer for a
// secret that is not 32 bytes and for every failed step (short read,
// failed write, wrong magic, broken commitment, bad key, a ready message
// that does not open); the connection's own errors are not reported.
Result<TransferConn> TransferServe(ByteStream& conn, ByteView secret);

// The joiner's side, ending with sending the ready message. Fails as
// TransferServe.
Result<TransferConn> TransferJoin(ByteStream& conn, ByteView secret);

}  // namespace zelvo::store

// The HTTPS client of one relay server: mailboxes (open, put one or many,
// long-poll, acknowledge, close), the file store, TURN credentials and
// update downloads.
//
// A Client is a small value: copies share one transport (one connection
// pool, one worker thread, one TLS and pin setting), so the ordinary calls,
// bounded by the client's time-out, and the file and download calls,
// bounded by deadlines of their own, reuse the same connections. Nothing in
// a client changes after it is made; any number of threads may call it at
// once. Every call blocks until the reply, its time-out or its stop token.
//
// Failures: transport errors come back as ErrCancelled, ErrTimedOut,
// ErrPinning or a TransportError (relay_errors.h); the server's refusals
// through StatusErr; a 200 reply that does not decode as its JSON gives the
// decoding error. No call retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "store/http_transport.h"
#include "store/relay_address.h"

namespace zelvo::store {

struct RelaySettings {
  // Test mode: the configured base may be plain http, and a loopback base
  // runs without the pin check (relay_address.h). Never set in use.
  bool test_mode = false;
  // The two root pins, the trusted roots and (tests) name overrides.
  TlsTrust trust;
  // The whole exchange of an ordinary call, reply body included.
  std::chrono::milliseconds timeout{75'000};
  // Sized file transfers: `timeout` plus `file_step` for every whole
  // 64 KiB, at most `file_cap`.
  std::chrono::milliseconds file_step{1'000};
  std::chrono::milliseconds file_cap{600'000};
};

// One message taken from a mailbox.
struct Packet {
  int64_t ID = 0;  // the server's sequence number
  Bytes Data;      // the envelope
};

// One message to put.
struct PutItem {
  Bytes Addr;  // the target mailbox's address
  Bytes Data;  // the envelope
};

struct GetReply {
  std::vector<Packet> packets;  // in the server's order
  int64_t last = 0;             // the cursor to store: the reply's "last"
};

// TURN access for calls. As returned by Turn, tidied by TidyTurnCreds
// (turn_creds.h): TTL lies in 0..86,400 s, URLs holds at most 8 well-formed
// "turn:" or "turns:" addresses, and no field is longer than 512 bytes.
struct TurnCreds {
  std::vector<std::string> URLs;
  std::string Username;
  std::string Credential;
  int64_t TTL = 0;  // seconds; 0 means do not cache
  static constexpr auto JsonFields() {
    return std::tuple{json::F("urls", &TurnCreds::URLs), json::F("username", &TurnCreds::Username),
                      json::F("credential", &TurnCreds::Credential), json::F("ttl", &TurnCreds::TTL)};
  }
};

// Reply ceilings: what is read of a body at most.
inline constexpr size_t kJsonReplyLimit = 64u << 20;
inline constexpr size_t kFileReplyLimit = (16u << 20) + 1;
inline constexpr size_t kSmallReplyLimit = 4096;
// The largest file a sized download fetches (a link pack), and the unit its
// blobs are padded to.
inline constexpr int64_t kMaxSizedFile = 512ll << 20;
inline constexpr int64_t kFileUnit = 262'144;

// The deadline of a sized file transfer under the default settings: 75 s
// plus 1 s for every whole 64 KiB of `size`, at most 600 s.
std::chrono::milliseconds FileWait(int64_t size);

class Client {
 public:
  // The base address unchanged but for its trailing "/" characters.
  const std::string& Base() const { return base_; }

  Status BoxOpen(std::stop_token stop, ByteView secret) const;
  // Opens a mailbox that holds an invite.
  Status BoxOpenInvite(std::stop_token stop, ByteView secret) const;
  Status Put(std::stop_token stop, ByteView addr, ByteView data) const;
  // One result per item, in order, or the error of the whole request:
  // err.core.noMany when the server has no batch put (a 404 without its
  // mailbox words), err.core.serverCount when the count of statuses is not
  // the count of items. Item results: 404 gives ErrBoxGone, other refusals
  // StatusErr of the bare status.
  Result<std::vector<Status>> PutMany(std::stop_token stop, const std::vector<PutItem>& items) const;
  // The messages after `after`, held by the server until one arrives when
  // `wait` is set. A message whose data does not decode is left out. On
  // failure the caller keeps its cursor.
  Result<GetReply> Get(std::stop_token stop, ByteView secret, int64_t after, bool wait) const;
  Status Ack(std::stop_token stop, ByteView secret, int64_t upto) const;
  Status BoxClose(std::stop_token stop, ByteView secret) const;

  // Uploads a file the server lets be downloaded `n` times; its ID.
  Result<std::string> FilePut(std::stop_token stop, ByteView data, int n) const;
  // As FilePut, bounded by the size-based deadline instead of the time-out.
  Result<std::string> FilePutSized(std::stop_token stop, ByteView data, int n) const;
  // A file of at most 16 MiB: up to 16 MiB + 1 bytes are read, so the
  // caller can tell an overlong file. An ID that is not unpadded URL-safe
  // base64 gives err.core.noBox without a request.
  Result<Bytes> FileGet(std::stop_token stop, std::string_view id) const;
  // A file of `size` bytes before padding to whole 256 KiB units (a link
  // pack): up to the padded size + 1 bytes are read, under the size-based
  // deadline. A size above 512 MiB, or below 0, gives err.core.size without
  // a request.
  Result<Bytes> FileGetSized(std::stop_token stop, std::string_view id, int64_t size) const;

  Result<TurnCreds> Turn(std::stop_token stop, ByteView secret) const;

  // Opens an update download. `address` must be Base + "/download/" + a
  // name that is not empty and holds none of / \ ? # % and no "..", else
  // err.core.notUploadURL without a request. Only the stop token bounds the
  // download, the stream's reads included.
  Result<std::unique_ptr<ReplyStream>> Download(std::stop_token stop, std::string_view address) const;

 private:
  friend Client NewClient(std::string_view base, const RelaySettings& settings);
  friend Client NewPeerClient(std::string_view host, const RelaySettings& settings);
  Client(RelayTarget target, const RelaySettings& settings);

  Result<Bytes> post(std::stop_token stop, std::string_view path, std::string body) const;
  Result<std::string> filePut(std::stop_token stop, ByteView data, int n, std::chrono::milliseconds timeout) const;
  Result<Bytes> fileGet(std::stop_token stop, std::string_view id, size_t limit,
                        std::chrono::milliseconds timeout) const;

  std::string base_;
  std::optional<Error> refused_;
  RelaySettings settings_;
  std::shared_ptr<HttpTransport> transport_;
};

// A client for a configured base address (the account's relay, the update
// server). Never fails: an address that is refused (relay_address.h) gives
// a client whose every call fails with err.core.relayAddress.
Client NewClient(std::string_view base, const RelaySettings& settings);

// A client for a relay host a peer named ("name[:port]"), reached over
// https with the pin check; refused hosts as for NewClient.
Client NewPeerClient(std::string_view host, const RelaySettings& settings);

}  // namespace zelvo::store

// The HTTP(S) transport behind the relay client: one libcurl multi handle
// driven by one worker thread of its own. Every call made through one
// transport shares its connections (kept alive, multiplexed over HTTP/2
// where a server over TLS offers it; plain http speaks HTTP/1.1, one call
// at a time on each connection), its TLS settings and its pin check; a call
// blocks its own thread until the exchange ends, and its stop token ends it
// within milliseconds. TLS 1.2 is the lowest version; redirects are not
// followed; no Accept-Encoding is sent; only http and https are spoken.
//
// Safe for concurrent use by any number of threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::store {

// Whom the transport trusts, and where it finds the server.
struct TlsTrust {
  // The root pins of the deployment (root_pins.h).
  std::vector<std::string> pins;
  // Trusted roots in PEM; empty: the system's store.
  std::string roots_pem;
  // curl resolve entries, "host:port:address", so tests can reach a
  // non-loopback name on 127.0.0.1; empty in use.
  std::vector<std::string> resolve;
};

struct TransportConfig {
  // Run the root-pin check after the normal verification.
  bool pin = true;
  TlsTrust trust;
};

enum class HttpMethod { kGet, kPost, kPut };

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;
  std::string_view content_type;  // empty: no Content-Type header
  ByteView body;                  // borrowed until the call returns
  size_t reply_limit = 0;         // at most this much of the reply body is read
  // Bounds the whole exchange, reply body included; zero: only the stop
  // token bounds it.
  std::chrono::milliseconds timeout{0};
};

struct HttpReply {
  long status = 0;
  Bytes body;               // at most the request's reply_limit bytes
  std::string retry_after;  // the "Retry-After" header, empty when absent
};

// The body of a reply being received, read by its caller at its own pace;
// the transfer waits while the caller's buffer is full. Destroying it ends
// the exchange. Read is for one thread at a time.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  virtual long Status() const = 0;
  virtual std::string_view RetryAfter() const = 0;
  // Up to out.size() bytes of the body; 0 at its end. Fails with the
  // transport's error, or with ErrCancelled when the stop token of the call
  // that opened the stream asks to stop.
  virtual Result<size_t> Read(std::span<uint8_t> out) = 0;
};

class HttpTransport {
 public:
  explicit HttpTransport(TransportConfig config);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // One exchange, its reply body read up to the request's limit (the rest
  // is not read). Fails with ErrCancelled (stop requested, before or during
  // the call), ErrTimedOut, ErrPinning or a TransportError.
  Result<HttpReply> Exchange(std::stop_token stop, const HttpRequest& request);

  // Starts an exchange and returns once the reply's status and headers are
  // in; the body is then read through the stream. The stop token keeps
  // bounding the stream. The request's reply_limit is ignored.
  Result<std::unique_ptr<ReplyStream>> Open(std::stop_token stop, const HttpRequest& request);

  class Impl;  // opaque: the worker and its multi handle

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelvo::store

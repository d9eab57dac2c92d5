// How the relay server's refusals become the program's errors: the status
// mapping every relay call shares, the rate error with its pause, and the
// client's own transport errors (cancelled, timed out, pinning, refused
// address). Everything here is immutable once made and safe to share
// between threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "i18n/err.h"

namespace zelvo::store {

// The relay asks the client to slow down (status 429). Its message is the
// Russian text of err.core.rate, and it matches the err.core.rate value (and
// no other) under Error::Is; callers reach the fields with As<RateError>().
class RateError final : public ErrorNode, public i18n::Coder {
 public:
  RateError(std::chrono::seconds after, bool busy) : after_(after), busy_(busy) {}

  // Zero, or the server's "Retry-After" of 1 to 3,600 seconds.
  std::chrono::seconds After() const { return after_; }
  // Set when the server gave its own reason, the fixed text "Слишком часто".
  bool Busy() const { return busy_; }

  std::string Message() const override;
  bool Matches(const ErrorNode& target) const override;
  i18n::Text CodeText() const override;

 private:
  std::chrono::seconds after_;
  bool busy_;
};

// The server's answer to one call, as far as the mapping needs it.
struct StatusReply {
  long status = 0;
  std::string_view body;         // what was read of the body
  std::string_view retry_after;  // the "Retry-After" header, empty when absent
};

// The error for a reply other than 200:
//   404 with the body {"error":"Ящик не найден"} exactly: core::ErrBoxGone();
//   404 otherwise: err.core.noBox;
//   413: err.core.size;
//   429: a RateError (Busy for {"error":"Слишком часто"}, After from
//        "Retry-After" when it reads as 1..3,600 after trimming, else zero);
//   any other: err.core.server with code = the status and msg = the body's
//        "error" text (cut to 200 characters, control characters dropped;
//        empty when the body holds no such text).
// Requires: status != 200.
Error StatusErr(const StatusReply& reply);

// The "error" text of an error body, cleaned for showing: control
// characters (C0, DEL, C1) dropped, invalid UTF-8 replaced, cut to 200
// characters. Empty when the body is not a JSON object with a text "error".
std::string ServerText(std::string_view body);

// err.core.pinning: the server's certificate chain does not end in a pinned
// root.
const Error& ErrPinning();

// err.core.relayAddress: a relay address this client will not talk to (a
// peer named a loopback, link-local or malformed host, or a plain-http or
// loopback base outside test mode). No request is made.
const Error& ErrRelayAddress();

// The caller's stop token asked the call to end.
const Error& ErrCancelled();

// The call's deadline passed before the exchange ended.
const Error& ErrTimedOut();

// err.core.net: any other failure to exchange with the server (connection,
// TLS, protocol), with `what` naming what failed.
Error TransportError(std::string_view what);

}  // namespace zelvo::store

/*
 * Maps a relay reply other than 200 to one of the program's errors and cleans the server's text
 * before it is shown. StatusErr picks the error by status; for 404 and 429 it also decodes the
 * JSON body and compares its text with two fixed phrases. The shared errors are function-local
 * statics, built at the first call and returned by reference from then on, while rate, server and
 * transport errors are made anew for each failure.
 */
#include "store/relay_errors.h"

#include <charconv>
#include <memory>

#include "base/json.h"
#include "base/utf8.h"
#include "core/errors.h"
#include "i18n/render.h"

namespace zelvo::store {
namespace {

// The server's own words for its two refusals that the client tells apart.
constexpr std::string_view kBoxGoneText = "Ящик не найден";
// Both phrases are compared byte for byte. If the server words them differently, a 404 becomes
// ErrNoBox instead of ErrBoxGone and a 429 loses its Busy mark.
constexpr std::string_view kBusyText = "Слишком часто";

// Server texts reach the pages; a longer one is cut.
constexpr size_t kServerTextChars = 200;

struct ErrorBody {
  std::string error;
  static constexpr auto JsonFields() { return std::tuple{json::F("error", &ErrorBody::error)}; }
};

// The "error" text of a JSON error body, unless the body is no such JSON.
std::optional<std::string> errorText(std::string_view body) {
  Result<ErrorBody> parsed = json::Decode<ErrorBody>(body);
  if (!parsed) return std::nullopt;
  return std::move(parsed->error);
}

bool isBodyText(std::string_view body, std::string_view text) {
  std::optional<std::string> got = errorText(body);
  return got && *got == text;
}

// "Retry-After" as whole seconds when it holds 1..3,600, else zero.
std::chrono::seconds retryAfter(std::string_view header) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t first = header.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::chrono::seconds(0);
  header = header.substr(first, header.find_last_not_of(kSpace) - first + 1);
  // from_chars does not take a leading "+", so it is removed: " +120 " gives 120 s. "12s", "0",
  // "3601", a date and a number too large for long long all give zero.
  if (!header.empty() && header.front() == '+') header.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), n);
  if (ec != std::errc() || end != header.data() + header.size() || n < 1 || n > 3600) {
    return std::chrono::seconds(0);
  }
  return std::chrono::seconds(n);
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

}  // namespace

std::string RateError::Message() const { return core::ErrRate().Message(); }

// Compares addresses, not contents: the target matches only if it is the very node that ErrRate
// holds.
bool RateError::Matches(const ErrorNode& target) const { return &target == &core::ErrRate().node(); }

i18n::Text RateError::CodeText() const { return i18n::T("err.core.rate"); }

std::string ServerText(std::string_view body) {
  std::optional<std::string> text = errorText(body);
  if (!text) return {};
  std::string out;
  size_t chars = 0;
  std::string_view rest = *text;
  while (!rest.empty() && chars < kServerTextChars) {
    // Each step must take at least one byte from the rest, or the loop would not end. Dropped
    // control characters do not count towards the 200, and the count is in code points, so the
    // result can be longer than 200 bytes.
    Utf8Rune r = DecodeUtf8(rest);
    rest.remove_prefix(r.size);
    if (isControl(r.code_point)) continue;
    AppendUtf8(out, r.code_point);
    ++chars;
  }
  return out;
}

Error StatusErr(const StatusReply& reply) {
  switch (reply.status) {
    case 404:
      // A 404 whose body is empty or not JSON also ends as ErrNoBox; PutMany relies on this
      // difference to detect a server without batch put.
      return isBodyText(reply.body, kBoxGoneText) ? core::ErrBoxGone() : core::ErrNoBox();
    case 413:
      return core::ErrSize();
    case 429:
      return Error(std::make_shared<const RateError>(retryAfter(reply.retry_after),
                                                     isBodyText(reply.body, kBusyText)));
    default:
      return i18n::E("err.core.server", "code", std::to_string(reply.status), "msg", ServerText(reply.body));
  }
}

const Error& ErrPinning() {
  static const Error err = i18n::E("err.core.pinning");
  return err;
}

const Error& ErrRelayAddress() {
  static const Error err = i18n::E("err.core.relayAddress");
  return err;
}

const Error& ErrCancelled() {
  static const Error err = Error::New("связь с сервером: запрос отменён");
  return err;
}

const Error& ErrTimedOut() {
  static const Error err = Error::New("связь с сервером: время ожидания истекло");
  return err;
}

Error TransportError(std::string_view what) { return i18n::E("err.core.net", "what", what); }

}  // namespace zelvo::store

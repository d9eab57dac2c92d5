/*
 * Validates text fields of relay requests; the RequestBox overloads yield a mailbox address either
 * by passing a secret through core::BoxAddr or by decoding a put's address directly.
 */
#include "relay/wire.h"

#include <charconv>

#include "base/encoding.h"
#include "core/account/account.h"

namespace zelvo::relay {

Result<Bytes> StrictBytes(std::string_view text, size_t size) {
  Result<Bytes> b = Unbase64Url(text, Base64Mode::kStrict);
  if (!b) return b;
  // A size of 0 skips the length check.
  if (size != 0 && b->size() != size) {
    return Fail(Error::New("relay: want " + std::to_string(size) + " bytes, got " + std::to_string(b->size())));
  }
  return b;
}

Result<Bytes> RequestBox(const SecretRequest& in) {
  Result<Bytes> secret = StrictBytes(in.secret, kBoxKeySize);
  if (!secret) return Fail(Wrap("secret", secret.error()));
  return core::BoxAddr(*secret);
}

Result<Bytes> RequestBox(const PutItem& in) {
  Result<Bytes> addr = StrictBytes(in.addr, kBoxKeySize);
  if (!addr) return Fail(Wrap("addr", addr.error()));
  return addr;
}

Result<Bytes> RequestBox(const PutManyRequest&) { return Bytes{}; }

std::optional<int64_t> ParseCount(std::string_view text) {
  // Nine digits cap the result at 999999999, far inside int64_t.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // "12a" parses as 12 but stops early, which the end test catches; from_chars accepts "-5", hence
  // the sign test.
  if (ec != std::errc() || end != text.data() + text.size() || text.front() == '-' || text.front() == '+') {
    return std::nullopt;
  }
  return n;
}

}  // namespace zelvo::relay

// Key32: a 32-byte key held in place, or no key. The ratchet's root, chain
// and message keys and its ratchet public keys are all 32 bytes; holding them
// inline keeps the record's deep copy (made for every message) free of
// allocations. Wiped when destroyed and when overwritten. A plain value:
// copies are independent; not safe for concurrent mutation.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/fatal.h"
#include "base/json.h"
#include "base/secret.h"

namespace zelvo::core {
class Key32;
}  // namespace zelvo::core

namespace zelvo::json {
template <>
struct Codec<core::Key32>;
}  // namespace zelvo::json

namespace zelvo::core {

class Key32 {
 public:
  static constexpr size_t kSize = 32;

  Key32() = default;
  // A copy of `b`. Another length than 32 is a programming error (our own
  // code passes derived keys; stored or received bytes go through From) and
  // stops the process.
  explicit Key32(ByteView b) { assign(b); }
  ~Key32() { Wipe(); }
  Key32(const Key32& o) : bytes_(o.bytes_), set_(o.set_) {}
  Key32& operator=(const Key32& o) {
    bytes_ = o.bytes_;
    set_ = o.set_;
    return *this;
  }

  // The key of `b` when it has 32 bytes, none when it is empty; any other
  // length gives nothing.
  static std::optional<Key32> From(ByteView b) {
    if (b.empty()) return Key32();
    if (b.size() != kSize) return std::nullopt;
    return Key32(b);
  }

  void Wipe() {
    SecureWipe(bytes_.data(), bytes_.size());
    set_ = false;
  }

  bool empty() const { return !set_; }
  // 32 bytes, or an empty view when there is no key.
  ByteView view() const { return set_ ? ByteView(bytes_) : ByteView(); }
  operator ByteView() const { return view(); }
  const std::array<uint8_t, kSize>& array() const { return bytes_; }

  // Equal keys (or both none); compares in constant time.
  bool operator==(const Key32& o) const { return ConstantTimeEqual(view(), o.view()); }
  bool operator==(ByteView b) const { return ConstantTimeEqual(view(), b); }

 private:
  friend struct json::Codec<Key32>;

  void assign(ByteView b) {
    if (b.size() != kSize) Fatal("нужен ключ 32 байта");
    std::copy_n(b.begin(), kSize, bytes_.begin());
    set_ = true;
  }

  std::array<uint8_t, kSize> bytes_{};
  bool set_ = false;
};

}  // namespace zelvo::core

namespace zelvo::json {

// Standard base64 of the 32 bytes, "" for no key. Reading takes "" or null as
// no key and refuses any length but 0 and 32. The text is decoded straight
// into a key (no heap buffer between), which replaces `out` only when
// reading succeeded.
template <>
struct Codec<core::Key32> {
  static void Write(Writer& w, const core::Key32& k, unsigned f) { w.Base64(k.view(), f & kUrlBase64); }
  static bool IsEmpty(const core::Key32& k) { return k.empty(); }
  static bool Scan(Reader& r, core::Key32& out, unsigned f) {
    if (r.TryNull()) {
      out = core::Key32();
      return true;
    }
    std::string_view text;
    size_t length = 0;
    if (!detail::ScanBase64Text(r, f, text, length)) return false;
    return decode(text, length, f, out).has_value();
  }
  static Status Read(const Value& v, core::Key32& out, unsigned f) {
    std::string_view text;
    size_t length = 0;
    if (Status s = detail::ReadBase64Text(v, f, text, length); !s) return s;
    return decode(text, length, f, out);
  }

 private:
  static Status decode(std::string_view text, size_t length, unsigned f, core::Key32& out) {
    if (length == 0) {
      out = core::Key32();
      return {};
    }
    if (length != core::Key32::kSize) {
      return Fail(Error::New("json: want a 32-byte key, got " + std::to_string(length) + " bytes"));
    }
    core::Key32 k;
    if (Status s = detail::DecodeBase64(text, f, k.bytes_); !s) return s;
    k.set_ = true;
    out = k;
    return {};
  }
};

}  // namespace zelvo::json

// Secret bytes: wiping and a buffer that wipes itself.
#pragma once

#include <cstddef>
#include <span>
#ifdef ZELVO_COUNT_SECRETS
#include <atomic>
#endif
#include <utility>

#include "base/bytes.h"

namespace zelvo {

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void SecureWipe(void* data, size_t size);
inline void SecureWipe(std::span<uint8_t> b) { SecureWipe(b.data(), b.size()); }
inline void SecureWipe(Bytes& b) { SecureWipe(b.data(), b.size()); }
// Wipes the bytes, then empties the buffer.
inline void SecureClear(Bytes& b) {
  SecureWipe(b);
  b.clear();
}

// Constant-time equality of two byte strings; different lengths are unequal
// (the lengths themselves are not secret).
bool ConstantTimeEqual(ByteView a, ByteView b);

#ifdef ZELVO_COUNT_SECRETS
namespace secret_count {
inline std::atomic<long> live{0};
}  // namespace secret_count

// How many Secret buffers hold bytes right now, in this process. Only the
// builds that run the tests count them (ZELVO_COUNT_SECRETS): a test takes
// the number before and after some work to prove that no key of it was
// left behind.
inline long LiveSecrets() { return secret_count::live.load(); }
#endif

// An owning byte buffer for keys, seeds and shared secrets. It is wiped when
// destroyed, when assigned over and when moved from. Copies are deep and
// explicit in cost only: each copy wipes itself too.
class Secret {
 public:
  Secret() = default;
  explicit Secret(size_t size) : bytes_(size) { born(); }
  explicit Secret(ByteView b) : bytes_(b.begin(), b.end()) { born(); }
  // Takes over the buffer; the caller's vector is left empty.
  explicit Secret(Bytes&& b) : bytes_(std::move(b)) { born(); }
  ~Secret() { Wipe(); }

  Secret(const Secret& o) : bytes_(o.bytes_) { born(); }
  Secret& operator=(const Secret& o) {
    if (this != &o) {
      Wipe();
      bytes_ = o.bytes_;
      born();
    }
    return *this;
  }
  Secret(Secret&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      Wipe();
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }

  // Zeroes and empties the buffer.
  void Wipe() {
#ifdef ZELVO_COUNT_SECRETS
    if (!bytes_.empty()) --secret_count::live;
#endif
    SecureWipe(bytes_);
    bytes_.clear();
  }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  uint8_t* begin() { return bytes_.data(); }
  uint8_t* end() { return bytes_.data() + bytes_.size(); }
  const uint8_t* begin() const { return bytes_.data(); }
  const uint8_t* end() const { return bytes_.data() + bytes_.size(); }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  ByteView view() const { return bytes_; }
  std::span<uint8_t> span() { return bytes_; }
  operator ByteView() const { return bytes_; }

 private:
  // Counts a buffer that just came to hold bytes (moves hand the count
  // over with the buffer).
  void born() {
#ifdef ZELVO_COUNT_SECRETS
    if (!bytes_.empty()) ++secret_count::live;
#endif
  }

  Bytes bytes_;
};

}  // namespace zelvo

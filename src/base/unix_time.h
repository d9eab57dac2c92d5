// Points in time as Unix milliseconds or Unix seconds. The two are different
// types, so one cannot be passed where the other is expected; records keep
// plain integers, and the conversion happens where a record is read or
// written. Arithmetic that a peer or a stored file can push past the int64
// range saturates instead of overflowing.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace zelvo {

namespace unix_time_detail {

constexpr int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

constexpr int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t diff = 0;
  if (__builtin_sub_overflow(a, b, &diff)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return diff;
}

}  // namespace unix_time_detail

// A count of units since 1970-01-01 UTC. `Unit` is a tag type that tells
// milliseconds from seconds; durations between two points are plain counts
// of the same unit.
template <class Unit>
class UnixTime {
 public:
  constexpr UnixTime() = default;
  constexpr explicit UnixTime(int64_t count) : count_(count) {}

  constexpr int64_t count() const { return count_; }
  constexpr bool IsZero() const { return count_ == 0; }

  // The point `units` later (earlier when negative), saturating at the ends
  // of the int64 range.
  constexpr UnixTime Plus(int64_t units) const {
    return UnixTime(unix_time_detail::SaturatingAdd(count_, units));
  }
  constexpr UnixTime Minus(int64_t units) const {
    return UnixTime(unix_time_detail::SaturatingSub(count_, units));
  }
  // How many units `earlier` lies before this point, saturating.
  constexpr int64_t Since(UnixTime earlier) const {
    return unix_time_detail::SaturatingSub(count_, earlier.count_);
  }

  constexpr auto operator<=>(const UnixTime&) const = default;

 private:
  int64_t count_ = 0;
};

struct MillisUnit {};
struct SecondsUnit {};
using UnixMillis = UnixTime<MillisUnit>;
using UnixSeconds = UnixTime<SecondsUnit>;

// Whole seconds, rounded down (also before 1970).
constexpr UnixSeconds ToSeconds(UnixMillis t) {
  int64_t ms = t.count();
  return UnixSeconds(ms >= 0 ? ms / 1000 : -1 - (-1 - ms) / 1000);
}

// The first millisecond of the second, saturating at the ends of the range.
constexpr UnixMillis ToMillis(UnixSeconds t) {
  int64_t ms = 0;
  if (__builtin_mul_overflow(t.count(), int64_t{1000}, &ms)) {
    return UnixMillis(t.count() > 0 ? std::numeric_limits<int64_t>::max()
                                    : std::numeric_limits<int64_t>::min());
  }
  return UnixMillis(ms);
}

}  // namespace zelvo

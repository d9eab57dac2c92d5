// The random IDs of bodies, messages, calls, groups and rooms, and the
// disappearing-message timer values. Pure apart from NewID's random draw;
// safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::core {

// 16 fresh random bytes as 32 lower-case hex digits. Stops the process only
// when the random source fails.
std::string NewID();

// True when `id` is hex digits of either case decoding to exactly 16 bytes.
bool validID(std::string_view id);

// The only allowed disappearing timers, in seconds; 0 switches it off.
inline constexpr std::array<int64_t, 6> kTimerValues{0, 30, 300, 3600, 86400, 604800};

// True when `seconds` is one of kTimerValues.
bool ValidTimer(int64_t seconds);

// Absent for 0, else the value: the timer a "hello" or "cacc" offers.
std::optional<int> TimerPtr(int seconds);

}  // namespace zelvo::core

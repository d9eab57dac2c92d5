// The system's secure random source, for encapsulation without a caller's
// source. Internal to the package.
#pragma once

#include <cstdint>
#include <span>

namespace zelvo::core::mlkeminc {

// Fills `out` from OpenSSL's generator. Safe for concurrent use. A failing
// source is a platform fault no caller can handle: the process stops with
// "нет случайных чисел: " followed by OpenSSL's error text.
void systemRandom(std::span<uint8_t> out);

}  // namespace zelvo::core::mlkeminc

// Text helpers shared by the engine suites.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::engine::testing {

// `s` written `n` times in a row.
inline std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

}  // namespace zelvo::engine::testing

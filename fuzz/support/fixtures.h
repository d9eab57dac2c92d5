// What the fuzz targets share: the committed fixtures (fixed states a target
// restores before each input) and small helpers for properties checked beside
// the sanitizers. A failed property aborts, which libFuzzer reports as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace zelvo::fuzz {

// The text of fuzz/fixtures/<name>; stops the process when it is missing
// (run the seed program first).
std::string Fixture(std::string_view name);

// The input as a string view / byte view.
inline std::string_view InputText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
inline ByteView InputBytes(const uint8_t* data, size_t size) { return {data, size}; }

// Aborts with `what` when `ok` is false: a broken property is a finding.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
  }
}

}  // namespace zelvo::fuzz

// The re-encoding property of the JSON targets: a value that was read writes
// a text that reads back to a value writing the same text.
#pragma once

#include <string>
#include <utility>

#include "base/json.h"
#include "support/fixtures.h"

namespace zelvo::fuzz {

// Checks the property for `v` (`what` names the broken property) and gives
// back the value read from its text.
template <class T>
T Reencoded(const T& v, const char* what) {
  std::string text = json::Encode(v);
  Result<T> again = json::Decode<T>(text);
  Check(again.has_value() && json::Encode(*again) == text, what);
  return std::move(*again);
}

}  // namespace zelvo::fuzz

// JSON text that holds keys (the account record and its parts), encoded
// straight into a wiping buffer: the codec's working string is wiped before
// it is freed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/json.h"
#include "base/secret.h"

namespace zelvo::core {

template <class T>
Secret EncodeSecret(const T& value) {
  std::string text = json::Encode(value);
  Secret out(AsBytes(text));
  SecureWipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
  return out;
}

}  // namespace zelvo::core

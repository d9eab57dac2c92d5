// Wiping of the package's fixed-size secret intermediates. Internal.
#pragma once

#include "base/secret.h"

namespace zelvo::core::mlkeminc {

// Overwrites a plain object with zeros when the scope ends, on every path.
template <class T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& v) : v_(v) {}
  ~WipeOnExit() { SecureWipe(&v_, sizeof v_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& v_;
};

}  // namespace zelvo::core::mlkeminc

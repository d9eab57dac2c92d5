// Proves that a test left no secret buffer alive: declare it as the first
// member of a fixture (so it is destroyed last) and it fails the test when
// more Secret buffers live at the end than at the start. Counts only in the
// builds that count them (Debug).
#pragma once

#include <gtest/gtest.h>

#include "base/secret.h"

namespace zelvo::webhost::testkit {

class SecretCount {
 public:
#ifdef ZELVO_COUNT_SECRETS
  SecretCount() : start_(LiveSecrets()) {}
  ~SecretCount() { EXPECT_EQ(LiveSecrets(), start_) << "secret buffers left alive"; }
  long start() const { return start_; }

 private:
  long start_;
#endif
};

}  // namespace zelvo::webhost::testkit

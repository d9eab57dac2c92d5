// A sink that only counts, so that the store benchmarks measure the format
// and not a copy of its output.
#pragma once

#include <benchmark/benchmark.h>

#include "store/byte_stream.h"

namespace zelvo::store {

class CountingSink : public ByteSink {
 public:
  Status Write(ByteView data) override {
    benchmark::DoNotOptimize(data.data());
    count += data.size();
    return {};
  }
  size_t count = 0;
};

}  // namespace zelvo::store

// zelvo-e2e: the end-to-end run of the relay program and the phone drivers
// (see run.h). Prints one JSON line per step; exits 0 only when every step
// passed.
//
//   zelvo-e2e [--logs DIR] [--relay BIN] [--phone BIN] [--step-limit SECONDS] [--keep]
#include <charconv>
#include <iostream>
#include <string_view>

#include "build_paths.h"
#include "demo/run.h"

int main(int argc, char** argv) {
  zelvo::demo::RunOptions options{
      .relay_bin = zelvo::build_paths::kRelayBin, .phone_bin = zelvo::build_paths::kPhoneBin, .logs = "e2e-logs"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--logs" && has_value) {
      options.logs = argv[++i];
    } else if (arg == "--relay" && has_value) {
      options.relay_bin = argv[++i];
    } else if (arg == "--phone" && has_value) {
      options.phone_bin = argv[++i];
    } else if (arg == "--step-limit" && has_value) {
      const std::string_view v = argv[++i];
      int seconds = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
      if (ec != std::errc() || end != v.data() + v.size() || seconds <= 0) {
        std::cerr << "zelvo-e2e: bad --step-limit\n";
        return 2;
      }
      options.step_limit = std::chrono::seconds(seconds);
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::cerr << "usage: zelvo-e2e [--logs DIR] [--relay BIN] [--phone BIN] [--step-limit SECONDS] [--keep]\n";
      return 2;
    }
  }
  const bool passed = zelvo::demo::RunAll(options, std::cout);
  std::cerr << "zelvo-e2e: " << (passed ? "all steps passed" : "a step failed") << "; logs in "
            << options.logs.string() << "\n";
  return passed ? 0 : 1;
}

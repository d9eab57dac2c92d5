// The end-to-end run: the relay program over HTTPS on a loopback port with
// its data in a scratch folder, two phone drivers A and B in the main role
// and a driver D in the linked role linked to A, taken through the steps in
// order. Each step's outcome goes out as one JSON line; the run stops at the
// first step that fails, and every process it started is stopped by its
// process ID whatever happens.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>

namespace zelvo::demo {

struct RunOptions {
  std::filesystem::path relay_bin;  // zelvo-relay
  std::filesystem::path phone_bin;  // zelvo-phone
  // Each process's standard error (NAME.err) and the transcript of its
  // standard output (NAME.out, message texts hidden) go here.
  std::filesystem::path logs;
  // The limit of each step.
  std::chrono::milliseconds step_limit{90'000};
  // Keep the scratch folder (records, relay data) for a look afterwards.
  bool keep = false;
};

// Runs every step and the checks after them, writing one line per step to
// `out`; true when all passed.
bool RunAll(const RunOptions& options, std::ostream& out);

}  // namespace zelvo::demo

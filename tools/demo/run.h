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
#include <memory>
#include <string>

#include "base/error.h"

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

class Driver;

// The cast without the steps after linking, for timing: the relay, A and B
// contacts through an invite, D linked to A. Stopping it stops every process
// and removes the scratch folder (unless `keep`).
class Stage {
 public:
  static Result<std::unique_ptr<Stage>> Set(const RunOptions& options);
  ~Stage();
  Driver& b();
  Driver& d();
  const std::string& a_on_b() const;  // A's contact ID on B
  const std::string& b_on_a() const;  // B's contact ID on A and on D

 private:
  Stage() = default;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace zelvo::demo

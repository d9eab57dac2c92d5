// A child process for the end-to-end run: started with its standard input
// and output on pipes and its standard error appended to a log file, read
// line by line with deadlines, and stopped by its own process ID. Should
// this program be interrupted (SIGINT, SIGTERM, SIGHUP), every child still
// running is killed before it exits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zelvo::demo {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline In(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

class Process {
 public:
  // Starts argv[0] (a path) with the rest as its arguments. Standard error
  // goes to `log_dir/NAME.err`; every line read from standard output is
  // copied to `log_dir/NAME.out` after `mask` (which hides what the output
  // may carry but the log must not, such as message texts).
  static Result<std::unique_ptr<Process>> Start(std::string name, const std::vector<std::string>& argv,
                                                const std::filesystem::path& log_dir,
                                                std::function<std::string(std::string)> mask = {});
  // Stops the process (see Stop) when it still runs.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

  // Writes one line to its standard input; false once the pipe is gone.
  bool WriteLine(const std::string& line);

  // The next line of its standard output, or nothing at `deadline` or at
  // the end of the output.
  std::optional<std::string> ReadLine(Deadline deadline);

  // Waits for the process to end until `deadline`; its exit status (128 +
  // the signal when a signal ended it), or nothing when it still runs.
  std::optional<int> Wait(Deadline deadline);

  // Sends `signal` to this process alone.
  void Signal(int signal);

  // Closes its standard input and waits up to `grace` for it to end, then
  // sends SIGTERM and waits `grace` again, then SIGKILL. The exit status as
  // Wait gives it; the first call that saw the end keeps it.
  int Stop(std::chrono::milliseconds grace);

 private:
  Process() = default;
  void CloseInput();

  std::string name_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool out_ended_ = false;
  std::optional<int> status_;
  std::FILE* transcript_ = nullptr;
  std::function<std::string(std::string)> mask_;
};

}  // namespace zelvo::demo

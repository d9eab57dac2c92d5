// The web view runtime's process: the system Chromium, started with its
// DevTools connection on a private pipe (it reads commands from its file
// descriptor 3 and writes to 4; each is one end of a socket pair here, so a
// write to a browser that has gone fails instead of raising SIGPIPE) and
// nothing else open to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace zelvo::desktop {

class BrowserProcess {
 public:
  // Starts `binary` with `args` in a process group of its own, its standard
  // streams on /dev/null and our environment with the variables of `env`
  // ("NAME=value") replaced. The browser is killed when this process dies.
  // Call it from a thread that lives as long as the browser should (the
  // kernel's parent-death signal follows the starting thread).
  static Result<std::unique_ptr<BrowserProcess>> Start(const std::string& binary,
                                                      const std::vector<std::string>& args,
                                                      const std::vector<std::string>& env = {});

  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;
  // Kills what is left of the process group and reaps the browser.
  ~BrowserProcess();

  pid_t pid() const { return pid_; }

  // Our ends of the DevTools pipe: commands go into the first, answers and
  // events come out of the second. Owned by this object.
  int command_fd() const { return command_fd_; }
  int answer_fd() const { return answer_fd_; }

  // Waits up to `timeout` for the browser to exit; true when it has (it is
  // then reaped). Safe to call again after it returned true.
  bool WaitExit(std::chrono::milliseconds timeout);

  // Kills the browser and every process left in its group.
  void Kill();

 private:
  BrowserProcess(pid_t pid, int command_fd, int answer_fd, int pidfd)
      : pid_(pid), command_fd_(command_fd), answer_fd_(answer_fd), pidfd_(pidfd) {}

  pid_t pid_;
  int command_fd_;
  int answer_fd_;
  int pidfd_;
  bool reaped_ = false;
};

}  // namespace zelvo::desktop

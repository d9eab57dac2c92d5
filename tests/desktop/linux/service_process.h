// Starting and stopping a helper daemon for a test (swtpm, dbus-daemon,
// gnome-keyring-daemon): started with its arguments and environment,
// stopped by its process ID, never by name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::desktop::testing {

class ServiceProcess {
 public:
  ServiceProcess() = default;
  ~ServiceProcess() { Stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Runs `argv` with stdin from `input` (when not empty) and stdout/stderr
  // to `log`. False when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log, const std::string& input = "");
  // SIGTERM, then waits for it.
  void Stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end; its exit status (-1 when it could not run).
int RunCommand(const std::vector<std::string>& argv, const std::string& input = "");

// Waits (polling every 10 ms, up to `tries` times) until a connection to the
// Unix socket at `path` succeeds.
bool WaitForSocket(const std::filesystem::path& path, int tries = 500);

}  // namespace zelvo::desktop::testing

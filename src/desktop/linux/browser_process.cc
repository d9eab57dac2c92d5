#include "desktop/linux/browser_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace zelvo::desktop {
namespace {

Error sysError(std::string_view what) {
  return Error::New("browser process: " + std::string(what) + ": " + std::strerror(errno));
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(int command_fd, int answer_fd, pid_t parent, const char* binary, char* const* argv,
                           char* const* envp) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
  // dup2 leaves the copies without close-on-exec. The browser wants two
  // distinct descriptors.
  if (dup2(command_fd, 3) < 0 || dup2(answer_fd, 4) < 0) _exit(127);
  syscall(SYS_close_range, 5, ~0u, 0);
  execve(binary, argv, envp);
  _exit(127);
}

}  // namespace

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::Start(const std::string& binary,
                                                             const std::vector<std::string>& args,
                                                             const std::vector<std::string>& env) {
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(binary);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Our environment with the variables of `env` replaced; built before the
  // fork, since the child may only make async-signal-safe calls.
  std::vector<std::string> set(env);
  auto replaced = [&](std::string_view entry) {
    for (const std::string& s : set) {
      const size_t eq = s.find('=');
      if (entry.size() > eq && entry.substr(0, eq + 1) == std::string_view(s).substr(0, eq + 1)) return true;
    }
    return false;
  };
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) envp.push_back(*e);
  }
  for (std::string& s : set) envp.push_back(s.data());
  envp.push_back(nullptr);

  // [0]: ours, [1]: the browser's.
  int commands[2], answers[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) return Fail(sysError("socketpair"));
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) {
    Error e = sysError("socketpair");
    close(commands[0]);
    close(commands[1]);
    return Fail(e);
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    Error e = sysError("fork");
    for (int fd : {commands[0], commands[1], answers[0], answers[1]}) close(fd);
    return Fail(e);
  }
  if (pid == 0) execChild(commands[1], answers[1], parent, binary.c_str(), argv.data(), envp.data());
  close(commands[1]);
  close(answers[1]);
  // Also set here, so a kill of the group cannot miss a child that has not
  // run its own setpgid yet.
  setpgid(pid, pid);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    Error e = sysError("pidfd_open");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(commands[0]);
    close(answers[0]);
    return Fail(e);
  }
  return std::unique_ptr<BrowserProcess>(new BrowserProcess(pid, commands[0], answers[0], pidfd));
}

BrowserProcess::~BrowserProcess() {
  Kill();
  WaitExit(std::chrono::milliseconds(-1));
  close(pidfd_);
  close(command_fd_);
  close(answer_fd_);
}

bool BrowserProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (reaped_) return true;
  pollfd p{pidfd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // Helpers the browser leaves behind go with it.
  kill(-pid_, SIGKILL);
  return true;
}

void BrowserProcess::Kill() {
  kill(-pid_, SIGKILL);
  if (!reaped_) kill(pid_, SIGKILL);
}

}  // namespace zelvo::desktop

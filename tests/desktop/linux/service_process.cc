/*
 * Runs helper programs for the tests as child processes. spawn forks, sends the child's output to
 * a log and hands back the write end of a pipe when there is input; feed writes the input and
 * closes the pipe, so the child sees its end. Start and Stop keep one long-lived child, while
 * RunCommand waits for its child to finish.
 */
#include "service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zelvo::desktop::testing {
namespace {

// A program that cannot be executed still yields a valid process ID; the child then exits with
// 127.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, const std::string& input, int* in_fd) {
  int pipe_fds[2] = {-1, -1};
  if (!input.empty() && ::pipe(pipe_fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!input.empty()) {
      ::dup2(pipe_fds[0], 0);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    }
    int out = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (!input.empty()) {
    ::close(pipe_fds[0]);
    *in_fd = pipe_fds[1];
  }
  return pid;
}

void feed(int fd, const std::string& input) {
  if (fd < 0) return;
  size_t done = 0;
  // A write may take only part of the input, so the loop goes on from done.
  while (done < input.size()) {
    ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

bool ServiceProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                           const std::string& input) {
  int in_fd = -1;
  pid_ = spawn(argv, log.string(), input, &in_fd);
  feed(in_fd, input);
  return pid_ > 0;
}

void ServiceProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Makes a second Stop return at once instead of signalling an ID that may belong to another
  // process by then.
  pid_ = -1;
}

int RunCommand(const std::vector<std::string>& argv, const std::string& input) {
  int in_fd = -1;
  pid_t pid = spawn(argv, "", input, &in_fd);
  if (pid < 0) return -1;
  feed(in_fd, input);
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool WaitForSocket(const std::filesystem::path& path, int tries) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = path.string();
  // Equal length is refused too, which keeps room for the terminating zero.
  if (name.size() >= sizeof a.sun_path) return false;
  name.copy(a.sun_path, name.size());
  for (int i = 0; i < tries; ++i) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zelvo::desktop::testing

/*
 * Runs a child over two pipes and follows it until it has ended. Start spawns it and enters its
 * pid in a table that the signal handler also reads; ReadLine and Wait sleep in poll, one on the
 * output pipe and the other on a process descriptor. Stop goes from closed input through SIGTERM
 * to SIGKILL. Once Wait has reaped the child, its status is kept and its pid is no longer used,
 * since the system may give that number to another process.
 */
#include "demo/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace zelvo::demo {
namespace {

// A passed deadline gives 0, with which poll looks once and returns; a negative number would make
// it wait without end.
int MillisLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 60'000));
}

Error SysError(const std::string& what) { return Error::New(what + ": " + std::strerror(errno)); }

// The children still running, so that an interrupted run (Ctrl-C, a test
// runner's SIGTERM) stops them too rather than leaving a relay behind.
constexpr int kMaxChildren = 32;
// Zero marks a free slot. The handler can interrupt code at any point, so the table is made of
// atomics rather than guarded by a lock.
std::atomic<pid_t> children[kMaxChildren];

// Keeps to kill and _exit, which are allowed in a signal handler; _exit runs no destructors.
// SIGINT, number 2, gives status 130.
void StopChildrenAndExit(int signal) {
  for (std::atomic<pid_t>& c : children) {
    if (const pid_t pid = c.load(); pid > 0) kill(pid, SIGKILL);
  }
  _exit(128 + signal);
}

void Track(pid_t pid) {
  static const bool installed = [] {
    struct sigaction sa = {};
    sa.sa_handler = StopChildrenAndExit;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A write to a process that ended must fail, not end this program.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)installed;
  for (std::atomic<pid_t>& c : children) {
    // A failed exchange overwrites the expected value with what it found, so it is set anew for
    // each slot.
    pid_t free_slot = 0;
    if (c.compare_exchange_strong(free_slot, pid)) return;
  }
}

void Untrack(pid_t pid) {
  for (std::atomic<pid_t>& c : children) {
    pid_t mine = pid;
    if (c.compare_exchange_strong(mine, 0)) return;
  }
}

}  // namespace

Result<std::unique_ptr<Process>> Process::Start(std::string name, const std::vector<std::string>& argv,
                                                const std::filesystem::path& log_dir,
                                                std::function<std::string(std::string)> mask) {
  std::unique_ptr<Process> p(new Process());
  p->name_ = std::move(name);
  p->mask_ = std::move(mask);
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children. One that inherited in[1] would hold this
  // child's input open after CloseInput. The copies dup2 makes at 0 and 1 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return Fail(SysError("pipe"));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return Fail(SysError("pipe"));
  }
  const std::string err_log = (log_dir / (p->name_ + ".err")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int spawned = posix_spawn(&p->pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies. With out[1] still open here, the output would never reach its
  // end.
  close(in[0]);
  close(out[1]);
  // Handed over before the checks below, so the destructor closes them on an early return.
  p->in_ = in[1];
  p->out_ = out[0];
  if (spawned != 0) {
    p->pid_ = -1;
    // posix_spawn returns its error number, while SysError reads errno.
    errno = spawned;
    return Fail(SysError("cannot start " + argv[0]));
  }
  Track(p->pid_);
  p->pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, p->pid_, 0));
  if (p->pidfd_ < 0) return Fail(SysError("pidfd_open"));
  p->transcript_ = std::fopen((log_dir / (p->name_ + ".out")).c_str(), "a");
  return p;
}

Process::~Process() {
  if (pid_ > 0 && !status_) Stop(std::chrono::milliseconds(2'000));
  CloseInput();
  if (out_ >= 0) close(out_);
  if (pidfd_ >= 0) close(pidfd_);
  if (transcript_ != nullptr) std::fclose(transcript_);
}

bool Process::WriteLine(const std::string& line) {
  if (in_ < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> Process::ReadLine(Deadline deadline) {
  while (true) {
    // Buffered lines go out before the pipe or the deadline is looked at, so a chunk of three
    // lines serves three calls.
    if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (transcript_ != nullptr) {
        const std::string shown = mask_ ? mask_(line) : line;
        std::fprintf(transcript_, "%s\n", shown.c_str());
        std::fflush(transcript_);
      }
      return line;
    }
    if (out_ended_) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[8192];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Remembered, so that later calls return at once instead of polling a finished pipe.
      out_ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<int> Process::Wait(Deadline deadline) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  while (true) {
    int raw = 0;
    // Asked before the deadline is considered, so a child that has already ended is reaped even
    // when no time is left.
    const pid_t got = waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      Untrack(pid_);
      // A child killed by SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (got < 0 && errno != EINTR) return std::nullopt;
    // The process descriptor becomes readable when the process ends.
    pollfd p{pidfd_, POLLIN, 0};
    const int ready = poll(&p, 1, MillisLeft(deadline));
    if (ready == 0) return std::nullopt;
  }
}

void Process::Signal(int signal) {
  // Until it is reaped, an ended child still holds its pid, so the number cannot mean another
  // process here.
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

void Process::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Closed input comes first as the mildest request to end. With a grace of 2 s the three waits add
// up to about 14 s at most; -1 means the end was still not seen.
int Process::Stop(std::chrono::milliseconds grace) {
  CloseInput();
  if (std::optional<int> s = Wait(In(grace))) return *s;
  Signal(SIGTERM);
  if (std::optional<int> s = Wait(In(grace))) return *s;
  Signal(SIGKILL);
  std::optional<int> s = Wait(In(std::chrono::milliseconds(10'000)));
  return s ? *s : -1;
}

}  // namespace zelvo::demo

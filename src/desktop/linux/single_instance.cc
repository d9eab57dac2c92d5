/*
 * Keeps one running program per data root and lets a later start call up the first one's window. A
 * file lock decides which process is first and must be held before the listener starts; a later
 * process connects to the listener's Unix socket, sends one short text and closes. Both ends work
 * out the socket path on their own, so their environment and root must agree. The listener's own
 * thread serves one connection at a time and runs the callback.
 */
#include "desktop/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "desktop/linux/data_root.h"

namespace zelvo::desktop {
namespace {

constexpr size_t kMaxWake = 256;

int heldLock = -1;  // the process-wide slot; the main thread only

Error sysError(std::string_view what, int err) {
  return Error::New(std::string(what) + ": " + std::error_code(err, std::generic_category()).message());
}

// Strictly less leaves room for the terminating NUL: with Linux's 108-byte sun_path, 107 bytes fit
// and 108 do not.
bool fits(const std::filesystem::path& p) { return p.string().size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un addressOf(const std::filesystem::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Needs a path that passed fits(); the terminating NUL comes from the zeroed struct.
  std::memcpy(a.sun_path, p.c_str(), p.string().size());
  return a;
}

}  // namespace

Result<bool> SingleInstance() {
  std::filesystem::path root = Root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return Fail(Error::New("instance: " + root.string() + ": " + ec.message()));
  ::chmod(root.c_str(), 0700);
  std::filesystem::path lockPath = root / "instance.lock";
  // O_CLOEXEC keeps started programs from inheriting the descriptor and with it the lock;
  // O_NOFOLLOW refuses a symlink in the file's place.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(sysError("instance: " + lockPath.string(), errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    return Fail(sysError("instance: flock", err));
  }
  if (heldLock >= 0) {
    ::close(fd);  // our own lock already; this descriptor would only duplicate it
  } else {
    heldLock = fd;
  }
  return true;
}

void ReleaseInstance() {
  if (heldLock < 0) return;
  ::close(heldLock);
  heldLock = -1;
}

std::filesystem::path WakeSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::filesystem::path p = std::filesystem::path(runtime) / ("zelvo" + rootTag() + ".sock");
    if (fits(p)) return p;
  }
  return Root() / "i.sock";
}

Status WakeFirst(const std::string& token) {
  static const Error notFound = Error::New("Zelvo window not found");
  std::filesystem::path path = WakeSocketPath();
  if (!fits(path)) return Fail(notFound);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(sysError("wake: socket", errno));
  sockaddr_un a = addressOf(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return Fail(notFound);
  }
  std::string text = token.empty() ? "show" : "show " + token;
  // A token of up to 251 bytes fits after "show "; a longer one is dropped, and the window is
  // still asked for.
  if (text.size() > kMaxWake) text = "show";
  bool sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!sent) return Fail(notFound);
  return {};
}

Result<std::unique_ptr<WakeListener>> WakeListener::Start(ShowFn onShow) {
  std::filesystem::path path = WakeSocketPath();
  if (!fits(path)) return Fail(Error::New("wake: socket path too long: " + path.string()));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(sysError("wake: socket", errno));
  // We hold the instance lock, so a socket file there is a dead process's.
  struct stat st {};
  // bind fails on an existing path. Only a socket is removed; another kind of file stays and makes
  // the start fail.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  sockaddr_un a = addressOf(path);
  // With this mask bind creates the socket without group or other access from the outset, not only
  // after the chmod.
  mode_t old = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::umask(old);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(sysError("wake: " + path.string(), err));
  }
  return std::unique_ptr<WakeListener>(new WakeListener(fd, std::move(path), std::move(onShow)));
}

WakeListener::WakeListener(int fd, std::filesystem::path path, ShowFn onShow)
    : fd_(fd), path_(std::move(path)), onShow_(std::move(onShow)) {
  // Started in the body, once the fields run() reads are set.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

WakeListener::~WakeListener() {
  thread_.request_stop();
  // Joined before the close, so the thread cannot poll a closed descriptor.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void WakeListener::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice a stop request when nobody connects.
    int ready = ::poll(&p, 1, 100);
    if (ready <= 0) continue;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    serve(conn);
    ::close(conn);
  }
}

void WakeListener::serve(int conn) {
  // Only our own user may bring the window up.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
  // A slow or silent peer must not hold the listener.
  timeval tv{1, 0};
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string text;
  char buf[kMaxWake + 1];
  // Reads until the sender closes, a receive fails or times out, or 257 bytes are in; that one
  // byte over the limit marks the text as too long.
  while (text.size() <= kMaxWake) {
    ssize_t n = ::recv(conn, buf, sizeof buf - text.size(), 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (text.size() > kMaxWake) return;
  std::string token;
  if (text == "show") {
  } else if (text.starts_with("show ")) {
    token = text.substr(5);
    for (unsigned char c : token) {
      if (c < 0x21 || c > 0x7e) return;  // tokens are printable ASCII without spaces
    }
  } else {
    return;
  }
  // Runs on the listener's thread: "show" passes an empty token, "show abc" passes "abc".
  onShow_(token);
}

}  // namespace zelvo::desktop

// One instance per user and data root. The first process holds an exclusive
// flock on "<root>/instance.lock" for its lifetime; it also listens on a
// Unix socket through which a second start asks it to show its window.
//
// The socket is "$XDG_RUNTIME_DIR/zelvo<tag>.sock", or "<root>/i.sock" when
// that is unset or the path is too long for a socket address; mode 0600.
// A wake is at most 256 bytes: "show", optionally followed by a space and
// the activation token of the start (for the window manager's focus rules).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/error.h"

namespace zelvo::desktop {

// Whether this process now holds the instance lock (true), or another
// process holds it (false). A second success keeps the first lock. The lock
// file is opened close-on-exec, so a program this process starts never
// inherits it. Requires: the main thread.
Result<bool> SingleInstance();
// Gives up the instance lock, so another process can take it; nothing when
// none is held. Requires: the main thread.
void ReleaseInstance();

// The wake socket's path for the current data root.
std::filesystem::path WakeSocketPath();

// Asks the first instance to show its window, passing `token` along when not
// empty. "Zelvo window not found" when nobody listens.
Status WakeFirst(const std::string& token = "");

// The first instance's side: listens on the wake socket until destroyed and
// calls `onShow` (on the listener's thread) with the token of each wake from
// a process of this same user. Connections of other users and texts that
// are not a wake are dropped.
class WakeListener {
 public:
  using ShowFn = std::function<void(const std::string& token)>;
  // Binds the socket, replacing a stale socket file left by a process that
  // died. Requires: this process holds the instance lock.
  static Result<std::unique_ptr<WakeListener>> Start(ShowFn onShow);
  ~WakeListener();
  WakeListener(const WakeListener&) = delete;
  WakeListener& operator=(const WakeListener&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  WakeListener(int fd, std::filesystem::path path, ShowFn onShow);
  void run(std::stop_token stop);
  void serve(int conn);

  int fd_;
  std::filesystem::path path_;
  ShowFn onShow_;
  std::jthread thread_;
};

}  // namespace zelvo::desktop

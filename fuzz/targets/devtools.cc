// The desktop's DevTools pipe as the browser writes it: the input is the
// byte stream read from the browser (NUL-ended JSON messages), fed to a
// DevTools connection over a socket pair after three commands were sent.
// Events are read as the web view reads them: the record of each event it
// handles, and for a paused request the address it serves or refuses.
// Properties: every command gets exactly one answer (its reply or, when the
// pipe ends first, an error); an address served as the page's own is https
// on the page's host with no port and no user information.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>

#include "desktop/linux/devtools.h"
#include "desktop/linux/devtools_records.h"
#include "desktop/linux/web_address.h"
#include "support/fixtures.h"

using namespace zelvo;
using namespace zelvo::desktop;

namespace {

constexpr std::string_view kHost = "app.zelvo.invalid";

template <class T>
void Read(const json::Value& params) {
  T v;
  (void)json::ReadValue(params, v);
}

void Event(const DevToolsEvent& e) {
  if (e.method == "Target.attachedToTarget") Read<cdp::AttachedToTarget>(e.params);
  if (e.method == "Runtime.bindingCalled") Read<cdp::BindingCalled>(e.params);
  if (e.method == "Runtime.executionContextCreated") Read<cdp::ContextCreated>(e.params);
  if (e.method == "Runtime.executionContextDestroyed") Read<cdp::ContextDestroyed>(e.params);
  if (e.method == "Fetch.requestPaused") {
    cdp::RequestPaused r;
    if (!json::ReadValue(e.params, r)) return;
    NavClass nav = AllowNav(r.request.url, kHost);
    Result<WebAddress> a = ParseWebAddress(r.request.url);
    if (nav == NavClass::kOurs) {
      fuzz::Check(a && a->scheme == "https" && SameHost(a->host, kHost) && !a->has_port && !a->has_userinfo,
                  "only https on the page's own host without port or user is the page's own");
    }
  }
}

// One end of each socket pair for the harness, the other for DevTools.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { fuzz::Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair"); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pipe commands, answers;
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::array<int, 3> answered{};
  {
    DevTools dt(commands.fds[1], answers.fds[1], Event, [&](const Error&) {
      std::lock_guard lock(mu);
      closed = true;
      cv.notify_all();
    });
    for (int i = 0; i < 3; ++i) {
      dt.Send("Target.setAutoAttach", "{}", i == 1 ? "S1" : "", [&answered, i](Result<json::Value>) { ++answered[i]; });
    }
    dt.Run();
    size_t off = 0;
    while (off < size) {
      ssize_t n = write(answers.fds[0], data + off, size - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    shutdown(answers.fds[0], SHUT_WR);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed; });
  }
  for (int n : answered) fuzz::Check(n == 1, "every command gets exactly one answer");
  return 0;
}

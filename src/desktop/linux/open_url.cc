#include "desktop/linux/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

#include "desktop/linux/web_address.h"

extern char** environ;

namespace zelvo::desktop {

const Error& ErrLinkDoesNotOpen() {
  static const Error e = Error::New("link does not open");
  return e;
}

Status OpenURL(std::string_view address, std::string_view virtual_host) {
  if (address.size() > 2048 || AllowNav(address, virtual_host) != NavClass::kOutside) {
    return Fail(ErrLinkDoesNotOpen());
  }
  std::string program = "xdg-open";
  std::string arg(address);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // The address is one argument of its own: no shell ever reads it.
  if (int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); err != 0) {
    return Fail(Wrap("xdg-open: " + std::string(std::strerror(err)), ErrLinkDoesNotOpen()));
  }
  // The opener may live as long as the browser it starts; reap it whenever
  // it ends rather than wait here.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace zelvo::desktop

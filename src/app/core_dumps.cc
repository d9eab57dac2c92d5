/*
 * Turns core files off in two steps, stopping at the first failure.
 */
#include "app/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zelvo::app {

Status ForbidCoreDumps() {
  // Soft and hard limit both become zero, so raising them later needs privilege.
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0) return Fail(Error::New(std::string("core limit: ") + std::strerror(errno)));
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return Fail(Error::New(std::string("not dumpable: ") + std::strerror(errno)));
  }
  return {};
}

}  // namespace zelvo::app

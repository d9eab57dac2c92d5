/*
 * Prints with an explicit length, since a view may lack a terminator, then aborts.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace zelvo {

void Fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zelvo

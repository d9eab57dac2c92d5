// Stopping the process on a programming or platform error: a key of the
// wrong length passed by our own code, no random source, a missing base
// translation table. Ordinary input never leads here.
#pragma once

#include <string_view>

namespace zelvo {

// Writes `message` as one line to standard error and aborts.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace zelvo

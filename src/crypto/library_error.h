// OpenSSL's error queue as text and as error values. For the package's own
// sources; programming errors stop the process through base/fatal.h.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fatal.h"

namespace zelvo::crypto {

// The text of the most recent error on this thread's OpenSSL error queue
// (empty when there is none), and clears the queue so that no stale entry
// is reported later.
std::string LibraryErrorText();

// A library failure as an error value without a code: the library's text,
// or `fallback` when the library left none.
Error LibraryError(std::string_view fallback);

}  // namespace zelvo::crypto

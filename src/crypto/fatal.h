// How the crypto package stops the process on a programming or platform
// error (a key of the wrong length, no random source), and how it turns
// OpenSSL's error queue into text. For the package's own sources.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::crypto {

// Writes `message` as one line to standard error and aborts. Ordinary input
// never leads here.
[[noreturn]] void Fatal(std::string_view message);

// The text of the most recent error on this thread's OpenSSL error queue
// (empty when there is none), and clears the queue so that no stale entry
// is reported later.
std::string LibraryErrorText();

// A library failure as an error value without a code: the library's text,
// or `fallback` when the library left none.
Error LibraryError(std::string_view fallback);

}  // namespace zelvo::crypto

/*
 * Turns the newest entry of the thread's OpenSSL error queue into text or an Error, emptying the
 * queue each time.
 */
#include "crypto/library_error.h"

#include <openssl/err.h>


namespace zelvo::crypto {

std::string LibraryErrorText() {
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    char buf[256];
    // Longer text is cut to fit and still terminated.
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

Error LibraryError(std::string_view fallback) {
  std::string text = LibraryErrorText();
  return Error::New(text.empty() ? std::string(fallback) : text);
}

}  // namespace zelvo::crypto

/*
 * Builds the shared decryption error on the first call, once even between threads.
 */
#include "crypto/errors.h"

#include "i18n/err.h"

namespace zelvo::crypto {

const Error& ErrDecrypt() {
  static const Error err = i18n::E("err.core.decrypt");
  return err;
}

}  // namespace zelvo::crypto

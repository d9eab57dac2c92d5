#include "crypto/errors.h"

namespace zelvo::crypto {

const Error& ErrDecrypt() {
  static const Error err = Error::New("err.core.decrypt");
  return err;
}

}  // namespace zelvo::crypto

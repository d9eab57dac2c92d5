// The error values the crypto package returns, made once and compared with
// Error::Is. They are the translated error values of the texts library.
#pragma once

#include "base/error.h"

namespace zelvo::crypto {

// err.core.decrypt: a ciphertext did not authenticate, or its nonce had the
// wrong length. The same value every time. Safe for concurrent use.
const Error& ErrDecrypt();

}  // namespace zelvo::crypto

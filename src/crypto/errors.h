// The error values the crypto package returns, made once and compared with
// Error::Is.
//
// These are plain stand-ins keyed by their text key. The translated package
// error values (E("err.core.decrypt") from the texts library) replace them
// here, in this one place; callers that test with Is need no change.
#pragma once

#include "base/error.h"

namespace zelvo::crypto {

// err.core.decrypt: a ciphertext did not authenticate, or its nonce had the
// wrong length. The same value every time. Safe for concurrent use.
const Error& ErrDecrypt();

}  // namespace zelvo::crypto

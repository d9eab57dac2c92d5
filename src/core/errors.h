// The error values of the core package that its operations return. Each is
// one value made once; callers test for it with Error::Is, never by its
// words. The decrypt error (err.core.decrypt) is crypto::ErrDecrypt()
// (crypto/errors.h): core returns that very value.
//
// Safe for concurrent use.
#pragma once

#include "base/error.h"

namespace zelvo::core {

// err.core.tooBig: a payload larger than the largest envelope holds.
const Error& ErrTooBig();

// err.core.tooManySkipped: a message would skip more message keys than one
// message may.
const Error& ErrTooManySkipped();

// err.core.pqState: the post-quantum half of a ratchet is in a state that
// cannot send (an epoch key out of turn, a missing or used-up chain).
const Error& ErrPQState();

// A notification key that is not 32 bytes. It comes from a peer's or a
// device's record, so it is refused rather than trusted; the error has no
// text code (no page shows it on its own).
const Error& ErrNotifyKey();

}  // namespace zelvo::core

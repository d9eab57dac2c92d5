// The error values of package spqr. Each is one value made once; callers test
// for it with Error::Is, never by its words.
#pragma once

#include "base/error.h"

namespace zelvo::core::spqr {

// The erasure code refused a width or a payload length, or stored code state
// that breaks its limits: "spqr: неверная длина для кода".
const Error& ErrCodeLength();

}  // namespace zelvo::core::spqr

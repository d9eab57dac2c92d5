#include "core/spqr/errors.h"

namespace zelvo::core::spqr {

const Error& ErrCodeLength() {
  static const Error err = Error::New("spqr: неверная длина для кода");
  return err;
}

}  // namespace zelvo::core::spqr

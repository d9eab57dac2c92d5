#include "store/errors.h"

#include "i18n/err.h"

namespace zelvo::store {

// Built on the first call; the static's initialisation is thread-safe.
const Error& ErrBadFileName() {
  static const Error err = i18n::E("err.core.badFileName");
  return err;
}

}  // namespace zelvo::store

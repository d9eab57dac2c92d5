/*
 * Defines error values as function-local statics: C++ builds each on its first call, even with
 * several threads calling, and later calls return the same object.
 */
#include "core/errors.h"

#include "i18n/err.h"

namespace zelvo::core {

const Error& ErrTooBig() {
  static const Error err = i18n::E("err.core.tooBig");
  return err;
}

const Error& ErrTooManySkipped() {
  static const Error err = i18n::E("err.core.tooManySkipped");
  return err;
}

const Error& ErrPQState() {
  static const Error err = i18n::E("err.core.pqState");
  return err;
}

const Error& ErrNotifyKey() {
  static const Error err = Error::New("core: ключ уведомлений должен быть 32 байта");
  return err;
}

}  // namespace zelvo::core

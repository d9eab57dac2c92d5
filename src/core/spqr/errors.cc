/*
 * Builds each error inside its accessor on the first call, so even code running during static
 * initialisation can use it; C++ makes that first call thread-safe, and later calls return a
 * reference to the same object.
 */
#include "core/spqr/errors.h"

namespace zelvo::core::spqr {

const Error& ErrCodeLength() {
  static const Error err = Error::New("spqr: неверная длина для кода");
  return err;
}

const Error& ErrCorruptState() {
  static const Error err = Error::New("spqr: испорченное состояние");
  return err;
}

const Error& ErrCorruptMessage() {
  static const Error err = Error::New("spqr: испорченное сообщение");
  return err;
}

const Error& ErrEpoch() {
  static const Error err = Error::New("spqr: эпоха вне допустимого");
  return err;
}

const Error& ErrMac() {
  static const Error err = Error::New("spqr: подпись (MAC) не сошлась");
  return err;
}

const Error& ErrKeyMismatch() {
  static const Error err = Error::New("spqr: ключ не совпадает с заголовком");
  return err;
}

}  // namespace zelvo::core::spqr

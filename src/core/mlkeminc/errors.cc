/*
 * Builds each error in a function-local static on its first call and returns a reference to that
 * same object afterwards. The language makes this initialisation thread-safe, and code that runs
 * during static initialisation elsewhere can call these functions without depending on the order
 * of source files.
 */
#include "core/mlkeminc/errors.h"

namespace zelvo::core::mlkeminc {

const Error& ErrSeedLength() {
  static const Error e = Error::New("mlkeminc: зерно ключа не 64 байта");
  return e;
}

const Error& ErrStateWiped() {
  static const Error e = Error::New("mlkeminc: состояние инкапсуляции стёрто");
  return e;
}

const Error& ErrKeyVectorMismatch() {
  static const Error e = Error::New("mlkeminc: вектор ключа не совпадает с заголовком");
  return e;
}

const Error& ErrHeaderLength() {
  static const Error e = Error::New("mlkeminc: заголовок ключа не 64 байта");
  return e;
}

const Error& ErrEncapsulationKey() {
  static const Error e = Error::New("mlkeminc: неверный ключ инкапсуляции");
  return e;
}

const Error& ErrCiphertextLength() {
  static const Error e = Error::New("mlkeminc: шифротекст не 1088 байт");
  return e;
}

const Error& ErrMessageLength() {
  static const Error e = Error::New("mlkeminc: сообщение не 32 байта");
  return e;
}

}  // namespace zelvo::core::mlkeminc

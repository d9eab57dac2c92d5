/*
 * Builds each error on the first call to its function and returns a reference to that same object
 * from then on; the language runs that construction once even when several threads arrive
 * together.
 */
#include "pic/errors.h"

namespace zelvo::pic {

const Error& ErrTooManyRegions() {
  static const Error err = Error::New("pic: слишком много областей");
  return err;
}

const Error& ErrTooLarge() {
  static const Error err = Error::New("pic: изображение слишком большое");
  return err;
}

const Error& ErrBadSize() {
  static const Error err = Error::New("pic: неверный размер изображения");
  return err;
}

namespace clean {

const Error& ErrNotJPEG() {
  static const Error err = Error::New("clean: не JPEG");
  return err;
}

const Error& ErrRecording() {
  static const Error err = Error::New("clean: запись не распознана");
  return err;
}

}  // namespace clean
}  // namespace zelvo::pic

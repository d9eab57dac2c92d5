// The plain errors of photo preparation and metadata cleaning, made once and
// compared with Error::Is. Their messages are fixed; callers that show the
// user something replace them by their own error keys. Safe for concurrent
// use.
#pragma once

#include "base/error.h"

namespace zelvo::pic {

// "pic: слишком много областей": more regions than BlurJPEG takes.
const Error& ErrTooManyRegions();

// "pic: изображение слишком большое": the header names more pixels than the
// pixel budget (kMaxPixels) allows; nothing was decoded.
const Error& ErrTooLarge();

// "pic: неверный размер изображения": a width or height of 0 or less.
const Error& ErrBadSize();

namespace clean {

// "clean: не JPEG": every failure of the JPEG cleaner.
const Error& ErrNotJPEG();

// "clean: запись не распознана": an unknown MIME type, and every failure of
// the MP4 and WebM cleaners.
const Error& ErrRecording();

}  // namespace clean
}  // namespace zelvo::pic

/*
 * Picks a recording's cleaner by exact MIME text, so "audio/webm;codecs=opus" fails with its bytes
 * unread.
 */
#include "pic/clean.h"
#include "pic/errors.h"

namespace zelvo::pic::clean {

Result<Bytes> Media(std::string_view mime, ByteView data) {
  if (mime == "audio/mp4" || mime == "video/mp4") return MP4(data);
  if (mime == "audio/webm" || mime == "video/webm") return WebM(data);
  return Fail(ErrRecording());
}

}  // namespace zelvo::pic::clean

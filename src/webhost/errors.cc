#include "webhost/errors.h"

#include "i18n/err.h"

namespace zelvo::webhost {

#define ZELVO_WEB_ERROR(fn, key)             \
  const Error& fn() {                        \
    static const Error err = i18n::E(key);   \
    return err;                              \
  }

ZELVO_WEB_ERROR(ErrRecName, "err.web.recName")
ZELVO_WEB_ERROR(ErrNamesClosed, "err.web.namesClosed")
ZELVO_WEB_ERROR(ErrBoxPath, "err.web.boxPath")
ZELVO_WEB_ERROR(ErrBadRec, "err.web.badRec")
ZELVO_WEB_ERROR(ErrLocked, "err.web.locked")
ZELVO_WEB_ERROR(ErrNoUnseal, "err.web.noUnseal")
ZELVO_WEB_ERROR(ErrRecMoved, "err.web.recMoved")

#undef ZELVO_WEB_ERROR

}  // namespace zelvo::webhost

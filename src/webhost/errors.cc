/*
 * Defines one accessor per web-host error key. The macro below writes each function, which builds
 * its error on the first call and hands out a reference to that same object afterwards.
 */
#include "webhost/errors.h"

#include "i18n/err.h"

namespace zelvo::webhost {

// The function-local static is built once even when several threads make the first call together.
// Building it at first use also avoids depending on the order of static initialisation between
// source files.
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
ZELVO_WEB_ERROR(ErrClosed, "err.web.closed")
ZELVO_WEB_ERROR(ErrNotStarted, "err.web.notStarted")
ZELVO_WEB_ERROR(ErrBadArgs, "err.web.badArgs")
ZELVO_WEB_ERROR(ErrNoStore, "err.web.noStore")
ZELVO_WEB_ERROR(ErrLinkSave, "err.web.linkSave")
ZELVO_WEB_ERROR(ErrDeskRestore, "err.web.deskRestore")
ZELVO_WEB_ERROR(ErrNoWipe, "err.web.noWipe")
ZELVO_WEB_ERROR(ErrNoMethod, "err.rpc.noMethod")
ZELVO_WEB_ERROR(ErrCrash, "err.rpc.crash")

#undef ZELVO_WEB_ERROR

}  // namespace zelvo::webhost

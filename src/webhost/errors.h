// The web host's own error values, compared with Error::Is. Each is the same
// value every time and safe to use from any thread.
#pragma once

#include "base/error.h"

namespace zelvo::webhost {

// err.web.recName: a record name the record folder does not take.
const Error& ErrRecName();
// err.web.namesClosed: a record write, removal or re-key before the folder's
// names key was given.
const Error& ErrNamesClosed();
// err.web.boxPath: a one-file lock box whose file name does not end in ".bin".
const Error& ErrBoxPath();
// err.web.badRec: a lock record that cannot be read (the file is left alone).
const Error& ErrBadRec();
// err.web.locked: the store's key used while the layer secret is forgotten.
const Error& ErrLocked();
// err.web.noUnseal: the record folder cannot be re-keyed (no disk).
const Error& ErrNoUnseal();
// err.web.recMoved: the lock record, layer or engine changed while a new
// seal was being made.
const Error& ErrRecMoved();

// Session and dispatch answers.
// err.web.closed: the session was closed (the program is restarting).
const Error& ErrClosed();
// err.web.notStarted: no engine where one is needed.
const Error& ErrNotStarted();
// err.web.badArgs: arguments missing or of the wrong type.
const Error& ErrBadArgs();
// err.web.noStore: no store to open, or no way to replace it.
const Error& ErrNoStore();
// err.web.linkSave: the linked account could not be saved.
const Error& ErrLinkSave();
// err.web.deskRestore: a backup is restored only on a phone.
const Error& ErrDeskRestore();
// err.web.noWipe: nothing to erase the data with.
const Error& ErrNoWipe();
// err.rpc.noMethod: compared with errors; raised with the method's name.
const Error& ErrNoMethod();
// err.rpc.crash: compared with errors; raised with the method and the fault.
const Error& ErrCrash();

}  // namespace zelvo::webhost

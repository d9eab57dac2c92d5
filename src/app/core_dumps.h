// The program's memory holds its keys and the messages it shows: it never
// goes into a core file. Also keeps other processes of the same user from
// reading it (a non-dumpable process's /proc entries are closed to them).
#pragma once

#include "base/error.h"

namespace zelvo::app {

// Marks this process as not dumpable and sets its core size limit to zero,
// which the browser it starts inherits. Fails with the system's word when
// either cannot be set.
Status ForbidCoreDumps();

}  // namespace zelvo::app

// The store's own error values. The others it returns are the protocol's
// (core/errors.h: vault, storeFrozen, storeClosed, decrypt) or the disk's.
#pragma once

#include "base/error.h"

namespace zelvo::store {

// err.core.badFileName, "неверное имя файла": a record name that breaks the
// record-name rule. The same value every time. Safe for concurrent use.
const Error& ErrBadFileName();

}  // namespace zelvo::store

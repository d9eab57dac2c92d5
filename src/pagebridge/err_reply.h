// The error members of a reply to a page: "err", the error's message, and
// "code", the Text a page words in its own language, left out when the
// error carries none (i18n::Code).
#pragma once

#include "base/error.h"
#include "base/json_writer.h"

namespace zelvo::pagebridge {

// Writes the members "code" (when present) and "err", in that (ascending)
// order, into the object `w` is writing.
void WriteErrReply(json::Writer& w, const Error& err);

}  // namespace zelvo::pagebridge

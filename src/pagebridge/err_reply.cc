/*
 * Writes an error's members into a JSON object that the caller has opened and must close itself.
 */
#include "pagebridge/err_reply.h"

#include "i18n/err.h"

namespace zelvo::pagebridge {

void WriteErrReply(json::Writer& w, const Error& err) {
  if (std::optional<i18n::Text> code = i18n::Code(err)) {
    w.Key("code");
    json::Codec<i18n::Text>::Write(w, *code, 0);
  }
  w.Key("err");
  w.String(err.Message());
}

}  // namespace zelvo::pagebridge

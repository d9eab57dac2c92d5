/*
 * Looks in a status's error for one of two partial-success errors; a match becomes a notice reply,
 * and any other error goes back unchanged.
 */
#include "webhost/soft_reply.h"

#include <optional>

#include "engine/life/coded_errors.h"
#include "i18n/err.h"

namespace zelvo::webhost {

Result<json::RawJson> softReply(const Status& st) {
  if (st) return json::RawJson{"{}"};
  const Error& err = st.error();
  const ErrorNode* partial = err.As<engine::ErrSomeOld>();
  if (partial == nullptr) partial = err.As<engine::ErrFwdPartial>();
  if (partial == nullptr) return Fail(err);
  json::Writer w;
  w.BeginObject();
  w.Key("notice");
  w.String(partial->Message());
  // Only an error that carries a coded text gets this key.
  if (const auto* coder = dynamic_cast<const i18n::Coder*>(partial)) {
    w.Key("noticeCode");
    json::Codec<i18n::Text>::Write(w, coder->CodeText(), 0);
  }
  w.EndObject();
  return json::RawJson{w.Take()};
}

}  // namespace zelvo::webhost

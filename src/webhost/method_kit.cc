/*
 * Shapes the outcomes of engine operations into the JSON replies of the page methods. A Status
 * leaves through doneOr, soft or pinOut, which differ in the errors they turn into a successful
 * reply: doneOr none, soft the two partial successes, pinOut every error but the duress one. What
 * a helper needs of the session comes in with the call's Sess.
 */
#include "webhost/method_kit.h"

#include "engine/life/coded_errors.h"
#include "engine/errors.h"
#include "engine/lock/lock.h"
#include "i18n/err.h"

namespace zelvo::webhost {

Result<json::RawJson> doneOr(const Status& s) {
  if (!s) return Fail(s.error());
  return emptyReply();
}

Status needContact(Sess& s, std::string_view id) {
  if (s.e->Contact(id).second) return {};
  return Fail(i18n::E("err.contact.notFound"));
}

void contactChanged(Sess& s, std::string_view id) {
  if (!s.emit) return;
  json::Writer w;
  w.BeginObject();
  w.Key("id");
  w.String(std::string(id));
  w.Key("isNew");
  w.Bool(false);
  w.EndObject();
  s.emit("contact", json::RawJson{w.Take()});
}

bool devAdmin(Sess& s) { return s.scan && !s.e->Linked(); }

int64_t tableNow(const Sess& s) {
  // Built once, on the first call, and shared by later ones; used only when the session brings no
  // clock of its own.
  static const SystemClock system;
  return (s.clock ? *s.clock : static_cast<const Clock&>(system)).Now().count();
}

Result<json::RawJson> soft(const Status& s) {
  if (s) return emptyReply();
  const Error& err = s.error();
  if (!err.As<engine::ErrSomeOld>() && !err.As<engine::ErrFwdPartial>()) return Fail(err);
  json::Writer w;
  w.BeginObject();
  w.Key("notice");
  w.String(err.Message());
  // An error without a text code gives a reply with notice alone, so noticeCode must be treated as
  // optional.
  if (std::optional<i18n::Text> code = i18n::Code(err)) {
    w.Key("noticeCode");
    json::Codec<i18n::Text>::Write(w, *code, 0);
  }
  w.EndObject();
  return json::RawJson{w.Take()};
}

std::string pinReply(std::chrono::milliseconds wait, const Status& status, std::string_view name, std::string_view raw) {
  json::Writer w;
  w.BeginObject();
  w.Key("bad");
  // True for the wrong-PIN error alone; any other failure gives bad false and ok false, with its
  // message in error.
  w.Bool(!status && status.error().Is(engine::ErrLockPin()));
  w.Key("error");
  w.String(status ? std::string() : status.error().Message());
  if (!status) {
    if (std::optional<i18n::Text> code = i18n::Code(status.error())) {
      w.Key("errorCode");
      json::Codec<i18n::Text>::Write(w, *code, 0);
    }
  }
  if (status && !name.empty()) {
    w.Key(name);
    // Goes in as it is, so raw must already be complete JSON; a name with an empty raw would leave
    // the member without a value.
    w.Raw(raw);
  }
  w.Key("ok");
  w.Bool(static_cast<bool>(status));
  w.Key("wait");
  w.Int(wait.count());
  w.EndObject();
  return w.Take();
}

Result<json::RawJson> pinOut(std::chrono::milliseconds wait, const Status& status, std::string_view name,
                             std::string_view raw) {
  // Tested before pinReply, which would wrap this error in a successful reply like any other.
  if (!status && status.error().Is(engine::ErrDuress())) return Fail(status.error());
  return json::RawJson{pinReply(wait, status, name, raw)};
}

}  // namespace zelvo::webhost

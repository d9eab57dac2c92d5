/*
 * Words three of the engine's errors: CodeText builds a key with its parameters for the pages, and
 * Message renders that same text in Russian, so the two cannot drift apart.
 */
#include "engine/life/coded_errors.h"

#include <memory>

#include "core/errors.h"
#include "i18n/render.h"

namespace zelvo::engine {

i18n::Text PeerOld::CodeText() const { return i18n::T("err.peerOld"); }

std::string PeerOld::Message() const { return i18n::Render("ru", CodeText()); }

bool PeerOld::Matches(const ErrorNode& target) const { return core::ErrPeerOld().node().Matches(target); }

const Error& ErrPeerOld() {
  static const Error err(std::make_shared<const PeerOld>());
  return err;
}

Error ErrSomeOld::Make(int64_t n) { return Error(std::make_shared<const ErrSomeOld>(n)); }

i18n::Text ErrSomeOld::CodeText() const { return i18n::T("err.someOld", "n", std::to_string(N)); }

std::string ErrSomeOld::Message() const { return i18n::Render("ru", CodeText()); }

// The error is read only when the status failed; there a body held for some members still counts
// as sent.
bool SentOrHeld(const Status& s) { return s || s.error().As<ErrSomeOld>() != nullptr; }

Error ErrFwdPartial::Make(int64_t done, int64_t of, Error first) {
  return Error(std::make_shared<const ErrFwdPartial>(done, of, std::move(first)));
}

i18n::Text ErrFwdPartial::CodeText() const {
  i18n::Text t = i18n::T("err.fwdPartial", "done", std::to_string(Done), "of", std::to_string(Of));
  // A cause with a code goes in as a Text, not yet worded; any other goes in as its finished
  // message.
  if (std::optional<i18n::Text> code = i18n::Code(Err)) return t.Sub("err", *code);
  t.p["err"] = Err.Message();
  return t;
}

std::string ErrFwdPartial::Message() const { return i18n::Render("ru", CodeText()); }

}  // namespace zelvo::engine

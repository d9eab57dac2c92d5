/*
 * Turns numeric chip and key-store codes into errors that pages can word in their own language. A
 * raw TPM code enters at TssErr, which settles what it can and recasts the rest for mapErr; mapErr
 * picks a shared error or falls back to HrErr, which keeps the number. Coded joins a text to show,
 * an error to match and a cause to unwrap, each independent of the others.
 */
#include "desktop/keys/key_errors.h"

#include <cstdio>

#include "engine/errors.h"
#include "i18n/render.h"

namespace zelvo::desktop::keys {
namespace {

Error keyValue(const char* key) { return i18n::E(key); }

// A text of `key` carrying `cause`: its text nested when it has one, else
// its message as a parameter, so a page words the cause in its own language.
i18n::Text causeText(std::string key, const Error& cause) {
  i18n::Text t{std::move(key), {}, {}};
  if (std::optional<i18n::Text> inner = i18n::Code(cause)) return t.Sub("cause", std::move(*inner));
  t.p["cause"] = cause.Message();
  return t;
}

constexpr uint32_t kNteUserCancelled = 0x80090036;
constexpr uint32_t kWinCancelled = 0x800704C7;

bool chipDownCode(uint32_t hr) {
  switch (hr) {
    case 0x80090030: case 0x80090035: case 0x80280908: case 0x8028090A: case 0x80280920:
    case 0x80280922: case 0x80280923: case 0x80284001: case 0x80284008: case 0x8028400B:
    case 0x8028400F: case 0x80284012: case 0x80290401:
      return true;
    default:
      return false;
  }
}

}  // namespace

Coded::Coded(i18n::Text t, std::optional<Error> is, std::optional<Error> cause)
    : t_(std::move(t)), is_(std::move(is)), cause_(std::move(cause)) {}

std::string Coded::Message() const { return i18n::Render("ru", t_); }

// The span points into this node, so it must not outlive it.
std::span<const Error> Coded::Wrapped() const {
  if (!cause_) return {};
  return {&*cause_, 1};
}

// Compares nodes by address first, then asks the node of is_, so an error with its own text still
// counts as the shared one. The cause plays no part here.
bool Coded::Matches(const ErrorNode& target) const {
  if (!is_) return false;
  return &is_->node() == &target || is_->node().Matches(target);
}

std::string HrText(uint32_t hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", hr);
  return buf;
}

std::string HrErr::Message() const { return i18n::Render("ru", CodeText()); }
i18n::Text HrErr::CodeText() const { return i18n::T("win.err.hr", "hr", HrText(hr_)); }

Error coded(i18n::Text t, std::optional<Error> is, std::optional<Error> cause) {
  return Error(std::make_shared<const Coded>(std::move(t), std::move(is), std::move(cause)));
}

Error hrErr(uint32_t hr) { return Error(std::make_shared<const HrErr>(hr)); }

// Has no identity to match, so a caller can recognise it only through the wrapped cause.
Error withCause(std::string key, const Error& cause) {
  return coded(causeText(std::move(key), cause), std::nullopt, cause);
}

Error kekGoneDPAPI(const Error& cause) {
  // The detail is the cause's rendered message, not a nested text, so a page cannot translate it.
  return coded(i18n::T("win.err.kekGoneDpapi", "detail", cause.Message()), ErrKekGone(), cause);
}

// Nothing means success. Exact codes are settled first, then the chip-down list, then the bit
// pattern; a code none of them knows keeps its number.
std::optional<Error> mapErr(uint32_t hr) {
  switch (hr) {
    case 0:
      return std::nullopt;
    case 0x80090010: case 0x80280001: case 0x80290408:
      return engine::ErrLockPin();
    case 0x80090016:
      return ErrKekGone();
    case 0x80280803: case 0x80280921:
      return engine::ErrChipWait();
    default:
      break;
  }
  if (chipDownCode(hr)) return chipDownHr(hr);
  // Any other TPM 2.0 format-one code whose error number says the
  // authorisation failed is a wrong PIN, whichever handle or session it names.
  if ((hr & 0xFFFFF000u) == 0x80280000u && (hr & 0x80u) != 0 && ((hr & 0x3Fu) == 0x0E || (hr & 0x3Fu) == 0x22)) {
    // For example 0x8028098E: the top bits are 0x80280000, bit 7 is set and the low six bits are
    // 0x0E.
    return engine::ErrLockPin();
  }
  return hrErr(hr);
}

Error helloErr(const Error& err) {
  // Works because mapErr leaves both cancel codes as HrErr; giving them a case there would hide
  // them from this check.
  if (const HrErr* h = err.As<HrErr>(); h != nullptr && (h->hr() == kNteUserCancelled || h->hr() == kWinCancelled)) {
    return ErrBioCancel();
  }
  return err;
}

std::optional<HelloRecord> parseH(ByteView record, std::string_view app_id) {
  if (record.size() <= 5 || AsString(record.first(4)) != "ZLH1") return std::nullopt;
  size_t n = record[4];
  // Four magic bytes, the length byte, the name and at least one byte after it: a name of 40 needs
  // a record of 46.
  if (n == 0 || record.size() < n + 6) return std::nullopt;
  std::string name = AsString(record.subspan(5, n));
  // A record whose key name lacks this application's lock path is refused like a malformed one.
  if (name.find("//" + std::string(app_id) + "/lock/") == std::string::npos) return std::nullopt;
  return HelloRecord{std::move(name), ToBytes(record.subspan(5 + n))};
}

std::optional<Error> TssErr(uint32_t rc, bool loading) {
  if (rc == 0) return std::nullopt;
  // The layer sits in the upper 16 bits; 0 is the TPM's own answer.
  if ((rc & 0xFFFF0000u) != 0) return chipDownHr(rc);
  // A format-one code carries the handle or parameter number in bits 6-11;
  // error number 0x1F is TPM_RC_INTEGRITY.
  if (loading && (rc & 0x80u) != 0 && (rc & 0x3Fu) == 0x1F) return ErrKekGone();
  // Gives the TPM's code the form mapErr expects: 0x921 becomes 0x80280921, the lockout wait, and
  // 0x98E becomes 0x8028098E, a wrong PIN. An integrity error outside loading also comes this way
  // and ends as a plain HrErr.
  return mapErr(0x80280000u | (rc & 0xFFFu));
}

const Error& ErrKekGone() {
  // Built once on first use, so every call returns the same object and Coded::Matches can compare
  // its node by address. The getters below rely on the same.
  static const Error e = keyValue("win.err.kekGone");
  return e;
}
const Error& ErrNoChip() {
  static const Error e = keyValue("win.err.noChip");
  return e;
}
const Error& ErrNoKeeper() {
  static const Error e = keyValue("win.err.noKeeper");
  return e;
}
const Error& ErrNoBio() {
  static const Error e = keyValue("err.web.noBio");
  return e;
}
const Error& ErrBioCancel() {
  static const Error e = keyValue("err.web.bioCancel");
  return e;
}
const Error& ErrKeyringWaitKey() {
  static const Error e = keyValue("win.err.keyringWait");
  return e;
}

Error keyringWait(const Error& cause) {
  // Matches ErrKeyringWaitKey whatever the cause, so callers can test for the wait while the text
  // still tells why.
  return coded(causeText("win.err.keyringWait", cause), ErrKeyringWaitKey(), cause);
}

Error chipDownHr(uint32_t hr) {
  // No cause is wrapped, as the code is already in the text.
  return coded(i18n::T("win.err.chipDownHr", "hr", HrText(hr)), engine::ErrChipDown());
}

Error chipDownWhy(const Error& cause) {
  return coded(causeText("win.err.chipDownWhy", cause), engine::ErrChipDown(), cause);
}

}  // namespace zelvo::desktop::keys

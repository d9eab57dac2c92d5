// The error forms of all key keeping (the key-encryption key, the PIN
// keepers, the TPM and the keyring) and the table that turns result codes
// into the errors the rest of the program acts on: a wrong PIN, a TPM in
// lockout, a TPM that does not answer, a key that is gone.
//
// Result codes are 32-bit values in the Windows form the table was drawn up
// in (0x8028xxxx for TPM results, 0x8009xxxx for key-storage results). The
// TPM backend turns tpm2-tss codes into that form first (TssErr), so one
// table serves every backend. Every error here is immutable and safe to
// share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "i18n/err.h"
#include "i18n/text.h"

namespace zelvo::desktop::keys {

// An error with a translatable text, optionally a value it also counts as
// (Is) and a cause (Wrapped). Its message is the text worded in Russian.
class Coded final : public ErrorNode, public i18n::Coder {
 public:
  Coded(i18n::Text t, std::optional<Error> is, std::optional<Error> cause);

  const i18n::Text& text() const { return t_; }
  std::string Message() const override;
  std::span<const Error> Wrapped() const override;
  bool Matches(const ErrorNode& target) const override;
  i18n::Text CodeText() const override { return t_; }

 private:
  i18n::Text t_;
  std::optional<Error> is_;
  std::optional<Error> cause_;
};

// A raw 32-bit result code no table row covers: "win.err.hr" with the
// parameter "hr" in the "0x%08x" form.
class HrErr final : public ErrorNode, public i18n::Coder {
 public:
  explicit HrErr(uint32_t hr) : hr_(hr) {}
  uint32_t hr() const { return hr_; }
  std::string Message() const override;
  i18n::Text CodeText() const override;

 private:
  uint32_t hr_;
};

// "0x" and eight lower-case hex digits.
std::string HrText(uint32_t hr);

Error coded(i18n::Text t, std::optional<Error> is = std::nullopt, std::optional<Error> cause = std::nullopt);
Error hrErr(uint32_t hr);
// A coded error with `key` that carries `cause`: as the nested text "cause"
// when the cause has a text, else as the parameter "cause" with its message.
// It counts as nothing else; Wrapped gives the cause.
Error withCause(std::string key, const Error& cause);
// "win.err.kekGoneDpapi" {detail}, counted as win.err.kekGone.
Error kekGoneDPAPI(const Error& cause);

// The error of a result code, or nothing for 0 (the table of the key code).
std::optional<Error> mapErr(uint32_t hr);
// err.web.bioCancel for a cancelled biometric prompt, else `err` itself.
Error helloErr(const Error& err);

// The parts of a biometric "ZLH1" record. Only records that name a key of
// this program under `app_id` parse; nothing on Linux makes such records,
// but a lock record copied from elsewhere may hold one.
struct HelloRecord {
  std::string name;
  Bytes ciphertext;
};
std::optional<HelloRecord> parseH(ByteView record, std::string_view app_id);

// A tpm2-tss return code as an error. A code of the TPM itself becomes
// 0x80280000 | (code & 0xFFF) and goes through mapErr; a failure of the
// TCTI, ESAPI or marshalling layers (the TPM cannot be reached) is
// "win.err.chipDownHr" with the raw code; TPM_RC_INTEGRITY while loading a
// key means the key's parent is gone (a cleared TPM): win.err.kekGone.
// 0 gives nothing.
std::optional<Error> TssErr(uint32_t rc, bool loading = false);

// Package values, one per key; compare with Error::Is.
const Error& ErrKekGone();    // win.err.kekGone
const Error& ErrNoChip();     // win.err.noChip
const Error& ErrNoKeeper();   // win.err.noKeeper
const Error& ErrNoBio();      // err.web.noBio
const Error& ErrBioCancel();  // err.web.bioCancel
const Error& ErrKeyringWaitKey();  // win.err.keyringWait, bare: for Is only
// "win.err.keyringWait" {cause}: the Secret Service is absent, locked or
// refused; a retry may succeed, and nothing is ever erased for it.
Error keyringWait(const Error& cause);
// "win.err.chipDownHr" {hr}, counted as err.chip.down.
Error chipDownHr(uint32_t hr);
// "win.err.chipDownWhy" {cause}, counted as err.chip.down.
Error chipDownWhy(const Error& cause);

}  // namespace zelvo::desktop::keys

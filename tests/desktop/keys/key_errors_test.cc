/*
 * Checks how raw codes from the chip and the keyring become coded errors, and how a "ZLH1" record
 * is split into its parts. Each mapping is tested from two sides: the text key a page would show,
 * read through keyOf, and the class that Is() reports, which callers branch on. The two can
 * differ, since a text key alone doesn't put an error in a class. The tests share no state, so
 * they can run in any order.
 */
#include "desktop/keys/key_errors.h"

#include <gtest/gtest.h>

#include "engine/errors.h"
#include "i18n/err.h"

namespace zelvo::desktop::keys {
namespace {

// The key of the text a page would show for `err`.
std::string keyOf(const Error& err) {
  std::optional<i18n::Text> t = i18n::Code(err);
  // An error without a code yields its message in place of a key, so a failed comparison prints
  // what came back instead of reading an empty optional.
  return t ? t->k : "<none: " + err.Message() + ">";
}

// The wrong-PIN rows beyond the listed codes follow from the low byte. In 0x8028098E it is 0x8E:
// bit 7 is set and the low six bits are 0x0E, while the 9 above it plays no part. 0x802800A2 gives
// 0x22 the same way. 0x8028009F has bit 7 too, but its number is 0x1F, so it stays a plain
// "win.err.hr".
TEST(MapErr, EveryListedCodeAndTheRules) {
  struct Case {
    uint32_t hr;
    const char* key;
  } cases[] = {
      {0x80090010, "err.lock.pin"},       {0x80280001, "err.lock.pin"},       {0x80290408, "err.lock.pin"},
      {0x80090016, "win.err.kekGone"},    {0x80280803, "err.chip.wait"},      {0x80280921, "err.chip.wait"},
      {0x80090030, "win.err.chipDownHr"}, {0x80090035, "win.err.chipDownHr"}, {0x80280908, "win.err.chipDownHr"},
      {0x8028090A, "win.err.chipDownHr"}, {0x80280920, "win.err.chipDownHr"}, {0x80280922, "win.err.chipDownHr"},
      {0x80280923, "win.err.chipDownHr"}, {0x80284001, "win.err.chipDownHr"}, {0x80284008, "win.err.chipDownHr"},
      {0x8028400B, "win.err.chipDownHr"}, {0x8028400F, "win.err.chipDownHr"}, {0x80284012, "win.err.chipDownHr"},
      {0x80290401, "win.err.chipDownHr"},
      // Format one, error number 0x0E or 0x22 whatever the handle bits say.
      {0x8028008E, "err.lock.pin"},       {0x8028098E, "err.lock.pin"},       {0x802800A2, "err.lock.pin"},
      {0x80280FA2, "err.lock.pin"},
      // The same error numbers without the format-one bit, or outside the
      // TPM's range, are not a wrong PIN.
      {0x8028000E, "win.err.hr"},         {0x8029008E, "win.err.hr"},         {0x8028009F, "win.err.hr"},
      {0x80070005, "win.err.hr"},
  };
  for (const Case& c : cases) {
    std::optional<Error> err = mapErr(c.hr);
    ASSERT_TRUE(err) << std::hex << c.hr;
    EXPECT_EQ(keyOf(*err), c.key) << std::hex << c.hr;
  }
  // Zero is success and must give no error at all, not an error with a zero code.
  EXPECT_FALSE(mapErr(0));
}

TEST(MapErr, ChipDownCarriesItsCodeAndCountsAsChipDown) {
  Error err = *mapErr(0x8028400F);
  EXPECT_TRUE(err.Is(engine::ErrChipDown()));
  EXPECT_FALSE(err.Is(engine::ErrChipWait()));
  // The code is kept as lower-case text, since the page fills it into the message.
  EXPECT_EQ(i18n::Code(err)->p.at("hr"), "0x8028400f");
  EXPECT_NE(err.Message().find("0x8028400f"), std::string::npos);
  // Waiting and wrong-PIN codes share the 0x8028 range with chip-down codes, so the classes are
  // checked against each other.
  EXPECT_TRUE(mapErr(0x80280921)->Is(engine::ErrChipWait()));
  EXPECT_TRUE(mapErr(0x8028098E)->Is(engine::ErrLockPin()));
  EXPECT_FALSE(mapErr(0x8028098E)->Is(engine::ErrChipDown()));
}

TEST(MapErr, UnlistedCodeIsHrWithEightDigits) {
  Error err = *mapErr(0x8028001F);
  EXPECT_EQ(i18n::Code(err)->p.at("hr"), "0x8028001f");
  // Short codes are padded with zeros to eight digits.
  EXPECT_EQ(HrText(0x1), "0x00000001");
  EXPECT_FALSE(err.Is(engine::ErrChipDown()));
}

// A code with a layer in its upper half, such as 0x000A000A, counts as chip down. A bare one
// follows the same rules as its 0x8028 form: 0x9A2 has bit 7 set and number 0x22, hence the PIN.
// 0x19F means a lost KEK only while a key is being loaded; elsewhere it is an unlisted code.
TEST(TssErr, LinuxRows) {
  struct Case {
    const char* name;
    uint32_t rc;
    bool loading;
    const char* key;
    bool chipDown;
  } cases[] = {
      {"TCTI connection refused", 0x000A000A, false, "win.err.chipDownHr", true},
      {"TCTI I/O error", 0x000A000C, false, "win.err.chipDownHr", true},
      {"ESAPI bad reference", 0x00070005, false, "win.err.chipDownHr", true},
      {"marshalling", 0x00090007, false, "win.err.chipDownHr", true},
      {"TPM_RC_AUTH_FAIL session 1", 0x98E, false, "err.lock.pin", false},
      {"TPM_RC_BAD_AUTH session 1", 0x9A2, false, "err.lock.pin", false},
      {"TPM_RC_LOCKOUT", 0x921, false, "err.chip.wait", false},
      {"TPM_RC_RETRY", 0x922, false, "win.err.chipDownHr", true},
      {"TPM_RC_INTEGRITY on load", 0x19F, true, "win.err.kekGone", false},
      {"TPM_RC_INTEGRITY elsewhere", 0x19F, false, "win.err.hr", false},
  };
  for (const Case& c : cases) {
    std::optional<Error> err = TssErr(c.rc, c.loading);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(keyOf(*err), c.key) << c.name;
    EXPECT_EQ(err->Is(engine::ErrChipDown()), c.chipDown) << c.name;
  }
  // The raw code of a layer failure is what the text shows.
  EXPECT_EQ(i18n::Code(*TssErr(0x000A000A))->p.at("hr"), "0x000a000a");
  EXPECT_FALSE(TssErr(0));
}

TEST(CodedErrors, WithCauseNestsATextAndKeepsAMessage) {
  // A cause with its own code is nested as a text under "s", so it can be shown as a text itself;
  // a cause without one goes under "p" as its bare message.
  Error coded_cause = withCause("win.err.chipUnavail", ErrKekGone());
  i18n::Text t = *i18n::Code(coded_cause);
  EXPECT_EQ(t.k, "win.err.chipUnavail");
  EXPECT_EQ(t.s.at("cause").k, "win.err.kekGone");
  EXPECT_TRUE(t.p.empty());
  EXPECT_TRUE(coded_cause.Is(ErrKekGone()));  // through the cause

  Error plain_cause = withCause("win.err.chipWipe", Error::New("open /dev/tpmrm0: Permission denied"));
  t = *i18n::Code(plain_cause);
  EXPECT_EQ(t.p.at("cause"), "open /dev/tpmrm0: Permission denied");
  EXPECT_TRUE(t.s.empty());
  EXPECT_NE(plain_cause.Message().find("Permission denied"), std::string::npos);
}

TEST(CodedErrors, KekGoneDpapiCountsAsKekGoneAndChipDownWhyAsChipDown) {
  Error gone = kekGoneDPAPI(Error::New("blob refused"));
  EXPECT_TRUE(gone.Is(ErrKekGone()));
  EXPECT_EQ(i18n::Code(gone)->p.at("detail"), "blob refused");
  Error down = chipDownWhy(Error::New("no device"));
  EXPECT_TRUE(down.Is(engine::ErrChipDown()));
  // The same text key without chipDownWhy isn't chip down: the class comes from the wrapper or the
  // cause, not from the key.
  EXPECT_FALSE(withCause("win.err.chipUnavail", Error::New("x")).Is(engine::ErrChipDown()));
  Error wait = keyringWait(Error::New("locked"));
  EXPECT_TRUE(wait.Is(ErrKeyringWaitKey()));
  // A locked keyring can still be unlocked, so it must not pass for a lost KEK.
  EXPECT_FALSE(wait.Is(ErrKekGone()));
}

TEST(HelloErr, OnlyCancelCodesBecomeBioCancel) {
  EXPECT_TRUE(helloErr(hrErr(0x80090036)).Is(ErrBioCancel()));
  // The cancel code is found even when it is only the cause of another error.
  EXPECT_TRUE(helloErr(withCause("win.err.chipUnavail", hrErr(0x800704C7))).Is(ErrBioCancel()));
  Error other = hrErr(0x80090016);
  // Other errors come back as the very same error, not wrapped again.
  EXPECT_TRUE(helloErr(other).SameAs(other));
}

TEST(ParseH, RefusesMalformedAndForeignRecords) {
  const std::string app = "app.zelvo.desktop";
  // The record is the magic, one length byte, the name, then the ciphertext. `n` is given apart
  // from the name so that a row can state a false length.
  auto record = [](std::string_view name, size_t n, size_t tail) {
    Bytes r = ToBytes("ZLH1");
    r.push_back(static_cast<uint8_t>(n));
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), tail, 0xAB);
    return r;
  };
  // 62 characters long, so the cut row claims 62 bytes of name but holds 20.
  const std::string good = "S-1-5-21//app.zelvo.desktop/lock/0123456789ab/0011223344556677";
  struct Case {
    const char* name;
    Bytes record;
    bool ok;
  } cases[] = {
      {"well formed", record(good, good.size(), 4), true},
      {"length byte 0", record(good, 0, 4), false},
      {"ends inside the name", record(good.substr(0, 20), good.size(), 0), false},
      {"no ciphertext", record(good, good.size(), 0), false},
      {"foreign name", record("S-1-5-21//other.app/lock/x", 26, 4), false},
      {"no //", record("app.zelvo.desktop/lock/x", 24, 4), false},
      {"other magic", [&] { Bytes r = record(good, good.size(), 4); r[3] = '2'; return r; }(), false},
      {"five bytes", ToBytes("ZLH1\x01"), false},
  };
  for (const Case& c : cases) {
    std::optional<HelloRecord> h = parseH(c.record, app);
    EXPECT_EQ(h.has_value(), c.ok) << c.name;
  }
  // With the name ending at byte 67 (4 + 1 + 62), the four bytes left are the ciphertext.
  std::optional<HelloRecord> h = parseH(record(good, good.size(), 4), app);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, good);
  EXPECT_EQ(h->ciphertext, Bytes(4, 0xAB));
}

}  // namespace
}  // namespace zelvo::desktop::keys

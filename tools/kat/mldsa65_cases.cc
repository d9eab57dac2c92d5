/*
 * Replays signature cases: the hex fields of a case are decoded, the key is rebuilt from its seed,
 * and the public key and both signatures are compared byte for byte with the expected ones.
 * CaseCheck prints each difference as it is found and remembers that there was one, so a case can
 * report several and still count as one failure. Decoding has to succeed for the whole case before
 * any key is made, because the later steps use the decoded values unchecked.
 */
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"
#include "crypto/mldsa65.h"
#include "kat.h"

namespace {

using zelvo::Bytes;
using zelvo::crypto::kMldsa65RandomnessSize;
using zelvo::crypto::kMldsa65SeedSize;
using zelvo::crypto::Mldsa65PrivateKey;
using zelvo::crypto::Mldsa65Verify;

struct MldsaCase {
  std::string xi, pk, msg, rnd, sig, sig_det;
  // Ties the JSON names to the members; ReadValue fills the list of cases through it.
  static constexpr auto JsonFields() {
    using zelvo::json::F;
    return std::tuple{F("xi", &MldsaCase::xi),   F("pk", &MldsaCase::pk),   F("msg", &MldsaCase::msg),
                      F("rnd", &MldsaCase::rnd), F("sig", &MldsaCase::sig), F("sig_det", &MldsaCase::sig_det)};
  }
};

// Reports every difference of one case; true when there is none.
class CaseCheck {
 public:
  explicit CaseCheck(size_t index) : index_(index) {}

  void Fail(const std::string& what) {
    std::printf("mldsa65 case %zu: %s\n", index_, what.c_str());
    ok_ = false;
  }

  // The field decoded from hex, or nothing (and a failure) when it is not
  // hex of the wanted length (0: any length).
  std::optional<Bytes> Field(const char* name, const std::string& hex, size_t want = 0) {
    auto bytes = zelvo::Unhex(hex);
    if (!bytes) {
      Fail(std::string(name) + " is not hex: " + bytes.error().Message());
      return std::nullopt;
    }
    if (want != 0 && bytes->size() != want) {
      Fail(std::string(name) + " has " + std::to_string(bytes->size()) + " bytes, want " + std::to_string(want));
      return std::nullopt;
    }
    return std::move(*bytes);
  }

  void Same(const char* name, const Bytes& got, const Bytes& want) {
    if (got == want) return;
    // When one value is a prefix of the other, the scan stops at the shorter length: 3 bytes
    // against the same 3 plus one more reports byte 3.
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    Fail(std::string(name) + " differs (first at byte " + std::to_string(at) + ")");
  }

  bool ok() const { return ok_; }

 private:
  size_t index_;
  bool ok_ = true;
};

bool CheckCase(size_t index, const MldsaCase& c) {
  CaseCheck check(index);
  auto xi = check.Field("xi", c.xi, kMldsa65SeedSize);
  auto pk = check.Field("pk", c.pk);
  auto msg = check.Field("msg", c.msg);
  auto rnd = check.Field("rnd", c.rnd, kMldsa65RandomnessSize);
  auto sig = check.Field("sig", c.sig);
  auto sig_det = check.Field("sig_det", c.sig_det);
  // Testing only after the last field lets one run report every malformed field. Past this point
  // the optionals hold values, and xi and rnd have exactly the lengths that the fixed-size spans
  // below require.
  if (!check.ok()) return false;

  const auto key = Mldsa65PrivateKey::FromSeed(std::span<const uint8_t, kMldsa65SeedSize>(xi->data(), kMldsa65SeedSize));
  check.Same("pk", key.PublicKey(), *pk);
  check.Same("sig", key.SignWithRandomness(*msg, std::span<const uint8_t, kMldsa65RandomnessSize>(rnd->data(), kMldsa65RandomnessSize)), *sig);
  const uint8_t zero[kMldsa65RandomnessSize] = {};
  check.Same("sig_det", key.SignWithRandomness(*msg, zero), *sig_det);
  // The expected signatures verify under the expected key, whatever we made.
  if (!Mldsa65Verify(*pk, *msg, *sig)) check.Fail("expected sig does not verify");
  if (!Mldsa65Verify(*pk, *msg, *sig_det)) check.Fail("expected sig_det does not verify");
  return check.ok();
}

}  // namespace

KatTally CheckMldsa65(const zelvo::json::Value& cases) {
  KatTally tally;
  std::vector<MldsaCase> list;
  if (auto read = zelvo::json::ReadValue(cases, list); !read) {
    std::printf("mldsa65: unreadable cases: %s\n", read.error().Message().c_str());
    // Without this count the program would end with "0 failed" and exit code 0 although nothing
    // was checked.
    tally.failed = 1;
    return tally;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (CheckCase(i, list[i])) {
      ++tally.passed;
    } else {
      ++tally.failed;
    }
  }
  return tally;
}

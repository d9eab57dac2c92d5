// ML-KEM-768 known answers: for each case the key from `seed` must give `ek`
// (and the hash inside the reference `dk`), encapsulation with `m` must give
// `ct` and `ss` both in one call and in two steps, and decapsulation must
// give `ss` for `ct` and `ss_bad` for `ct_bad`.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/incremental.h"
#include "crypto/keccak.h"
#include "kat.h"

namespace {

using zelvo::Bytes;
using zelvo::ByteView;
using zelvo::Hex;
using zelvo::json::Value;
namespace mlkem = zelvo::core::mlkeminc;

// The hex byte string `name` of a case, or empty with a problem noted.
Bytes field(const Value& c, std::string_view name, std::vector<std::string>& problems) {
  // The first member with this name decides: if it is not a hex string the search stops and the
  // problem is noted, even if a later member repeats the name. The caller must look at problems,
  // not at the empty result.
  if (c.is_object()) {
    for (const auto& member : c.as_object()) {
      if (member.name != name) continue;
      if (member.value.is_string()) {
        if (auto bytes = zelvo::Unhex(member.value.as_string())) return *bytes;
      }
      break;
    }
  }
  problems.push_back(std::string(name) + " missing or not hex");
  return {};
}

// Notes where `got` first differs from `want`, with a few bytes from there.
void expectEqual(std::string_view what, ByteView got, ByteView want, std::vector<std::string>& problems) {
  // The sizes must match before the std::mismatch below, which is given no end for want and would
  // read past a shorter one.
  if (got.size() != want.size()) {
    problems.push_back(std::string(what) + ": " + std::to_string(got.size()) + " bytes, want " +
                       std::to_string(want.size()));
    return;
  }
  const size_t at = static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
  if (at == got.size()) return;
  // Shows at most 16 bytes: in a 32-byte value that differs from byte 20, only the 12 that are
  // left.
  const size_t n = std::min<size_t>(16, got.size() - at);
  problems.push_back(std::string(what) + " differs from byte " + std::to_string(at) + ": got " +
                     Hex(got.subspan(at, n)) + "…, want " + Hex(want.subspan(at, n)) + "…");
}

void fail(std::string_view what, const zelvo::Error& e, std::vector<std::string>& problems) {
  problems.push_back(std::string(what) + " failed: " + e.Message());
}

// Runs one case and returns its problems; an empty list means it passed. Unreadable fields, wrong
// lengths or a seed that gives no key end the case at once, while later mismatches are gathered so
// that one run shows which operations disagree.
std::vector<std::string> checkCase(const Value& c) {
  std::vector<std::string> problems;
  const Bytes seed = field(c, "seed", problems), ek = field(c, "ek", problems), dk = field(c, "dk", problems),
              m = field(c, "m", problems), ct = field(c, "ct", problems), ss = field(c, "ss", problems),
              ctBad = field(c, "ct_bad", problems), ssBad = field(c, "ss_bad", problems);
  if (!problems.empty()) return problems;
  // The slices of ek, dk and ct below do not check their bounds, so these lengths must hold first.
  // In dk the hash starts after two key vectors and the 32-byte seed that ends ek: 2 * 1152 + 32 =
  // 2336, which leaves 32 bytes for the hash and 32 for z, 2400 in all.
  if (ek.size() != mlkem::kEncapsulationKeyBytes || dk.size() != 2400 || ct.size() != mlkem::kCiphertextBytes) {
    problems.push_back("ek, dk or ct has the wrong length");
    return problems;
  }

  auto key = mlkem::NewDecapsKey(seed);
  if (!key) {
    fail("key from seed", key.error(), problems);
    return problems;
  }
  const ByteView ekView(ek), dkView(dk);
  const auto hash = zelvo::crypto::Sha3_256(ek);
  expectEqual("encapsulation key", key->EncapsulationKey().Bytes(), ek, problems);
  expectEqual("key vector", key->EKVector(), ekView.first(mlkem::kKeyVectorBytes), problems);
  // The reference dk is ŝ ‖ ek ‖ h ‖ z: its h is the hash the header carries.
  expectEqual("hash in the reference dk", hash, dkView.subspan(2 * mlkem::kKeyVectorBytes + 32, 32), problems);
  // The header is the last 32 bytes of ek followed by the hash of the whole ek, so the header and
  // the key vector together carry all of ek.
  expectEqual("header", key->Header(), zelvo::Concat(ekView.last(32), hash), problems);

  // Encapsulation starts from the ek of the vectors, not from the key derived above, so a fault in
  // key generation does not spill over into these results.
  if (auto parsed = mlkem::ParseEncapsulationKey(ek); !parsed) {
    fail("parsing ek", parsed.error(), problems);
  } else if (auto one = parsed->EncapsulateWith(m); !one) {
    fail("encapsulation", one.error(), problems);
  } else {
    expectEqual("one-shot ciphertext", one->ciphertext, ct, problems);
    expectEqual("one-shot shared secret", one->sharedSecret, ss, problems);
  }

  // Stands in for the random source and hands out m, which makes Encaps1 repeatable. A request for
  // any other size than that of m fails and shows up as an Encaps1 problem.
  auto source = [&m](std::span<uint8_t> out) -> zelvo::Status {
    if (out.size() != m.size()) return zelvo::Fail(zelvo::Error::New("kat: m is not 32 bytes"));
    std::copy(m.begin(), m.end(), out.begin());
    return {};
  };
  const Bytes header = key->Header();
  // The first step needs only the header and already gives the shared secret and ct1. The second
  // takes the state and the key vector and gives ct2. Since ct is ct1 followed by ct2, each half
  // is compared with its own end of ct.
  if (auto first = mlkem::Encaps1(source, header); !first) {
    fail("Encaps1", first.error(), problems);
  } else {
    expectEqual("ct1", first->ct1, ByteView(ct).first(mlkem::kCt1Bytes), problems);
    expectEqual("Encaps1 shared secret", first->sharedSecret, ss, problems);
    if (auto ct2 = mlkem::Encaps2(first->state, header, ekView.first(mlkem::kKeyVectorBytes)); !ct2) {
      fail("Encaps2", ct2.error(), problems);
    } else {
      expectEqual("ct2", *ct2, ByteView(ct).last(mlkem::kCt2Bytes), problems);
    }
    // The wipe comes after Encaps2, which still reads the state, and runs whether or not that step
    // succeeded.
    first->state.Wipe();
  }

  if (auto got = key->Decaps(ct); !got) {
    fail("decapsulation", got.error(), problems);
  } else {
    expectEqual("decapsulated secret", *got, ss, problems);
  }
  // ML-KEM does not report a tampered ciphertext: decapsulation succeeds and returns a different
  // secret, derived from z and the ciphertext. An error here is therefore a problem, and the
  // secret must equal ss_bad.
  if (auto got = key->Decaps(ctBad); !got) {
    fail("decapsulation of ct_bad", got.error(), problems);
  } else {
    expectEqual("implicit rejection of ct_bad", *got, ssBad, problems);
  }
  return problems;
}

}  // namespace

KatTally CheckMlkem768(const Value& cases) {
  KatTally tally;
  if (!cases.is_array()) {
    std::fprintf(stderr, "mlkem768: the cases are not a list\n");
    ++tally.failed;
    return tally;
  }
  const auto& list = cases.as_array();
  for (size_t i = 0; i < list.size(); ++i) {
    const std::vector<std::string> problems = checkCase(list[i]);
    if (problems.empty()) {
      ++tally.passed;
      continue;
    }
    // A case counts once however many problems it has: three problems print three lines but add
    // one failure.
    ++tally.failed;
    for (const std::string& p : problems) std::fprintf(stderr, "mlkem768 case %zu: %s\n", i, p.c_str());
  }
  return tally;
}

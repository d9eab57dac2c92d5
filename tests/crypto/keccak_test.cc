#include "crypto/keccak.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/encoding.h"

namespace zelvo::crypto {
namespace {

// The four functions under test, each made from our sponge and, for
// comparison, from OpenSSL (one absorb, one squeeze: all OpenSSL 3.0 offers).
struct Function {
  friend void PrintTo(const Function& f, std::ostream* os) { *os << f.name; }

  std::string name;
  size_t rate;
  uint8_t domain;
  const EVP_MD* (*openssl)();
  size_t fixed_out;  // 0 for the extendable-output functions
};

const std::vector<Function>& Functions() {
  static const std::vector<Function> functions = {
      {"SHA3_256", 136, 0x06, EVP_sha3_256, 32},
      {"SHA3_512", 72, 0x06, EVP_sha3_512, 64},
      {"SHAKE128", 168, 0x1F, EVP_shake128, 0},
      {"SHAKE256", 136, 0x1F, EVP_shake256, 0},
  };
  return functions;
}

Bytes OpenSsl(const Function& f, ByteView in, size_t out_len) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes out(out_len);
  EXPECT_EQ(EVP_DigestInit_ex(ctx.get(), f.openssl(), nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx.get(), in.data(), in.size()), 1);
  if (f.fixed_out) {
    EXPECT_EQ(out_len, f.fixed_out);
    EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr), 1);
  } else {
    EXPECT_EQ(EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()), 1);
  }
  return out;
}

Bytes Ours(const Function& f, ByteView in, size_t out_len) {
  Sponge sponge(f.rate, f.domain);
  sponge.Absorb(in);
  Bytes out(out_len);
  sponge.Squeeze(out);
  return out;
}

Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

class SpongeVsOpenSsl : public ::testing::TestWithParam<Function> {};

// Every input length up to three blocks and a little past crosses each
// padding case: the domain byte and the final bit in the same byte, in
// different bytes, and a padding that needs a block of its own.
TEST_P(SpongeVsOpenSsl, EveryInputLengthAroundTheRate) {
  const Function& f = GetParam();
  std::mt19937_64 rng(f.rate * 7 + f.domain);
  size_t out_len = f.fixed_out ? f.fixed_out : 64;
  for (size_t len = 0; len <= 3 * f.rate + 9; ++len) {
    Bytes in = RandomBytes(rng, len);
    ASSERT_EQ(Hex(Ours(f, in, out_len)), Hex(OpenSsl(f, in, out_len))) << "input length " << len;
  }
}

// Absorbing in pieces and squeezing in pieces (any sizes, including empty
// ones and pieces that straddle block ends) gives the same stream.
TEST_P(SpongeVsOpenSsl, PiecesEqualOneAbsorbAndOneSqueeze) {
  const Function& f = GetParam();
  std::mt19937_64 rng(f.rate + 1);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes in = RandomBytes(rng, rng() % (4 * f.rate));
    size_t out_len = f.fixed_out ? f.fixed_out : rng() % (5 * f.rate);
    Bytes want = OpenSsl(f, in, out_len);

    Sponge sponge(f.rate, f.domain);
    for (size_t at = 0; at < in.size();) {
      size_t n = std::min<size_t>(rng() % (f.rate + 20), in.size() - at);
      sponge.Absorb(ByteView(in).subspan(at, n));
      at += n;
    }
    Bytes got(out_len);
    for (size_t at = 0; at < out_len;) {
      size_t n = std::min<size_t>(rng() % 40, out_len - at);
      sponge.Squeeze(std::span(got).subspan(at, n));
      at += n;
    }
    ASSERT_EQ(Hex(got), Hex(want)) << "trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(All, SpongeVsOpenSsl, ::testing::ValuesIn(Functions()),
                         [](const auto& info) { return info.param.name; });

TEST(Shake, EveryOutputLengthAroundTheRateMatchesOpenSsl) {
  std::mt19937_64 rng(3);
  for (const Function& f : Functions()) {
    if (f.fixed_out) continue;
    for (size_t out_len = 0; out_len <= 3 * f.rate + 9; ++out_len) {
      Bytes in = RandomBytes(rng, out_len % 50);
      ASSERT_EQ(Hex(Ours(f, in, out_len)), Hex(OpenSsl(f, in, out_len)))
          << f.name << " output length " << out_len;
    }
  }
}

// Many one-byte squeezes of a SHAKE equal one long squeeze, far past what
// the matrix sampling of the lattice schemes reads.
TEST(Shake, ManySmallSqueezesEqualOneBigSqueeze) {
  for (size_t chunk : {1, 3, 8, 167, 168, 169}) {
    Shake128 big, small;
    Bytes seed = ToBytes("matrix seed");
    big.Absorb(seed);
    small.Absorb(seed);
    Bytes want(20 * Shake128::kRate);
    big.Squeeze(want);
    Bytes got(want.size());
    for (size_t at = 0; at < got.size(); at += chunk) {
      small.Squeeze(std::span(got).subspan(at, std::min(chunk, got.size() - at)));
    }
    EXPECT_EQ(Hex(got), Hex(want)) << "chunk " << chunk;
  }
}

struct KnownAnswer {
  std::string name;
  std::string message;
  std::string digest;  // hex
};

// FIPS 202 example values.
TEST(Sha3, KnownAnswers) {
  const std::string a3(200, '\xa3');
  const KnownAnswer cases[] = {
      {"SHA3_256 empty", "",
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"SHA3_256 abc", "abc",
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"SHA3_256 200 x a3", a3,
       "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787"},
      {"SHA3_512 empty", "",
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
       "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
      {"SHA3_512 abc", "abc",
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
       "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
  };
  for (const auto& c : cases) {
    std::string got = c.digest.size() == 64 ? Hex(Sha3_256(AsBytes(c.message)))
                                            : Hex(Sha3_512(AsBytes(c.message)));
    EXPECT_EQ(got, c.digest) << c.name;
  }
}

TEST(Shake, KnownAnswers) {
  const std::string a3(200, '\xa3');
  struct Case {
    std::string name;
    bool is128;
    std::string message;
    std::string out;  // hex
  } cases[] = {
      {"SHAKE128 empty", true, "",
       "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
      {"SHAKE128 200 x a3", true, a3,
       "131ab8d2b594946b9c81333f9bb6e0ce75c3b93104fa3469d3917457385da037"},
      {"SHAKE256 empty", false, "",
       "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
       "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be"},
  };
  for (const auto& c : cases) {
    Bytes out(c.out.size() / 2);
    if (c.is128) {
      Shake128 s;
      s.Absorb(AsBytes(c.message));
      s.Squeeze(out);
    } else {
      Shake256 s;
      s.Absorb(AsBytes(c.message));
      s.Squeeze(out);
    }
    EXPECT_EQ(Hex(out), c.out) << c.name;
  }
}

// The permutation alone, on the all-zero state (the Keccak team's published
// intermediate value), so a fault shows here before it shows in a hash.
TEST(KeccakF1600, ZeroState) {
  uint64_t state[25] = {};
  KeccakF1600(state);
  EXPECT_EQ(state[0], 0xF1258F7940E1DDE7ULL);
  EXPECT_EQ(state[24], 0xEAF1FF7B5CECA249ULL);
}

}  // namespace
}  // namespace zelvo::crypto

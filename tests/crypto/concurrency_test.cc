// Every primitive may be called from many threads at once; the shared
// objects behind them (fetched algorithms, preset contexts, shared keys)
// must give every thread the same answers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aead.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "test_util.h"

namespace zelvo::crypto {
namespace {

TEST(Concurrency, PrimitivesGiveTheSameAnswersOnEveryThread) {
  const Bytes key(32, 0x42), nonce(12, 0x24), data = ToBytes("shared input");
  const X25519PrivateKey dh_key = NewX25519();  // one key object, shared by all
  const auto peer = NewX25519().PublicKey();
  const Ed25519PrivateKey sign_key = NewEd25519();

  const std::string want_mac = Hex(hmacSHA256(key, data));
  const std::string want_kdf = Hex(HKDF(key, {}, "zelvo-test-v1", 44));
  const std::string want_sha = Hex(Sha256(data));
  const Bytes want_sealed = Seal(key, nonce, data, {});
  const std::string want_dh = Hex(DH(dh_key, peer).value());
  const auto want_sig = sign_key.Sign(data);

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        bool ok = Hex(hmacSHA256(key, data)) == want_mac &&
                  Hex(HKDF(key, {}, "zelvo-test-v1", 44)) == want_kdf &&
                  Hex(Sha256(data)) == want_sha && Seal(key, nonce, data, {}) == want_sealed &&
                  Open(key, nonce, want_sealed, {}).value_or(Bytes{}) == data &&
                  Hex(DH(dh_key, peer).value_or(Secret())) == want_dh &&
                  sign_key.Sign(data) == want_sig &&
                  Ed25519Verify(sign_key.PublicKey(), data, want_sig) && Rand(32).size() == 32;
        if (!ok) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// A key read from its scalar makes its public key and agreement context on
// first use; many threads using it first at once must all see the one
// result.
TEST(Concurrency, FirstUseOfAKeyReadFromItsScalar) {
  const X25519PrivateKey reference = NewX25519();
  const Secret scalar = reference.Scalar();
  const X25519PrivateKey peer = NewX25519();
  const std::string want_public = Hex(reference.PublicKey());
  const std::string want_dh = Hex(DH(peer, reference.PublicKey()).value());
  for (int round = 0; round < 4; ++round) {
    const X25519PrivateKey key = X25519PrivateKey::FromScalar(scalar).value();
    const X25519PublicKey peer_key = X25519PublicKey::FromBytes(peer.PublicKey()).value();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        bool ok = t % 2 == 0 ? Hex(key.PublicKey()) == want_public
                             : Hex(DH(key, peer_key).value_or(Secret())) == want_dh;
        ok = ok && Hex(DH(key, peer.PublicKey()).value_or(Secret())) == want_dh;
        if (!ok) ++mismatches;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
  }
}

}  // namespace
}  // namespace zelvo::crypto

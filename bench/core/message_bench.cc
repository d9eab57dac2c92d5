// The message path: a short text sealed for a contact on a post-quantum
// session and opened on the other side, then a reply the same way. Beside
// it, BM_MessagePathPrimitives performs the primitives that path performs
// (X25519 keys and agreements, HKDF, HMAC, AES-256-GCM, random bytes and the
// sparse ratchet's hashing and ML-KEM work), called directly through
// OpenSSL and our ML-KEM code, so the ratio of the two is the cost of
// everything else: records, copies, checks and encoding.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/account/accept.h"
#include "core/account/account.h"
#include "core/account/hello.h"
#include "core/account/open.h"
#include "core/account/seal.h"
#include "core/ids.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/incremental.h"

namespace zelvo::core {
namespace {

constexpr int64_t kNoon = 1765713600;

OpenSteps handshakeSteps() {
  OpenSteps s;
  s.openIntro = openIntro;
  s.takeHelloSig = takeHelloSig;
  s.takeSigKey = takeSigKey;
  return s;
}

Body text(std::string t, int64_t at) {
  Body b;
  b.T = "text";
  b.ID = NewID();
  b.At = at;
  b.Text = std::move(t);
  return b;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "message_bench: %s\n", what);
  std::abort();
}

// Two accounts that met through an invite and talked until their session
// is post-quantum and locked.
struct Talk {
  Account anna = NewAccount();
  Account boris = NewAccount();
  std::shared_ptr<Contact> boris_at_anna, anna_at_boris;
  OpenSteps steps = handshakeSteps();
  int64_t now = kNoon * 1000;

  Talk() {
    anna.Name = "Anna";
    boris.Name = "Boris";
    Result<Invite> inv = anna.Invite("", false, kNoon);
    if (!inv) die("invite");
    Result<Accepted> acc = Accept(boris, *inv, false, now);
    if (!acc) die("accept");
    anna_at_boris = acc->contact;
    Opened first = Open(anna, steps, acc->envelope, ++now);
    if (!first.ok()) die("first envelope");
    boris_at_anna = first.contact;
    for (int i = 0; i < 16; ++i) {
      Pass(anna, *boris_at_anna, boris, "hello there");
      Pass(boris, *anna_at_boris, anna, "hello there");
    }
    if (!anna_at_boris->R || !anna_at_boris->R->HasPQ() || !anna_at_boris->R->PQLock) die("not post-quantum");
  }

  void Pass(Account& from, Contact& to, Account& by, const std::string& t) {
    Result<Bytes> env = Seal(from, to, text(t, ++now));
    if (!env) die("seal");
    Opened o = Open(by, steps, *env, ++now);
    if (!o.ok()) die("open");
    benchmark::DoNotOptimize(o);
  }

  // One way, then the reply. Out of line so that a profiler can count
  // what one round calls.
  [[gnu::noinline]] void Round(const std::string& t) {
    Pass(anna, *boris_at_anna, boris, t);
    Pass(boris, *anna_at_boris, anna, t);
  }
};

const std::string kShortText = "See you at seven by the park gate?";

void BM_MessagePath(benchmark::State& state) {
  Talk talk;
  for (auto _ : state) talk.Round(kShortText);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MessagePath)->Unit(benchmark::kMicrosecond);

// What 72 rounds of BM_MessagePath perform in steady state, counted with a
// call-counting profiler (the difference of two runs of 107 and 35 rounds,
// so that the setup drops out). The sparse ratchet does its ML-KEM work on
// some messages only, so only a count over many rounds is exact.
struct PrimitiveCounts {
  int x25519_keygen = 288;   // random scalar, key object, public key
  int x25519_derive = 576;   // peer key object, context, derivation
  int hkdf = 1206;
  int hmac = 612;
  int aead_seal = 432;
  int aead_open = 288;
  int random = 306;          // besides the key generations' own
  int mlkem_keygen = 27;
  int mlkem_encaps1 = 18;
  int mlkem_encaps2 = 9;
  int mlkem_decaps = 9;
};
constexpr int kRoundsPerBatch = 72;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

void check(bool ok) {
  if (!ok) die("primitive failed");
}

PkeyPtr x25519Keygen() {
  uint8_t scalar[32];
  check(RAND_bytes(scalar, sizeof scalar) == 1);
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, sizeof scalar), EVP_PKEY_free);
  uint8_t pub[32];
  size_t len = sizeof pub;
  check(key && EVP_PKEY_get_raw_public_key(key.get(), pub, &len) == 1);
  return key;
}

void x25519Derive(EVP_PKEY* own, const uint8_t* peer_public, uint8_t* out) {
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public, 32), EVP_PKEY_free);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr), EVP_PKEY_CTX_free);
  size_t len = 32;
  check(peer && ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
        EVP_PKEY_derive(ctx.get(), out, &len) == 1);
}

// The algorithms fetched once and contexts kept where OpenSSL allows it:
// the least each primitive costs when called directly.
struct Direct {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* hmac = EVP_MAC_CTX_new(mac);
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* aead = EVP_CIPHER_CTX_new();

  Direct() {
    char sha256[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha256, 0),
                           OSSL_PARAM_construct_end()};
    check(kdf && hmac && gcm && aead && EVP_MAC_CTX_set_params(hmac, params) == 1);
  }
  ~Direct() {
    EVP_CIPHER_CTX_free(aead);
    EVP_CIPHER_free(gcm);
    EVP_MAC_CTX_free(hmac);
    EVP_MAC_free(mac);
    EVP_KDF_free(kdf);
  }

  void Hkdf(uint8_t* ikm, uint8_t* out, size_t n) {
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), EVP_KDF_CTX_free);
    static uint8_t salt[32] = {};
    static char info[] = "zelvo-bench";
    char sha256[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha256, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm, 32),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
                           OSSL_PARAM_construct_end()};
    check(ctx && EVP_KDF_derive(ctx.get(), out, n, params) == 1);
  }

  void Hmac(const uint8_t* key, uint8_t* out) {
    static const uint8_t msg[1] = {1};
    size_t len = 0;
    check(EVP_MAC_init(hmac, key, 32, nullptr) == 1 && EVP_MAC_update(hmac, msg, 1) == 1 &&
          EVP_MAC_final(hmac, out, &len, 32) == 1);
  }

  // Seals, or opens with a tag that does not match: the same work as a good
  // one, refused at the end.
  void Aead(bool seal, const uint8_t* key, const uint8_t* nonce, uint8_t* buf, size_t n, uint8_t* tag) {
    int len = 0;
    check(EVP_CipherInit_ex2(aead, gcm, key, nonce, seal ? 1 : 0, nullptr) == 1 &&
          EVP_CipherUpdate(aead, buf, &len, buf, static_cast<int>(n)) == 1);
    if (seal) {
      check(EVP_CipherFinal_ex(aead, buf + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(aead, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
    } else {
      check(EVP_CIPHER_CTX_ctrl(aead, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1);
      benchmark::DoNotOptimize(EVP_CipherFinal_ex(aead, buf + len, &len));
    }
  }
};

// The primitives of kRoundsPerBatch rounds per iteration; the counter
// "per_round_us" is the figure to set beside BM_MessagePath.
void BM_MessagePathPrimitives(benchmark::State& state) {
  const PrimitiveCounts n;
  PkeyPtr own = x25519Keygen();
  uint8_t peer[32], secret[64], key[32] = {1}, nonce[12] = {2}, tag[16];
  size_t len = sizeof peer;
  check(EVP_PKEY_get_raw_public_key(x25519Keygen().get(), peer, &len) == 1);
  // A sealed body of a short text with its headers is about 1.5 KB; the
  // ratchet's inner message is a few hundred bytes.
  std::vector<uint8_t> buf(1536);
  Bytes seed(64, 7);
  mlkeminc::DecapsKey dk = *mlkeminc::NewDecapsKey(seed);
  Bytes ek = dk.EncapsulationKey().Bytes();
  Bytes header = dk.Header(), vector = dk.EKVector();
  mlkeminc::Encaps1Result encaps = *mlkeminc::Encaps1({}, header);
  Bytes ct = encaps.ct1;
  Bytes ct2 = *mlkeminc::Encaps2(encaps.state, header, vector);
  ct.insert(ct.end(), ct2.begin(), ct2.end());
  Direct d;
  for (auto _ : state) {
    for (int i = 0; i < n.x25519_keygen; ++i) benchmark::DoNotOptimize(x25519Keygen());
    for (int i = 0; i < n.x25519_derive; ++i) x25519Derive(own.get(), peer, secret);
    for (int i = 0; i < n.hkdf; ++i) d.Hkdf(secret, secret, 64);
    for (int i = 0; i < n.hmac; ++i) d.Hmac(secret, secret);
    for (int i = 0; i < n.aead_seal; ++i) d.Aead(true, key, nonce, buf.data(), i % 3 == 0 ? 256 : buf.size(), tag);
    for (int i = 0; i < n.aead_open; ++i) d.Aead(false, key, nonce, buf.data(), buf.size(), tag);
    for (int i = 0; i < n.random; ++i) check(RAND_bytes(secret, 32) == 1);
    for (int i = 0; i < n.mlkem_keygen; ++i) benchmark::DoNotOptimize(mlkeminc::NewDecapsKey(seed));
    for (int i = 0; i < n.mlkem_encaps1; ++i) benchmark::DoNotOptimize(mlkeminc::Encaps1({}, header));
    for (int i = 0; i < n.mlkem_encaps2; ++i) benchmark::DoNotOptimize(mlkeminc::Encaps2(encaps.state, header, vector));
    for (int i = 0; i < n.mlkem_decaps; ++i) benchmark::DoNotOptimize(dk.Decaps(ct));
  }
  benchmark::DoNotOptimize(ek);
  state.counters["per_round_us"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRoundsPerBatch * 1e-6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MessagePathPrimitives)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::core

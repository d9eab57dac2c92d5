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
#include "core/mlkeminc/encapsulation_key.h"
#include "core/mlkeminc/incremental.h"
#include "crypto/keccak.h"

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
    Result<Invite> inv = anna.Invite("", false, UnixSeconds(kNoon));
    if (!inv) die("invite");
    Result<Accepted> acc = Accept(boris, *inv, false, UnixMillis(now));
    if (!acc) die("accept");
    anna_at_boris = acc->contact;
    Opened first = Open(anna, steps, acc->envelope, UnixMillis(++now));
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
    Opened o = Open(by, steps, *env, UnixMillis(++now));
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

// Reading the account record as an open does, with as many contacts as the
// argument, each a copy of a post-quantum session with its own ratchet key.
void BM_AccountRead(benchmark::State& state) {
  Talk talk;
  const std::string contact = json::Encode(*talk.boris_at_anna);
  Account a = NewAccount();
  for (int64_t i = 0; i < state.range(0); ++i) {
    Result<Contact> c = json::Decode<Contact>(contact);
    if (!c || !c->R) die("contact copy");
    c->ID = NewID();
    c->R->DHs = crypto::NewX25519();
    a.Contacts.push_back(std::make_shared<Contact>(*std::move(c)));
  }
  Result<Secret> record = MarshalAccount(a);
  if (!record) die("marshal");
  for (auto _ : state) {
    Result<Account> read = UnmarshalAccount(record->view());
    if (!read || read->Contacts.size() != a.Contacts.size()) die("unmarshal");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record->size()));
}
BENCHMARK(BM_AccountRead)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// What BM_MessagePath performs in steady state, counted with a
// call-counting profiler (the difference of two runs of 40 and 440 rounds,
// so that the setup drops out) and with the sizes the path hands over. Every
// message costs the same classic work; the sparse ratchet's ML-KEM exchange
// finishes two epochs every 17 rounds, so only a cycle of 17 rounds is
// exact. The ML-KEM work is what one exchange needs (one key, one two-step
// encapsulation, one decapsulation and the check of the key vector): work
// the path repeats beyond that counts as its own cost, not as a primitive.
constexpr int kCycleRounds = 17;
constexpr int kCycleEpochs = 2;

// Sizes on the path: the envelope body (a 1 KiB envelope less its header
// and tag) after its 93-byte header, the notification hint, and the ratchet's
// message of a short text after the associated data and a header that
// carries a post-quantum chunk.
constexpr size_t kEnvelopeBody = 915, kEnvelopeHeader = 93;
constexpr size_t kHint = 32, kHintLabel = 13;
constexpr size_t kInnerText = 140, kInnerAD = 382;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

void check(bool ok) {
  if (!ok) die("primitive failed");
}

// An X25519 key as the path makes one: 32 random bytes, the key object with
// its public key, and the derive context every such key is used with.
struct X25519Key {
  PkeyPtr key{nullptr, EVP_PKEY_free};
  PkeyCtxPtr ctx{nullptr, EVP_PKEY_CTX_free};
  uint8_t pub[32];

  X25519Key() {
    uint8_t scalar[32];
    check(RAND_bytes(scalar, sizeof scalar) == 1);
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, sizeof scalar));
    size_t len = sizeof pub;
    check(key && EVP_PKEY_get_raw_public_key(key.get(), pub, &len) == 1);
    ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    check(ctx && EVP_PKEY_derive_init(ctx.get()) == 1);
  }

  // One agreement: the peer's key object, then the derivation.
  void Derive(const uint8_t* peer_public, uint8_t* out) {
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public, 32), EVP_PKEY_free);
    size_t len = 32;
    check(peer && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
          EVP_PKEY_derive(ctx.get(), out, &len) == 1);
  }
};

// The algorithms fetched once and contexts kept where OpenSSL allows it:
// the least each primitive costs when called directly.
struct Direct {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* hmac = EVP_MAC_CTX_new(mac);
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* aead = EVP_CIPHER_CTX_new();
  uint8_t data[1536] = {};  // plaintexts, associated data and MAC input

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

  // HKDF-SHA256 of a key of `ikm` bytes with a salt of `salt` bytes (none
  // for 0) and an info of `info` bytes into `n` bytes.
  void Hkdf(const uint8_t* key, size_t ikm, size_t salt, size_t info, uint8_t* out, size_t n) {
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), EVP_KDF_CTX_free);
    char sha256[] = "SHA256";
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha256, 0);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key), ikm);
    if (salt != 0) *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, data, salt);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, data + 64, info);
    *p = OSSL_PARAM_construct_end();
    check(ctx && EVP_KDF_derive(ctx.get(), out, n, params) == 1);
  }

  void Hmac(const uint8_t* key, size_t n, uint8_t* out) {
    size_t len = 0;
    check(EVP_MAC_init(hmac, key, 32, nullptr) == 1 && EVP_MAC_update(hmac, data, n) == 1 &&
          EVP_MAC_final(hmac, out, &len, 32) == 1);
  }

  // Seals `n` bytes after `ad` bytes of associated data, or opens them with
  // a tag that does not match: the same work as a good one, refused at the
  // end.
  void Aead(bool seal, const uint8_t* key, const uint8_t* nonce, size_t n, size_t ad, uint8_t* tag) {
    static uint8_t buf[1536];
    int len = 0;
    check(EVP_CipherInit_ex2(aead, gcm, key, nonce, seal ? 1 : 0, nullptr) == 1 &&
          EVP_CipherUpdate(aead, nullptr, &len, data, static_cast<int>(ad)) == 1 &&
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

// The ML-KEM side of one epoch: the key side's key, the other side's two
// encapsulation steps and its check of the key vector, and the
// decapsulation.
void mlkemEpoch(uint8_t* random) {
  check(RAND_bytes(random, 64) == 1);
  mlkeminc::DecapsKey dk = *mlkeminc::NewDecapsKey(ByteView(random, 64));
  Bytes header = dk.Header(), vector = dk.EKVector();
  check(RAND_bytes(random, 32) == 1);
  mlkeminc::RandomSource m = [random](std::span<uint8_t> out) -> Status {
    std::copy_n(random, out.size(), out.begin());
    return {};
  };
  mlkeminc::Encaps1Result e1 = *mlkeminc::Encaps1(m, header);
  Bytes ek = Concat(vector, ByteView(header).first(32));
  check(mlkeminc::ParseEncapsulationKey(ek).has_value());
  benchmark::DoNotOptimize(crypto::Sha3_256(ek));
  Bytes ct = e1.ct1;
  Bytes ct2 = *mlkeminc::Encaps2(e1.state, header, vector);
  ct.insert(ct.end(), ct2.begin(), ct2.end());
  benchmark::DoNotOptimize(dk.Decaps(ct));
}

// One message: sealed for the peer (envelope key, hint and body; the
// ratchet's chain step, post-quantum chain step and message), then opened
// by the peer (envelope, the ratchet's step to the new ratchet key, its
// chain steps and message).
void messagePrimitives(Direct& d, X25519Key& identity, const uint8_t* peer, uint8_t* k) {
  uint8_t tag[16], nonce[12] = {};
  check(RAND_bytes(k, 16) == 1);  // the body's ID
  {
    X25519Key ephemeral;
    ephemeral.Derive(peer, k);
  }
  d.Hkdf(k, 32, 64, 13, k, 44);
  check(RAND_bytes(nonce, sizeof nonce) == 1);
  d.Aead(true, k, nonce, kHint, kHintLabel, tag);
  d.Aead(true, k, nonce, kEnvelopeBody, kEnvelopeHeader, tag);
  d.Hmac(k, 1, k);
  d.Hmac(k, 1, k + 32);
  d.Hkdf(k, 32, 32, 35, k, 64);
  d.Hkdf(k, 32, 32, 23, k, 44);
  d.Aead(true, k, nonce, kInnerText, kInnerAD, tag);

  identity.Derive(peer, k);
  d.Hkdf(k, 32, 64, 13, k, 44);
  d.Aead(false, k, nonce, kEnvelopeBody, kEnvelopeHeader, tag);
  identity.Derive(peer, k);
  d.Hkdf(k, 32, 32, 11, k, 64);
  {
    X25519Key next;
    next.Derive(peer, k);
  }
  d.Hkdf(k, 32, 32, 11, k, 64);
  d.Hmac(k, 1, k);
  d.Hmac(k, 1, k + 32);
  d.Hkdf(k, 32, 32, 35, k, 64);
  d.Hkdf(k, 32, 32, 23, k, 44);
  d.Aead(false, k, nonce, kInnerText, kInnerAD, tag);
}

// The epoch's other hashing: both sides' authenticator updates, epoch keys
// and new chains, and the MACs of the header and the ciphertext, each made
// by one side and checked by the other.
void epochPrimitives(Direct& d, uint8_t* k) {
  for (int side = 0; side < 2; ++side) {
    d.Hkdf(k, 64, 32, 53, k, 64);
    d.Hkdf(k, 32, 32, 41, k, 32);
    d.Hkdf(k, 32, 32, 36, k, 96);
    d.Hmac(k, 105, k);
    d.Hmac(k, 1131, k);
  }
}

// The primitives of kCycleRounds rounds per iteration; the counter
// "per_round_us" is the figure to set beside BM_MessagePath.
void BM_MessagePathPrimitives(benchmark::State& state) {
  X25519Key identity, peer;
  uint8_t k[96] = {1};
  Direct d;
  for (auto _ : state) {
    for (int i = 0; i < 2 * kCycleRounds; ++i) messagePrimitives(d, identity, peer.pub, k);
    for (int i = 0; i < kCycleEpochs; ++i) {
      epochPrimitives(d, k);
      mlkemEpoch(k);
    }
  }
  state.counters["per_round_us"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCycleRounds * 1e-6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MessagePathPrimitives)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::core

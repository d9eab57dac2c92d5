#include "crypto/x25519.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "crypto/library_error.h"
#include "crypto/random.h"

namespace zelvo::crypto {
namespace {

using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

std::array<uint8_t, 32> RawPublic(EVP_PKEY* key) {
  std::array<uint8_t, 32> out;
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != out.size()) {
    Fatal("X25519: " + LibraryErrorText());
  }
  return out;
}

}  // namespace

// What copies of one key share. `scalar` is set when the key is made; `key`, `public_key` and `agreement` are written once, under `mu`,
// before `ready` is set, and only read after.
struct X25519PrivateKey::State {
  Secret scalar;
  std::atomic<bool> ready{false};
  std::mutex mu;
  PkeyHandle key;
  std::array<uint8_t, 32> public_key{};
  // The prepared derive context; not for concurrent use, so a caller that
  // finds `agreement_mu` taken builds a context of its own. Null when it
  // could not be prepared.
  std::mutex agreement_mu;
  EVP_PKEY_CTX* agreement = nullptr;

  ~State() { EVP_PKEY_CTX_free(agreement); }

  // Fills the key object's dependants; `mu` is held or the state unshared.
  void Complete() {
    public_key = RawPublic(key.get());
    agreement = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    if (agreement != nullptr && EVP_PKEY_derive_init(agreement) != 1) {
      EVP_PKEY_CTX_free(agreement);
      agreement = nullptr;
    }
    ERR_clear_error();
    ready.store(true, std::memory_order_release);
  }
};

X25519PrivateKey::X25519PrivateKey(std::shared_ptr<State> state) : state_(std::move(state)) {}

X25519PrivateKey::State& X25519PrivateKey::Ready() const {
  State& s = *state_;
  if (s.ready.load(std::memory_order_acquire)) return s;
  std::lock_guard lock(s.mu);
  if (s.ready.load(std::memory_order_relaxed)) return s;
  // A 32-byte scalar is always a valid key: only a library failure (out of
  // memory) lands here.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, s.scalar.data(), s.scalar.size());
  if (key == nullptr) Fatal("X25519: " + LibraryErrorText());
  s.key = PkeyHandle(key);
  s.Complete();
  return s;
}

Result<X25519PrivateKey> X25519PrivateKey::FromScalar(ByteView scalar) {
  if (scalar.size() != kX25519KeySize) return Fail(Error::New("X25519: invalid private key"));
  auto state = std::make_shared<State>();
  state->scalar = Secret(scalar);
  return X25519PrivateKey(std::move(state));
}

const std::array<uint8_t, 32>& X25519PrivateKey::PublicKey() const { return Ready().public_key; }

// `scalar` never changes once made.
Secret X25519PrivateKey::Scalar() const { return Secret(state_->scalar.view()); }

X25519PrivateKey NewX25519() {
  // Drawn from our own source rather than the library's key generation, so
  // that a failing source stops with its own text and the key keeps the
  // drawn bytes as its stored form (the library would keep them clamped).
  auto state = std::make_shared<X25519PrivateKey::State>();
  state->scalar = Secret(kX25519KeySize);
  Rand(state->scalar.span());
  X25519PrivateKey key(std::move(state));
  key.Ready();
  return key;
}

Result<X25519PublicKey> X25519PublicKey::FromBytes(ByteView key) {
  ERR_clear_error();
  if (key.size() != kX25519KeySize) return Fail(LibraryError("X25519: invalid public key"));
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return Fail(LibraryError("X25519: invalid public key"));
  std::array<uint8_t, 32> bytes;
  std::copy(key.begin(), key.end(), bytes.begin());
  return X25519PublicKey(PkeyHandle(pkey), bytes);
}

Result<Secret> DH(const X25519PrivateKey& own, const X25519PublicKey& peer) {
  ERR_clear_error();
  X25519PrivateKey::State& s = own.Ready();
  std::unique_lock lock(s.agreement_mu, std::try_to_lock);
  PkeyCtxPtr own_ctx(nullptr, EVP_PKEY_CTX_free);
  EVP_PKEY_CTX* ctx = lock.owns_lock() ? s.agreement : nullptr;
  if (ctx == nullptr) {
    if (lock.owns_lock()) lock.unlock();
    own_ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, s.key.get(), nullptr));
    ctx = own_ctx.get();
    if (ctx != nullptr && EVP_PKEY_derive_init(ctx) != 1) ctx = nullptr;
  }
  Secret shared(kX25519KeySize);
  size_t len = shared.size();
  if (ctx == nullptr || EVP_PKEY_derive_set_peer(ctx, peer.key_.get()) != 1 ||
      EVP_PKEY_derive(ctx, shared.data(), &len) != 1 || len != shared.size()) {
    // OpenSSL itself refuses an all-zero result here.
    return Fail(LibraryError("X25519: key agreement failed"));
  }
  // A low-order peer point gives all zeros, whatever our key: such a
  // "secret" is known to everyone, so it is never used.
  static const uint8_t kZeros[kX25519KeySize] = {};
  if (CRYPTO_memcmp(shared.data(), kZeros, kX25519KeySize) == 0) {
    return Fail(Error::New("X25519: all-zero shared secret"));
  }
  return shared;
}

Result<Secret> DH(const X25519PrivateKey& own, ByteView peer_public) {
  Result<X25519PublicKey> peer = X25519PublicKey::FromBytes(peer_public);
  if (!peer) return Fail(peer.error());
  return DH(own, *peer);
}

}  // namespace zelvo::crypto

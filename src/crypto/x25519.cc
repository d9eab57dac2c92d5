#include "crypto/x25519.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <utility>

#include "crypto/library_error.h"
#include "crypto/random.h"

namespace zelvo::crypto {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

// A derive context prepared on the key. Contexts are not for concurrent use,
// so a caller that finds it busy builds one of its own.
struct X25519PrivateKey::Agreement {
  std::mutex mu;
  EVP_PKEY_CTX* ctx = nullptr;  // null when it could not be prepared
  ~Agreement() { EVP_PKEY_CTX_free(ctx); }
};

X25519PrivateKey::X25519PrivateKey(evp_pkey_st* key, const std::array<uint8_t, 32>& public_key)
    : key_(key), agreement_(std::make_shared<Agreement>()), public_(public_key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  if (ctx != nullptr && EVP_PKEY_derive_init(ctx) != 1) {
    EVP_PKEY_CTX_free(ctx);
    ctx = nullptr;
  }
  agreement_->ctx = ctx;
  ERR_clear_error();
}

Result<X25519PrivateKey> X25519PrivateKey::FromScalar(ByteView scalar) {
  ERR_clear_error();
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()),
              EVP_PKEY_free);
  std::array<uint8_t, 32> public_key;
  size_t len = public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &len) != 1 ||
      len != public_key.size()) {
    return Fail(LibraryError("X25519: invalid private key"));
  }
  return X25519PrivateKey(key.release(), public_key);
}

Secret X25519PrivateKey::Scalar() const { return key_.RawPrivate(kX25519KeySize, "X25519"); }

X25519PrivateKey NewX25519() {
  Secret scalar(kX25519KeySize);
  Rand(scalar.span());
  auto key = X25519PrivateKey::FromScalar(scalar);
  if (!key) Fatal("X25519: " + key.error().Message());
  return *std::move(key);
}

Result<Secret> DH(const X25519PrivateKey& own, ByteView peer_public) {
  ERR_clear_error();
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(),
                                           peer_public.size()),
               EVP_PKEY_free);
  if (!peer) return Fail(LibraryError("X25519: invalid public key"));
  std::unique_lock lock(own.agreement_->mu, std::try_to_lock);
  PkeyCtxPtr own_ctx(nullptr, EVP_PKEY_CTX_free);
  EVP_PKEY_CTX* ctx = lock.owns_lock() ? own.agreement_->ctx : nullptr;
  if (ctx == nullptr) {
    if (lock.owns_lock()) lock.unlock();
    own_ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, own.key_.get(), nullptr));
    ctx = own_ctx.get();
    if (ctx != nullptr && EVP_PKEY_derive_init(ctx) != 1) ctx = nullptr;
  }
  Secret shared(kX25519KeySize);
  size_t len = shared.size();
  if (ctx == nullptr || EVP_PKEY_derive_set_peer(ctx, peer.get()) != 1 ||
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

}  // namespace zelvo::crypto

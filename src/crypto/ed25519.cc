/*
 * Makes Ed25519 keys, signs and verifies through OpenSSL's EVP calls. NewEd25519 draws a random
 * seed and passes it to FromSeed, which derives the public key once and keeps it beside the
 * OpenSSL key that Sign uses later. A library failure while making a key or signing stops the
 * process, whereas verification turns it into false.
 */
#include "crypto/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <utility>

#include "crypto/library_error.h"
#include "crypto/non_null.h"
#include "crypto/random.h"

namespace zelvo::crypto {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

Ed25519PrivateKey Ed25519PrivateKey::FromSeed(ByteView seed) {
  if (seed.size() != kEd25519SeedSize) {
    Fatal("ed25519: bad seed length: " + std::to_string(seed.size()));
  }
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
              EVP_PKEY_free);
  std::array<uint8_t, 32> public_key;
  size_t len = public_key.size();
  // The short circuit keeps a null key out of the second call. len goes in as the buffer's size
  // and comes back as the bytes written, so any count but 32 is fatal too.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &len) != 1 ||
      len != public_key.size()) {
    Fatal("Ed25519: " + LibraryErrorText());
  }
  // release() hands the raw key over to the new object; without it PkeyPtr would free the key on
  // return.
  return Ed25519PrivateKey(key.release(), public_key);
}

Secret Ed25519PrivateKey::Seed() const { return key_.RawPrivate(kEd25519SeedSize, "Ed25519"); }

std::array<uint8_t, 64> Ed25519PrivateKey::Sign(ByteView message) const {
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<uint8_t, 64> signature;
  size_t len = signature.size();
  // The digest arguments are null because pure Ed25519 fixes its own hash, and the message has to
  // be given whole, in one call.
  if (!ctx || key_.get() == nullptr ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key_.get(), nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &len, NonNull(message), message.size()) != 1 ||
      len != signature.size()) {
    Fatal("Ed25519: " + LibraryErrorText());
  }
  return signature;
}

Ed25519PrivateKey NewEd25519() {
  Secret seed(kEd25519SeedSize);
  Rand(seed.span());
  return Ed25519PrivateKey::FromSeed(seed);
}

bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                          public_key.size()),
              EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The chain stops at the first failure. Only a return of exactly 1 counts as valid, so both 0
  // (mismatch) and a negative error give false.
  bool ok = key && ctx &&
            EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                                    nullptr) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), NonNull(message),
                             message.size()) == 1;
  // A refused signature leaves entries on the error queue; they are not
  // errors of the caller's.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace zelvo::crypto

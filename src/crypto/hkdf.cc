#include "crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <string>

#include "crypto/library_error.h"

namespace zelvo::crypto {
namespace {

// Fetched once: OpenSSL would otherwise look HKDF up by name on every call.
// (A context with the digest preset cannot be copied instead: in OpenSSL
// 3.0 a copied HKDF context no longer derives.)
EVP_KDF* Hkdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) Fatal("HKDF: " + LibraryErrorText());
  return kdf;
}

// OpenSSL treats a null key as "no key given"; an empty one needs an
// address.
void* Octets(ByteView b) {
  static uint8_t empty = 0;
  return b.empty() ? &empty : const_cast<uint8_t*>(b.data());
}

}  // namespace

Secret HKDF(ByteView ikm, ByteView salt, std::string_view label, size_t n) {
  if (n == 0) return Secret();
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(Hkdf()),
                                                               EVP_KDF_CTX_free);
  char digest[] = "SHA2-256";
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, Octets(ikm), ikm.size());
  // Without a salt OpenSSL uses the standard zero salt.
  if (!salt.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, Octets(salt), salt.size());
  }
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, Octets(AsBytes(label)), label.size());
  *p = OSSL_PARAM_construct_end();

  Secret out(n);
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), n, params) != 1) {
    // Above 255 blocks OpenSSL refuses without saying why.
    std::string text = LibraryErrorText();
    Fatal("HKDF: " + (text.empty() ? "cannot derive " + std::to_string(n) +
                                         " bytes (at most 8160)"
                                   : text));
  }
  return out;
}

}  // namespace zelvo::crypto

/*
 * Adds a root-key check to OpenSSL's chain verification. InstallPinCheck puts the caller's list in
 * the context's ex-data slot and registers verifyWithPins, which finds the list again through the
 * handshake's SSL and looks in it for the hash of the chain's last key. A mismatch leaves an error
 * code that IsPinFailure later recognises.
 */
#include "store/root_pins.h"

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>

#include "base/encoding.h"

namespace zelvo::store {
namespace {

// The slot of an SSL_CTX that holds its pin list.
int pinSlot() {
  // Reserved once per process: a new index on each call would make the callback look in a slot
  // that was never filled.
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

std::string pinOf(X509* cert) {
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the output, so it has to be freed here after hashing.
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (len <= 0) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(len), digest);
  OPENSSL_free(der);
  return Base64(ByteView(digest, sizeof digest));
}

int verifyWithPins(int preverified, X509_STORE_CTX* store) {
  // Only a chain OpenSSL accepted is looked at, and only once, at the leaf,
  // when the whole chain has been checked.
  if (preverified != 1) return 0;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* pins = ssl ? static_cast<const std::vector<std::string>*>(
                         SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinSlot()))
                   : nullptr;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
  int n = chain ? sk_X509_num(chain) : 0;
  if (pins != nullptr && n > 0) {
    std::string root = pinOf(sk_X509_value(chain, n - 1));
    // An empty pin means the key could not be encoded; it must not match an empty entry in the
    // list.
    if (!root.empty() && std::find(pins->begin(), pins->end(), root) != pins->end()) return 1;
  }
  // OpenSSL had accepted the chain, so without this the refusal would carry no error that
  // IsPinFailure can tell apart.
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

Result<std::string> PinOfCertificatePem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (cert == nullptr) return Fail(Error::New("сертификат: PEM без сертификата"));
  std::string pin = pinOf(cert);
  X509_free(cert);
  return pin;
}

void InstallPinCheck(void* ssl_ctx, const std::vector<std::string>* pins) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_ex_data(ctx, pinSlot(), const_cast<std::vector<std::string>*>(pins));
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyWithPins);
}

bool IsPinFailure(long verify_result) { return verify_result == X509_V_ERR_APPLICATION_VERIFICATION; }

}  // namespace zelvo::store

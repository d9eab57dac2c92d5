/*
 * Turns PEM files into a configured OpenSSL context in two steps. LoadTlsIdentity reads both files
 * as raw text without looking at their content. Parsing waits for ConfigureTls, which reports bad
 * PEM as a plain false.
 */
#include "relay/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

namespace zelvo::relay {

namespace {

Result<std::string> ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Error::New("relay: cannot read " + path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Result<TlsIdentity> LoadTlsIdentity(const std::filesystem::path& cert_chain,
                                    const std::filesystem::path& key) {
  Result<std::string> chain = ReadText(cert_chain);
  if (!chain) return Fail(chain.error());
  Result<std::string> key_pem = ReadText(key);
  if (!key_pem) return Fail(key_pem.error());
  return TlsIdentity{std::move(*chain), std::move(*key_pem)};
}

bool ConfigureTls(SSL_CTX& ctx, const TlsIdentity& identity) {
  if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) != 1) return false;
  BIO* certs = BIO_new_mem_buf(identity.cert_chain_pem.data(), static_cast<int>(identity.cert_chain_pem.size()));
  // Stays false if the text yields no certificate at all, so an empty chain is refused.
  bool ok = false;
  for (int i = 0;; ++i) {
    X509* cert = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr);
    if (!cert) break;
    // The first certificate, i == 0, becomes the leaf and later ones its chain, so the PEM must
    // list the leaf first.
    ok = i == 0 ? SSL_CTX_use_certificate(&ctx, cert) == 1 : SSL_CTX_add1_chain_cert(&ctx, cert) == 1;
    // Both calls above take their own reference, so this drops only the local one.
    X509_free(cert);
    if (!ok) break;
  }
  BIO_free(certs);
  // Reading past the last certificate leaves an end-of-input error behind.
  ERR_clear_error();
  if (!ok) return false;
  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (!key) return false;
  // The check compares the key with the leaf installed above, so the certificates must go in
  // first.
  ok = SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace zelvo::relay

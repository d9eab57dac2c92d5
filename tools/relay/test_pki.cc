/*
 * Builds a throwaway root certificate and a server certificate signed by it, and returns both with
 * their keys as PEM text. MakeCert fills in what the two share, MakeTestPki adds the extensions
 * that set them apart and signs, and the PEM and pin helpers turn the OpenSSL objects into
 * strings. The root has to be finished first, because the leaf copies its name and key identifier.
 */
#include "relay/test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>

#include "base/encoding.h"
#include "base/fatal.h"

namespace zelvo::relay {

namespace {

// Stops the process on failure, so the code after a Check needs no error path and frees nothing
// early.
void Check(bool ok, const char* what) {
  if (!ok) Fatal(std::string("test pki: ") + what);
}

// The writer comes in as a function over void*, so certificates and keys share this body. `data`
// points into the BIO's own memory and must be copied before BIO_free.
std::string Pem(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(write(bio, object) == 1, "PEM");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string CertPem(X509* cert) {
  return Pem([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, cert);
}

std::string KeyPem(EVP_PKEY* key) {
  return Pem(
      [](BIO* b, void* o) {
        // With no cipher and no password the key is written unencrypted.
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key);
}

// The context names issuer and subject because values such as "hash" and "keyid" are computed from
// those certificates. X509_add_ext stores a copy, so `ext` is still ours to free.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, issued by `issuer` (itself when
// null); the caller signs it.
X509* MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer) {
  X509* cert = X509_new();
  Check(cert != nullptr, "X509_new");
  // Versions count from zero, so 2 means X.509 v3, the one that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit (0xff becomes 0x7f) keeps the DER integer within 16 bytes; a set bit
  // would need a leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // The hour in the past lets a peer whose clock runs a little behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert, key);
  X509* signer = issuer ? issuer : cert;
  // The order matters: the hash needs the public key set above, and the authority identifier is
  // copied from the signer's subject identifier, which for a root is the one just added to this
  // same certificate.
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  return cert;
}

// Hashes the public key and not the certificate, so another certificate for the same key would
// have the same pin.
std::string Pin(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  Check(len > 0, "SPKI");
  unsigned char digest[32];
  unsigned int digest_len = 0;
  Check(EVP_Digest(der, static_cast<size_t>(len), digest, &digest_len, EVP_sha256(), nullptr) == 1, "SHA-256");
  OPENSSL_free(der);
  return Base64(ByteView(digest, digest_len));
}

}  // namespace

TestPki MakeTestPki(const std::vector<std::string>& extra_names) {
  EVP_PKEY* root_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  Check(root_key && leaf_key, "key generation");

  X509* root = MakeCert(root_key, "Zelvo test root", nullptr);
  AddExtension(root, root, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(root, root, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes last because the signature covers the extensions. X509_sign returns the
  // signature's length, hence the test for more than 0.
  Check(X509_sign(root, root_key, EVP_sha256()) > 0, "root signature");

  X509* leaf = MakeCert(leaf_key, "localhost", root);
  std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  // "relay.test" adds ",DNS:relay.test" to the list, so further names are always DNS entries, not
  // IP ones.
  for (const std::string& n : extra_names) names += ",DNS:" + n;
  AddExtension(leaf, root, NID_subject_alt_name, names);
  AddExtension(leaf, root, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(leaf, root, NID_key_usage, "critical,digitalSignature");
  AddExtension(leaf, root, NID_ext_key_usage, "serverAuth");
  Check(X509_sign(leaf, root_key, EVP_sha256()) > 0, "leaf signature");

  TestPki pki;
  pki.root_pem = CertPem(root);
  pki.root_key_pem = KeyPem(root_key);
  pki.leaf_pem = CertPem(leaf);
  pki.leaf_chain_pem = pki.leaf_pem + pki.root_pem;
  pki.leaf_key_pem = KeyPem(leaf_key);
  pki.root_pin = Pin(root);
  // The PEM strings are copies, so the OpenSSL objects can go now.
  X509_free(leaf);
  X509_free(root);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(root_key);
  return pki;
}

void WriteTestPki(const TestPki& pki, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // Replaces a file left from an earlier run. The root's key is not among the files written.
  auto put = [&](const char* name, const std::string& text) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << text;
    Check(static_cast<bool>(out), "write");
  };
  put("root.pem", pki.root_pem);
  put("leaf.pem", pki.leaf_chain_pem);
  put("leaf.key", pki.leaf_key_pem);
}

}  // namespace zelvo::relay

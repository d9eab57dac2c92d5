// Certificates made at test time, for HTTPS over loopback without any file
// from outside: a private root (its own issuer) and a leaf it signs for
// "localhost", 127.0.0.1 and ::1 (and any further names asked for). Keys are
// P-256; the certificates are valid from an hour ago for 30 days.
//
// Server side (in process):
//   TestPki pki = MakeTestPki();
//   RelayOptions options;
//   options.tls = TlsIdentity{pki.leaf_chain_pem, pki.leaf_key_pem};
// Client side: trust pki.root_pem (with curl: CURLOPT_CAINFO_BLOB, or write
// it to a file with WriteTestPki for CURLOPT_CAINFO); pki.root_pin is the
// pin of the root key for pinning tests. Two calls give two unrelated roots,
// so a test can make a chain that the pins must refuse.
//
// Link the target zelvo_test_pki; include "relay/test_pki.h". Fails only when
// OpenSSL fails, which stops the process (tests have no way around it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::relay {

struct TestPki {
  std::string root_pem;        // the root certificate
  std::string root_key_pem;    // its key
  std::string leaf_pem;        // the leaf alone
  std::string leaf_chain_pem;  // the leaf followed by the root: what a server sends
  std::string leaf_key_pem;
  // SHA-256 of the root's DER SubjectPublicKeyInfo, standard padded base64
  // (44 characters).
  std::string root_pin;
};

// `extra_names` are further DNS names for the leaf (say "relay.test" for a
// test that resolves a non-loopback name to 127.0.0.1).
TestPki MakeTestPki(const std::vector<std::string>& extra_names = {});

// Writes root.pem, leaf.pem (the chain) and leaf.key into `folder`.
void WriteTestPki(const TestPki& pki, const std::filesystem::path& folder);

}  // namespace zelvo::relay

// Root-key pinning of the relay's TLS connections. After OpenSSL's normal
// verification of the server's chain has succeeded, the chain's last
// certificate (its root) must have a public key whose pin is one of the
// configured pins; else the handshake fails and the call reports
// err.core.pinning. A pin is the SHA-256 of the DER SubjectPublicKeyInfo,
// in standard padded base64 (44 characters).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvo::store {

// The pin of the first certificate in `pem`. Fails on text holding no
// certificate.
Result<std::string> PinOfCertificatePem(std::string_view pem);

// Sets the pin check on an OpenSSL SSL_CTX (passed untyped, as curl hands it
// over): peers are verified, and a verified chain must end in a pinned root.
// `pins` must outlive every connection made with the context. Call before
// the handshake starts; safe from any thread for distinct contexts.
void InstallPinCheck(void* ssl_ctx, const std::vector<std::string>* pins);

// True when a failed handshake's verification result (curl's
// CURLINFO_SSL_VERIFYRESULT) says the pin check refused the chain.
bool IsPinFailure(long verify_result);

}  // namespace zelvo::store

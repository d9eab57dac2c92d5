// The relay's TLS settings: TLS 1.2 at least, the configured chain and key.
#pragma once

#include "relay/relay_server.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace zelvo::relay {

// Loads `identity` into `ctx` and sets the lowest version to TLS 1.2.
// False when the chain or key does not parse or they do not match.
bool ConfigureTls(SSL_CTX& ctx, const TlsIdentity& identity);

}  // namespace zelvo::relay

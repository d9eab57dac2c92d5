// Random bytes from the system's secure source (OpenSSL's DRBG, seeded from
// the kernel). Safe for concurrent use.
#pragma once

#include <span>

#include "base/bytes.h"

// OpenSSL's own types, declared here so that this header does not bring
// OpenSSL's global names (among them a type called DH) to its users.
struct ossl_lib_ctx_st;

namespace zelvo::crypto {

// n fresh random bytes. If the source fails the process stops with
// "нет случайных чисел: " followed by the source's error text.
Bytes Rand(size_t n);

// Fills `out` with random bytes (for filling a Secret in place); fails as
// Rand(n).
void Rand(std::span<uint8_t> out);

// As Rand(out), from the random source of the given OpenSSL library
// context. Tests use it to reach the failure with a context that has none.
void RandFrom(ossl_lib_ctx_st* context, std::span<uint8_t> out);

}  // namespace zelvo::crypto

#include "core/spqr/authenticator.h"

#include <string>

#include "crypto/hash.h"
#include "crypto/hkdf.h"

namespace zelvo::core::spqr {
namespace {

constexpr std::string_view kProtocol = "Signal_PQCKA_V1_MLKEM768";
constexpr size_t kKeyBytes = 32;

// The label followed by the epoch as 8 big-endian bytes: one info string.
std::string withEpoch(std::string_view label, Epoch epoch) {
  Bytes be;
  AppendBigEndian(be, epoch);
  std::string s(label);
  s.append(AsString(be));
  return s;
}

// HKDF-SHA256 with a salt of 32 zero bytes.
Secret hkdf32(ByteView input, std::string_view info, size_t n) {
  static const Bytes kZeroSalt(32, 0);
  return crypto::HKDF(input, kZeroSalt, info, n);
}

}  // namespace

Authenticator newAuth(ByteView authKey) {
  Authenticator a{Secret(kKeyBytes), Secret(kKeyBytes)};
  update(a, 1, authKey);
  return a;
}

void update(Authenticator& auth, Epoch epoch, ByteView key) {
  Secret input(Concat(auth.root, key));
  Secret out = hkdf32(input, withEpoch(std::string(kProtocol) + ":Authenticator Update", epoch), 2 * kKeyBytes);
  // Assigning over a Secret wipes what it held.
  auth.root = Secret(out.view().first(kKeyBytes));
  auth.mac = Secret(out.view().subspan(kKeyBytes));
}

Bytes mac(const Authenticator& auth, std::string_view label, Epoch epoch, ByteView data) {
  Bytes text = ToBytes(withEpoch(std::string(kProtocol).append(label), epoch));
  text.insert(text.end(), data.begin(), data.end());
  return ToBytes(crypto::hmacSHA256(auth.mac, text).view());
}

Bytes macHdr(const Authenticator& auth, Epoch epoch, ByteView header) {
  return mac(auth, ":ekheader", epoch, header);
}

Bytes macCt(const Authenticator& auth, Epoch epoch, ByteView ciphertext) {
  return mac(auth, ":ciphertext", epoch, ciphertext);
}

Secret kdfOK(Secret& sharedSecret, Epoch epoch) {
  Secret key = hkdf32(sharedSecret, withEpoch(std::string(kProtocol) + ":SCKA Key", epoch), kKeyBytes);
  sharedSecret.Wipe();
  return key;
}

}  // namespace zelvo::core::spqr

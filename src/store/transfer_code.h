// The transfer code: what the device holding an account shows (as a QR
// code) so that a new device on the same local network can connect to it
// and take the account over. Text form: "ZLT2:", 1 to 4 private IPv4
// addresses joined by ",", ":", the port, ":", and the 32-byte secret as
// unpadded URL-safe base64. Codes of the older "ZLT1" form are refused with
// their own error. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace zelvo::store {

// The size of the secret a transfer code carries.
inline constexpr size_t kTransferSecretSize = 32;

struct TransferCode {
  std::vector<std::string> addrs;  // 1 to 4 private IPv4 addresses, canonical dotted decimal
  uint16_t port = 0;               // 1,024 to 65,535
  Secret secret;                   // 32 bytes

  // The text form.
  std::string String() const;
};

// The code in `text`, which may have white space around it but no line
// break anywhere. err.core.transferOld when the first ":"-separated part is
// "ZLT1" (whatever follows); err.core.transferCode for any other fault: a
// line break, another prefix or number of parts, an address that is not
// strict dotted-decimal IPv4 in 10/8, 172.16/12 or 192.168/16 (or more than
// four), a port outside 1,024..65,535 or not in its canonical decimal form,
// or a secret that is not strict base64 of 32 bytes.
Result<TransferCode> ParseTransferCode(std::string_view text);

// The addresses a code may carry, from the machine's interface addresses
// ("192.168.1.5/24" or bare): each entry cut at its first "/", kept in
// canonical form when it is a private IPv4 address, at most 4, in order.
// Everything else is skipped.
std::vector<std::string> LanAddrs(const std::vector<std::string>& interface_addrs);

}  // namespace zelvo::store

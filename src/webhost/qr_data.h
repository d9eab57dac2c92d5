// QR pictures for the pages: a text as a QR code PNG with 10-pixel modules
// and a four-module quiet zone, as a "data:image/png;base64," address.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::webhost {

// Lowest error correction (link codes).
Result<std::string> qrData(std::string_view text);
// Medium error correction (invites, the contact card).
Result<std::string> qrDataMedium(std::string_view text);

}  // namespace zelvo::webhost

// Opening an outside web address in the user's own browser. The program
// uses it for one thing only: the download page of the web view runtime
// when that runtime is missing.
#pragma once

#include <string_view>

#include "base/error.h"

namespace zelvo::desktop {

// "link does not open": the address is longer than 2,048 characters, does
// not parse, or is not an outside https address (web_address.h).
const Error& ErrLinkDoesNotOpen();

// Hands `address` to the desktop's opener (xdg-open) without waiting for it.
// Fails with ErrLinkDoesNotOpen for a refused address, or when the opener
// cannot be started.
Status OpenURL(std::string_view address, std::string_view virtual_host);

}  // namespace zelvo::desktop

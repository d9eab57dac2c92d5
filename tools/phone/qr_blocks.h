// A link address drawn as a QR code for a terminal, so that a phone's
// camera can take it from the screen.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::phone {

// The QR code of `text` (byte mode, error correction level M) as lines of
// block characters, two modules to a character cell, light modules drawn
// as full blocks on the terminal's dark ground, inside a 4-module light
// margin. The library's error when the text does not fit a QR code.
Result<std::string> QRBlocks(std::string_view text);

}  // namespace zelvo::phone

/*
 * Encodes the text with libqrencode and turns the module grid into text, reading two module rows
 * for each output line.
 */
#include "phone/qr_blocks.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zelvo::phone {
namespace {

constexpr int kMargin = 4;

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

Result<std::string> QRBlocks(std::string_view text) {
  // The encoder reports failure only by null and errno, so a stale value is cleared before the
  // call.
  errno = 0;
  std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(static_cast<int>(text.size()),
                                                           reinterpret_cast<const unsigned char*>(text.data()), 0,
                                                           QR_ECLEVEL_M));
  if (!code) return Fail(Error::New(std::string("qr code: ") + std::strerror(errno)));
  const int width = code->width;
  // Dark modules have the low bit set; everything outside the symbol is the
  // light margin.
  auto dark = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= width) return false;
    return (code->data[y * width + x] & 1) != 0;
  };
  std::string out;
  for (int y = -kMargin; y < width + kMargin; y += 2) {
    for (int x = -kMargin; x < width + kMargin; ++x) {
      const bool top = !dark(x, y);
      // QR widths are odd, so the last line has no second row: width 21 plus margins gives 29 rows
      // in 15 lines, and the lower half of the last stays dark.
      const bool bottom = y + 1 < width + kMargin && !dark(x, y + 1);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += '\n';
  }
  return out;
}

}  // namespace zelvo::phone

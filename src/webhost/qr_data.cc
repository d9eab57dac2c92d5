/*
 * Turns a text into a QR picture that a page can show without a further request. libqrencode lays
 * out the modules, encode paints them into a grey pixel buffer, and libpng packs that into a PNG,
 * returned as base64 text. The two public functions differ only in the error correction level.
 */
#include "webhost/qr_data.h"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"

namespace zelvo::webhost {
namespace {

constexpr int kModule = 10;
constexpr int kQuiet = 4;

Result<std::string> encode(std::string_view text, QRecLevel level) {
  std::string owned(text);
  // Version 0 lets the library pick the smallest code that holds the text.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(owned.size()), reinterpret_cast<const unsigned char*>(owned.data()), 0,
                        level),
      &QRcode_free);
  if (!code) return Fail(Error::New("qr: text does not fit a code"));
  // The quiet zone counts on both sides: a code of 21 modules gives (21 + 8) * 10 = 290 pixels.
  const int side = (code->width + 2 * kQuiet) * kModule;
  std::vector<unsigned char> pixels(static_cast<size_t>(side) * side, 0xFF);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // The lowest bit of a module's byte tells dark from light; the others carry layout details.
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int dy = 0; dy < kModule; ++dy) {
        unsigned char* row = &pixels[static_cast<size_t>((y + kQuiet) * kModule + dy) * side];
        std::fill_n(row + (x + kQuiet) * kModule, kModule, 0);
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second one writes the picture.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    return Fail(Error::New(std::string("qr: png: ") + image.message));
  }
  Bytes png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
    return Fail(Error::New(std::string("qr: png: ") + image.message));
  }
  png.resize(size);
  return "data:image/png;base64," + Base64(png);
}

}  // namespace

Result<std::string> qrData(std::string_view text) { return encode(text, QR_ECLEVEL_L); }
Result<std::string> qrDataMedium(std::string_view text) { return encode(text, QR_ECLEVEL_M); }

}  // namespace zelvo::webhost

/*
 * Decodes JPEG and PNG bytes into RGBA images and encodes images as JPEG. Each decoder reads the
 * dimensions first and passes them through checkBudget, so the pixel buffer is allocated only once
 * its size is accepted. Both public JPEG decoders share decodeJPEG, where minimums of 0 mean full
 * size; DecodePNG relies on PNGSize. Library handles are created per call and released by their
 * owners on return, after any library message has been copied into an Error.
 */
#include "pic/codec.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <string>

#include "pic/errors.h"

namespace zelvo::pic {
namespace {

struct TJCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TJHandle = std::unique_ptr<void, TJCloser>;

// Stop at the first warning (corrupt data would otherwise decode as grey)
// and refuse progressive files with an absurd number of scans, a known way
// to make a small file cost minutes of decoding.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// A null handle stands for a failed init, when there is no decoder or encoder to ask for a
// message. Any other handle must still be open here.
Error jpegError(tjhandle handle) {
  return Error::New(std::string("jpeg: ") + (handle ? tjGetErrorStr2(handle) : "no decoder"));
}

Status checkBudget(int width, int height) {
  if (width <= 0 || height <= 0) return Fail(ErrBadSize());
  // Widening before the multiplication keeps the product exact: 50000 × 50000 is 2,500,000,000,
  // which would overflow a 32-bit int. A picture of exactly 10000 × 10000 still passes.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) return Fail(ErrTooLarge());
  return {};
}

struct JPEGHeader {
  ImageSize size;
  int colorspace = 0;
};

Result<JPEGHeader> readJPEGHeader(tjhandle handle, ByteView jpeg) {
  JPEGHeader header;
  int subsampling = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &header.size.width, &header.size.height, &subsampling,
                          &header.colorspace) != 0) {
    return Fail(jpegError(handle));
  }
  if (auto ok = checkBudget(header.size.width, header.size.height); !ok) return Fail(ok.error());
  return header;
}

// CMYK pictures (from print workflows) come out of the decoder with the
// inverted channels Adobe writes; each colour is its ink times the key.
void cmykToRGBA(Image& image) {
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    uint8_t* p = &image.pixels[i];
    // The key is read before p[3] is overwritten with opaque alpha. With a colour of 200 and a key
    // of 128, 200 * 128 / 255 gives 100.
    unsigned k = p[3];
    p[0] = static_cast<uint8_t>(p[0] * k / 255);
    p[1] = static_cast<uint8_t>(p[1] * k / 255);
    p[2] = static_cast<uint8_t>(p[2] * k / 255);
    p[3] = 255;
  }
}

Result<Image> decodeJPEG(ByteView jpeg, int min_width, int min_height) {
  TJHandle handle(tjInitDecompress());
  if (!handle) return Fail(jpegError(nullptr));
  auto header = readJPEGHeader(handle.get(), jpeg);
  if (!header) return Fail(header.error());
  tjscalingfactor scale{1, 1};
  if (min_width > 0 && min_height > 0) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    // Picks the smallest factor up to 1 whose result covers both minimums, comparing fractions by
    // cross-multiplying. For 4000 × 3000 with a minimum of 600 × 300, 1/8 gives a width of 500 and
    // is skipped, while 1/4 gives 1000 × 750 and wins. If no factor qualifies, the scale stays
    // 1/1.
    for (int i = 0; factors && i < count; ++i) {
      const tjscalingfactor f = factors[i];
      if (f.num > f.denom) continue;
      if (TJSCALED(header->size.width, f) < min_width || TJSCALED(header->size.height, f) < min_height) continue;
      if (f.num * scale.denom < scale.num * f.denom) scale = f;
    }
  }
  Image out(TJSCALED(header->size.width, scale), TJSCALED(header->size.height, scale));
  // The library does not convert CMYK to RGB, so such pictures are decoded as four ink channels,
  // which fill the same four bytes per pixel, and converted in place afterwards.
  const bool cmyk = header->colorspace == TJCS_CMYK || header->colorspace == TJCS_YCCK;
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), out.pixels.data(), out.width, 0, out.height,
                    cmyk ? TJPF_CMYK : TJPF_RGBA, kDecodeFlags) != 0) {
    return Fail(jpegError(handle.get()));
  }
  if (cmyk) cmykToRGBA(out);
  return out;
}

// Owns what libpng attaches to the png_image; a copy would free it twice. The version must be set
// before the first library call, which refuses a mismatch.
struct PNGImage {
  png_image image{};
  PNGImage() { image.version = PNG_IMAGE_VERSION; }
  ~PNGImage() { png_image_free(&image); }
  PNGImage(const PNGImage&) = delete;
  PNGImage& operator=(const PNGImage&) = delete;
};

Error pngError(const png_image& image) { return Error::New(std::string("png: ") + image.message); }

constexpr uint8_t kPNGSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

Format Sniff(ByteView data) {
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) return Format::kJPEG;
  if (data.size() >= sizeof kPNGSignature && std::memcmp(data.data(), kPNGSignature, sizeof kPNGSignature) == 0) {
    return Format::kPNG;
  }
  return Format::kUnknown;
}

Result<ImageSize> JPEGSize(ByteView jpeg) {
  TJHandle handle(tjInitDecompress());
  if (!handle) return Fail(jpegError(nullptr));
  auto header = readJPEGHeader(handle.get(), jpeg);
  if (!header) return Fail(header.error());
  return header->size;
}

// The header chunk has a fixed place and layout, so the size is read here
// directly: libpng would first read every chunk before the pixel data.
Result<ImageSize> PNGSize(ByteView data) {
  constexpr size_t kHeaderEnd = sizeof kPNGSignature + 8 + 8;  // signature, chunk length and type, width, height
  if (Sniff(data) != Format::kPNG) return Fail(Error::New("png: not a PNG file"));
  if (data.size() < kHeaderEnd || ReadBigEndian<uint32_t>(data.subspan(8, 4)) != 13 ||
      std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
    return Fail(Error::New("png: no image header"));
  }
  const uint32_t width = ReadBigEndian<uint32_t>(data.subspan(16, 4));
  const uint32_t height = ReadBigEndian<uint32_t>(data.subspan(20, 4));
  // Checked before the casts, which would turn such values negative and so report ErrBadSize
  // instead of ErrTooLarge.
  if (width > INT32_MAX || height > INT32_MAX) return Fail(ErrTooLarge());
  if (auto ok = checkBudget(static_cast<int>(width), static_cast<int>(height)); !ok) return Fail(ok.error());
  return ImageSize{static_cast<int>(width), static_cast<int>(height)};
}

Result<Image> DecodeJPEG(ByteView jpeg) { return decodeJPEG(jpeg, 0, 0); }

Result<Image> DecodeJPEGAtLeast(ByteView jpeg, int min_width, int min_height) {
  return decodeJPEG(jpeg, min_width, min_height);
}

Result<Image> DecodePNG(ByteView data) {
  auto size = PNGSize(data);
  if (!size) return Fail(size.error());
  PNGImage png;
  if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size())) return Fail(pngError(png.image));
  // `out` is sized from PNGSize while libpng writes by its own reading of the header, so a
  // difference could make it write past the buffer.
  if (png.image.width != static_cast<png_uint_32>(size->width) ||
      png.image.height != static_cast<png_uint_32>(size->height)) {
    return Fail(Error::New("png: image header changed while reading"));
  }
  png.image.format = PNG_FORMAT_RGBA;
  Image out(size->width, size->height);
  if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(), 0, nullptr)) return Fail(pngError(png.image));
  return out;
}

Result<Bytes> EncodeJPEG(const Image& image, int quality) {
  if (auto ok = checkBudget(image.width, image.height); !ok) return Fail(ok.error());
  TJHandle handle(tjInitCompress());
  if (!handle) return Fail(jpegError(nullptr));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle.get(), image.pixels.data(), image.width, 0, image.height, TJPF_RGBA, &buffer, &size,
                             TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  // Takes ownership before rc is checked, so a buffer the library allocated is freed on failure as
  // well; the returned Bytes are a copy.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buffer, &tjFree);
  if (rc != 0) return Fail(jpegError(handle.get()));
  return Bytes(buffer, buffer + size);
}

}  // namespace zelvo::pic

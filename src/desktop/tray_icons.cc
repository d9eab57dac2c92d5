/*
 * Draws the tray pictures and the toast icon from one source icon. Scale resamples the icon in two
 * passes, using per-axis weights from Taps; MakeTrayPictures then paints a dot or a padlock on
 * copies of the small result. WriteToastIcon scales the icon separately, encodes it with libpng in
 * memory and writes it to a folder.
 */
#include "desktop/tray_icons.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/atomic_file.h"

namespace zelvo::desktop {
namespace {

// The Catmull-Rom cubic (B = 0, C = 1/2), support 2.
double CatmullRom(double t) {
  t = std::abs(t);
  // The two pieces meet at 0 for t = 1. Between 1 and 2 the weight is negative, for example
  // -0.0625 at 1.5, which keeps edges sharp but lets results leave the input range.
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
  return 0;
}

struct Tap {
  int index;
  double weight;
};

// For each of `dst` output positions, the source positions and weights
// along one axis of `src` input positions.
std::vector<std::vector<Tap>> Taps(int src, int dst) {
  const double scale = static_cast<double>(src) / dst;
  // When shrinking, the kernel is stretched so that every source pixel contributes: from 64 to 32
  // the scale is 2 and the support 4 source pixels each way. When enlarging it keeps its natural
  // width.
  const double widen = std::max(scale, 1.0);
  const double support = 2 * widen;
  std::vector<std::vector<Tap>> out(dst);
  for (int d = 0; d < dst; ++d) {
    // Pixel centres lie at half positions. At scale 2, output 0 is centred on 1.0, the border
    // between source pixels 0 and 1.
    const double centre = (d + 0.5) * scale;
    const int lo = static_cast<int>(std::floor(centre - support));
    const int hi = static_cast<int>(std::ceil(centre + support));
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double w = CatmullRom((i + 0.5 - centre) / widen);
      if (w == 0) continue;
      // Positions beyond the picture use the nearest edge pixel, so one index can occur several
      // times in a list.
      out[d].push_back({std::clamp(i, 0, src - 1), w});
      sum += w;
    }
    if (sum != 0) {
      // Weights are made to add up to 1, so an area of even colour keeps its value.
      for (Tap& t : out[d]) t.weight /= sum;
    }
  }
  return out;
}

uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The end coordinates are exclusive, and the rectangle is clipped to the picture, so parts outside
// it are dropped.
void Fill(pic::Image& img, int x0, int x1, int y0, int y1, Rgba colour) {
  for (int y = std::max(y0, 0); y < std::min(y1, img.height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, img.width); ++x) std::copy(colour.begin(), colour.end(), img.At(x, y));
  }
}

}  // namespace

pic::Image Scale(const pic::Image& src, int n) {
  pic::Image out(n, n);
  if (src.width <= 0 || src.height <= 0 || n <= 0) return out;
  // Premultiplied, so transparent pixels lend no colour to their neighbours.
  std::vector<double> pre(static_cast<size_t>(src.width) * src.height * 4);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      const uint8_t* p = src.At(x, y);
      double* q = &pre[(static_cast<size_t>(y) * src.width + x) * 4];
      const double a = p[3] / 255.0;
      q[0] = p[0] * a;
      q[1] = p[1] * a;
      q[2] = p[2] * a;
      q[3] = p[3];
    }
  }
  const auto xs = Taps(src.width, n);
  const auto ys = Taps(src.height, n);
  // Rows first: src.height by n.
  std::vector<double> rows(static_cast<size_t>(src.height) * n * 4, 0.0);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < n; ++x) {
      double* r = &rows[(static_cast<size_t>(y) * n + x) * 4];
      for (const Tap& t : xs[x]) {
        const double* q = &pre[(static_cast<size_t>(y) * src.width + t.index) * 4];
        for (int c = 0; c < 4; ++c) r[c] += q[c] * t.weight;
      }
    }
  }
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      double v[4] = {0, 0, 0, 0};
      // The second pass blends whole rows of the narrowed picture, so the tap index is now a row
      // number.
      for (const Tap& t : ys[y]) {
        const double* r = &rows[(static_cast<size_t>(t.index) * n + x) * 4];
        for (int c = 0; c < 4; ++c) v[c] += r[c] * t.weight;
      }
      // The kernel overshoots at edges: keep colour within the alpha.
      const double a = std::clamp(v[3], 0.0, 255.0);
      uint8_t* p = out.At(x, y);
      p[3] = Clamp8(a);
      // Divides the alpha back out: a premultiplied 64 at alpha 128 gives 127.5, rounded to 128.
      // The test for zero alpha avoids a division by zero.
      for (int c = 0; c < 3; ++c) p[c] = a > 0 ? Clamp8(std::clamp(v[c], 0.0, a) * 255.0 / a) : 0;
    }
  }
  return out;
}

void Disc(pic::Image& img, int cx, int cy, int r, Rgba colour) {
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // Squared distances avoid a square root. Pixels at exactly r are included, so radius 6 gives
      // a disc 13 pixels across.
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) std::copy(colour.begin(), colour.end(), img.At(x, y));
    }
  }
}

void Grey(pic::Image& img) {
  for (size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
    uint8_t* p = &img.pixels[i];
    // The weights add up to 100, so white stays 255; (200, 100, 50) gives 12450 / 100 = 124. Alpha
    // is left as it is.
    const auto g = static_cast<uint8_t>((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
    p[0] = p[1] = p[2] = g;
  }
}

void Padlock(pic::Image& img, Rgba colour) {
  // A white plate goes down first so the lock stands out from the icon; the body, the two legs and
  // the top bar are painted over it. The coordinates are fixed pixels, so they have to be redrawn
  // if kTraySize changes.
  Fill(img, 15, 32, 13, 32, {255, 255, 255, 255});
  Fill(img, 18, 30, 22, 31, colour);
  Fill(img, 19, 21, 15, 22, colour);
  Fill(img, 27, 29, 15, 22, colour);
  Fill(img, 19, 29, 15, 17, colour);
}

TrayPictures MakeTrayPictures(const pic::Image& icon) {
  TrayPictures t;
  t.plain = Scale(icon, kTraySize);
  t.dot = t.plain;
  Disc(t.dot, 25, 7, 6, kDotColour);
  t.locked = t.plain;
  // Greying comes before the padlock, which would otherwise lose its colour too.
  Grey(t.locked);
  Padlock(t.locked, kPadlockColour);
  return t;
}

Result<Bytes> EncodePNG(const pic::Image& img) {
  if (img.width <= 0 || img.height <= 0) return Fail(Error::New("png: empty picture"));
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  im.width = static_cast<png_uint_32>(img.width);
  im.height = static_cast<png_uint_32>(img.height);
  im.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the size needed; the second call does the writing. A row
  // stride of 0 means rows packed without gaps.
  if (!png_image_write_to_memory(&im, nullptr, &size, 0, img.pixels.data(), 0, nullptr)) {
    return Fail(Error::New(std::string("png: ") + im.message));
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&im, out.data(), &size, 0, img.pixels.data(), 0, nullptr)) {
    return Fail(Error::New(std::string("png: ") + im.message));
  }
  // The second call sets size to the bytes really written, and the buffer is cut to that.
  out.resize(size);
  return out;
}

Result<std::filesystem::path> WriteToastIcon(const pic::Image& icon, const std::filesystem::path& folder) {
  auto png = EncodePNG(Scale(icon, kToastIconSize));
  if (!png) return Fail(png.error());
  const auto path = folder / "icon.png";
  if (auto w = WriteFileAtomic(path, *png); !w) return Fail(w.error());
  // Readable by the notification daemon, which runs as the same user but
  // may read it through a sandbox's view of the file.
  if (::chmod(path.c_str(), 0644) != 0) return Fail(Error::New("icon.png: chmod failed"));
  return path;
}

}  // namespace zelvo::desktop

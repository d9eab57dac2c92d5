#include "pic/blur.h"

#include <algorithm>
#include <array>
#include <utility>

#include "crypto/random.h"
#include "pic/codec.h"
#include "pic/errors.h"
#include "pic/orientation.h"

namespace zelvo::pic {
namespace {

constexpr int kGrid = 6;
constexpr size_t kRadiusDivisor = 12;
constexpr int kNoiseSpan = 17;  // a byte modulo 17, less 8: −8 … +8
constexpr int kNoiseOffset = 8;

}  // namespace

// With fewer than six pixels across, some cells hold none; no pixel reads
// them.
RegionBuffer pixelate(const Image& image, const Region& r) {
  const size_t w = r.Width();
  const size_t h = r.Height();
  std::array<std::array<int64_t, 3>, kGrid * kGrid> sums{};
  std::array<int64_t, kGrid * kGrid> counts{};
  std::vector<int> column(w);
  for (size_t x = 0; x < w; ++x) column[x] = static_cast<int>(x * kGrid / w);
  const auto rowOf = [h](size_t y) { return static_cast<int>(y * kGrid / h); };
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* p = image.At(static_cast<int>(r.min_x), static_cast<int>(r.min_y + y));
    const int row = rowOf(y) * kGrid;
    for (size_t x = 0; x < w; ++x, p += 4) {
      auto& sum = sums[row + column[x]];
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
      ++counts[row + column[x]];
    }
  }
  std::array<std::array<uint8_t, 3>, kGrid * kGrid> means{};
  for (int cell = 0; cell < kGrid * kGrid; ++cell) {
    if (counts[cell] == 0) continue;
    for (int c = 0; c < 3; ++c) means[cell][c] = static_cast<uint8_t>(sums[cell][c] / counts[cell]);
  }
  RegionBuffer out(w * h * 3);
  for (size_t y = 0; y < h; ++y) {
    uint8_t* o = &out[y * w * 3];
    const int row = rowOf(y) * kGrid;
    for (size_t x = 0; x < w; ++x, o += 3) {
      const auto& mean = means[row + column[x]];
      o[0] = mean[0];
      o[1] = mean[1];
      o[2] = mean[2];
    }
  }
  return out;
}

size_t blurRadius(size_t w, size_t h) { return std::max<size_t>(std::min(w, h) / kRadiusDivisor, 1); }

namespace {

// Adds noise from the secure source, one row of random bytes at a time so a
// large region never needs its whole noise in memory, and writes the values
// back with full alpha.
void addNoiseAndStore(Image& image, const Region& r, const RegionBuffer& values, size_t w, size_t h) {
  std::vector<uint8_t> noise(w * 3);
  for (size_t y = 0; y < h; ++y) {
    crypto::Rand(noise);
    const uint8_t* v = &values[y * w * 3];
    uint8_t* p = image.At(static_cast<int>(r.min_x), static_cast<int>(r.min_y + y));
    for (size_t x = 0; x < w; ++x, p += 4) {
      for (int c = 0; c < 3; ++c) {
        const int value = v[x * 3 + c] + noise[x * 3 + c] % kNoiseSpan - kNoiseOffset;
        p[c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
      }
      p[3] = 255;
    }
  }
}

// The mean of a window as a multiply and shift: divisions would otherwise
// take most of a box pass's time. With m = 2^40 / count + 1 the quotient
// is exact while sum × (m × count − 2^40) < 2^40, which holds for every sum
// of 8-bit values over up to 65,535 positions; longer windows divide.
class WindowMeans {
 public:
  explicit WindowMeans(size_t longest) {
    if (longest > kMostMultiplied) return;
    multipliers_.resize(longest + 1);
    for (size_t count = 1; count <= longest; ++count) multipliers_[count] = (uint64_t{1} << kShift) / count + 1;
  }

  uint8_t operator()(uint64_t sum, size_t count) const {
    if (multipliers_.empty()) return static_cast<uint8_t>(sum / count);
    return static_cast<uint8_t>((sum * multipliers_[count]) >> kShift);
  }

 private:
  static constexpr int kShift = 40;
  static constexpr size_t kMostMultiplied = 65535;
  std::vector<uint64_t> multipliers_;
};

void blurInPlace(Image& image, std::span<const Region> regions) {
  for (const Region& region : regions) {
    const Region clipped = Clip(region, image.width, image.height);
    if (!clipped.Empty()) blurRect(image, clipped);
  }
}

}  // namespace

RegionBuffer boxPass(const RegionBuffer& in, size_t w, size_t h, size_t radius, Direction direction) {
  RegionBuffer out(in.size());
  const size_t line_length = direction == Direction::kAcross ? w : h;
  const WindowMeans mean(std::min(line_length, 2 * std::min(radius, line_length) + 1));
  if (direction == Direction::kAcross) {
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* line = &in[y * w * 3];
      uint8_t* o = &out[y * w * 3];
      std::array<uint64_t, 3> sum{};
      size_t count = 0;
      for (size_t k = 0; k < std::min(radius, w - 1) + 1; ++k, ++count) {
        for (int c = 0; c < 3; ++c) sum[c] += line[k * 3 + c];
      }
      for (size_t k = 0; k < w; ++k) {
        for (int c = 0; c < 3; ++c) o[k * 3 + c] = mean(sum[c], count);
        if (k + radius + 1 < w) {
          for (int c = 0; c < 3; ++c) sum[c] += line[(k + radius + 1) * 3 + c];
          ++count;
        }
        if (k >= radius) {
          for (int c = 0; c < 3; ++c) sum[c] -= line[(k - radius) * 3 + c];
          --count;
        }
      }
    }
    return out;
  }
  // Down the columns: one running sum per column, swept row by row so the
  // buffer is read in memory order.
  const size_t stride = w * 3;
  std::vector<uint64_t> sums(stride, 0);
  size_t count = 0;
  for (size_t k = 0; k < std::min(radius, h - 1) + 1; ++k, ++count) {
    for (size_t i = 0; i < stride; ++i) sums[i] += in[k * stride + i];
  }
  for (size_t k = 0; k < h; ++k) {
    uint8_t* o = &out[k * stride];
    for (size_t i = 0; i < stride; ++i) o[i] = mean(sums[i], count);
    if (k + radius + 1 < h) {
      const uint8_t* add = &in[(k + radius + 1) * stride];
      for (size_t i = 0; i < stride; ++i) sums[i] += add[i];
      ++count;
    }
    if (k >= radius) {
      const uint8_t* drop = &in[(k - radius) * stride];
      for (size_t i = 0; i < stride; ++i) sums[i] -= drop[i];
      --count;
    }
  }
  return out;
}

void blurRect(Image& image, const Region& r) {
  const size_t w = r.Width();
  const size_t h = r.Height();
  const size_t radius = blurRadius(w, h);
  RegionBuffer values = pixelate(image, r);
  values = boxPass(values, w, h, radius, Direction::kAcross);
  values = boxPass(values, w, h, radius, Direction::kDown);
  addNoiseAndStore(image, r, values, w, h);
}

Image Blur(const Image& image, std::span<const Region> regions) {
  Image out = image;
  blurInPlace(out, regions);
  return out;
}

Result<Bytes> BlurJPEG(ByteView jpeg, std::span<const Region> regions) {
  if (regions.size() > kMostRegions) return Fail(ErrTooManyRegions());
  auto decoded = DecodeJPEG(jpeg);
  if (!decoded) return Fail(decoded.error());
  // The decoded picture is ours alone, so the regions are blurred into it
  // rather than into a second copy of a possibly very large photo.
  Image upright = orient(std::move(*decoded), exifOrientation(jpeg));
  blurInPlace(upright, regions);
  return EncodeJPEG(upright, kBlurredQuality);
}

}  // namespace zelvo::pic

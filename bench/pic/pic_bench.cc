// Photo preparation and cleaning at the sizes phones produce, each beside
// libjpeg-turbo's own decode and encode of the same picture in the same run:
// cleaning a 12-megapixel camera JPEG, BlurJPEG with 20 regions on it, Thumb
// of a 48-megapixel photo, and cleaning 15 MB MP4 and WebM recordings (beside
// a plain copy of their bytes). The pictures are generated here: a smooth
// scene with sensor-like noise, so the JPEGs have a camera's size.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "pic/blur.h"
#include "pic/clean.h"
#include "pic/codec.h"
#include "pic/thumb.h"

namespace zelvo::pic {
namespace {

// Builds a JPEG photo, an MP4 and a WebM recording in memory and times cleaning, blurring and
// thumbnailing on them, with plain libjpeg-turbo work or a byte copy as the yardstick. Scene makes
// the pixels, and CameraJPEG encodes them and puts metadata segments in front; Box and Element
// wrap bodies from the inside out, because each header holds the length of what it encloses. The
// finished inputs are function-local statics fetched before the timed loops, so they are built
// once and outside the timing. The noise starts from a fixed seed, which makes the pixels the same
// on each run.
Image Scene(int width, int height) {
  Image image(width, height);
  uint32_t noise = 2463534242u;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = image.At(0, y);
    for (int x = 0; x < width; ++x, p += 4) {
      // A xorshift step: from a nonzero seed it never reaches zero, where it would stay. The state
      // runs on from row to row, so the grain does not restart on each line.
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // The low four bits give 0 to 15, so the grain is -8 to 7. The same value goes into all
      // three colours, which varies brightness more than hue.
      const int grain = static_cast<int>(noise & 15) - 8;
      p[0] = static_cast<uint8_t>(std::clamp(x * 200 / width + 30 + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(y * 180 / height + 40 + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(((x / 64 + y / 64) % 2) * 120 + 60 + grain, 0, 255));
      p[3] = 255;
    }
  }
  return image;
}

// The length field counts itself and the payload but not the two marker bytes: a payload of 60,000
// gives 60,002, written EA 62, and 60,004 bytes in all. The prefix is part of the payload, and
// filler makes up the rest. The payload must not exceed 65,533 bytes, or the length no longer fits
// its two bytes.
Bytes Segment(uint8_t marker, size_t payload_size, std::string_view prefix) {
  Bytes out{0xFF, marker, static_cast<uint8_t>((payload_size + 2) >> 8), static_cast<uint8_t>(payload_size + 2)};
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.resize(4 + payload_size, 0x5A);
  return out;
}

// A camera file: EXIF (with a 60 KB block standing in for its thumbnail),
// XMP, an ICC profile and a comment before the picture.
Bytes CameraJPEG(int width, int height) {
  auto encoded = EncodeJPEG(Scene(width, height), 92);
  if (!encoded) throw std::runtime_error(encoded.error().Message());
  Bytes out{0xFF, 0xD8};
  // The views are given explicit lengths where the prefix contains zero bytes; built from the
  // literal alone, they would end at the first zero. The four segments add 71,116 bytes to the
  // picture.
  for (const Bytes& s :
       {Segment(0xE1, 60000, std::string_view("Exif\0\0MM\0\x2A\0\0\0\x08\0\0", 16)),
        Segment(0xE1, 8000, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)),
        Segment(0xE2, 3000, std::string_view("ICC_PROFILE\0\x01\x01", 14)), Segment(0xFE, 100, "comment")}) {
    out.insert(out.end(), s.begin(), s.end());
  }
  // Skips the encoder's own two-byte start marker, since out already begins with one and the
  // segments must come directly after it.
  out.insert(out.end(), encoded->begin() + 2, encoded->end());
  return out;
}

const Bytes& Camera12MP() {
  static const Bytes jpeg = CameraJPEG(4000, 3000);
  return jpeg;
}

const Bytes& Camera48MP() {
  static const Bytes jpeg = CameraJPEG(8000, 6000);
  return jpeg;
}

// libjpeg-turbo alone: the whole picture decoded to RGBA and encoded again,
// into a pixel buffer made for each picture as the code measured here does.
void TurboDecodeEncode(benchmark::State& state, const Bytes& jpeg, int quality) {
  tjhandle decoder = tjInitDecompress();
  tjhandle encoder = tjInitCompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Width and height are read once, before the timing, and size the pixel buffer of each pass: 4
  // bytes a pixel, so 48 MB for the 12-megapixel picture and 192 MB for the larger one.
  tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace);
  for (auto _ : state) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height, TJPF_RGBA, 0) != 0) {
      // Leaves the loop rather than the function, so that both handles are still destroyed below.
      state.SkipWithError(tjGetErrorStr2(decoder));
      break;
    }
    // With a null pointer and size 0 the library allocates the output buffer itself, so each pass
    // has to release it with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGBA, &out, &size, TJSAMP_420, quality, 0);
    benchmark::DoNotOptimize(out);
    tjFree(out);
  }
  tjDestroy(decoder);
  tjDestroy(encoder);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jpeg.size()));
}

void BM_CleanJPEG_12MP(benchmark::State& state) {
  const Bytes& jpeg = Camera12MP();
  for (auto _ : state) {
    auto cleaned = clean::JPEG(jpeg);
    if (!cleaned) state.SkipWithError(cleaned.error().Message().c_str());
    benchmark::DoNotOptimize(cleaned);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jpeg.size()));
  state.counters["file_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}
BENCHMARK(BM_CleanJPEG_12MP)->Unit(benchmark::kMillisecond);

// The quality comes from the pic headers and not from a number written here, so a change there
// moves this yardstick too.
void BM_TurboDecodeEncode_12MP(benchmark::State& state) { TurboDecodeEncode(state, Camera12MP(), kBlurredQuality); }
BENCHMARK(BM_TurboDecodeEncode_12MP)->Unit(benchmark::kMillisecond);

void BM_BlurJPEG_12MP_20Regions(benchmark::State& state) {
  const Bytes& jpeg = Camera12MP();
  std::vector<Region> regions;
  // Lays the regions out as five columns and four rows. The steps of 780 and 720 exceed the side
  // of 400, so none overlap, and the last one (i = 19) spans 3,170 to 3,570 across and 2,210 to
  // 2,610 down, inside the 4,000 by 3,000 picture.
  for (int i = 0; i < 20; ++i) {
    const int64_t x = (i % 5) * 780 + 50;
    const int64_t y = (i / 5) * 720 + 50;
    regions.push_back({x, y, x + 400, y + 400});  // faces: 20 × 400 × 400 = 3.2 megapixels
  }
  for (auto _ : state) {
    auto out = BlurJPEG(jpeg, regions);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BlurJPEG_12MP_20Regions)->Unit(benchmark::kMillisecond);

void BM_Thumb_48MP(benchmark::State& state) {
  const Bytes& jpeg = Camera48MP();
  for (auto _ : state) {
    auto thumb = Thumb(jpeg);
    if (!thumb) state.SkipWithError(thumb.error().Message().c_str());
    benchmark::DoNotOptimize(thumb);
  }
  state.counters["file_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}
BENCHMARK(BM_Thumb_48MP)->Unit(benchmark::kMillisecond);

void BM_TurboDecodeEncode_48MP(benchmark::State& state) { TurboDecodeEncode(state, Camera48MP(), kThumbQuality); }
BENCHMARK(BM_TurboDecodeEncode_48MP)->Unit(benchmark::kMillisecond);

constexpr size_t kRecordingSize = 15'000'000;

// Highest byte first, as MP4 stores its integers: 4,096 becomes 00 00 10 00.
void AppendU32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The size counts the 8-byte header as well, so a body of 16 bytes gives 24. The type must be
// exactly four characters, or the size no longer matches the bytes written.
Bytes Box(std::string_view type, const Bytes& body) {
  Bytes out;
  AppendU32(out, static_cast<uint32_t>(8 + body.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box whose body starts with a version byte and three flag bytes, left at zero like the rest: a
// rest_size of 12 makes a box of 24 bytes.
Bytes FullBox(std::string_view type, uint8_t version, size_t rest_size) {
  Bytes body(4 + rest_size, 0);
  body[0] = version;
  return Box(type, body);
}

// A phone recording: one video and one audio track with sample tables for
// 9,000 chunks, user data, and 15 MB of media.
const Bytes& Recording() {
  static const Bytes mp4 = [] {
    const auto track = [](std::string_view handler, std::string_view entry, size_t entry_size) {
      Bytes hdlr_body(4 + 4 + 4 + 12, 0);
      // The handler type sits after the version and flags and one more four-byte field, hence
      // offset 8.
      std::memcpy(hdlr_body.data() + 8, handler.data(), 4);
      const std::string_view name = "Core Media Handler";
      hdlr_body.insert(hdlr_body.end(), name.begin(), name.end());
      Bytes stsd_body(8, 0);
      // The entry count is a big-endian 32-bit number in bytes 4 to 7, so setting the last byte
      // alone says one entry.
      stsd_body[7] = 1;
      // Box adds 8 bytes of header, so they are taken off here to make the finished entry
      // entry_size long, for example 78 + 8 = 86.
      const Bytes sample_entry = Box(entry, Bytes(entry_size - 8, 0));
      stsd_body.insert(stsd_body.end(), sample_entry.begin(), sample_entry.end());
      Bytes stco_body(8, 0);
      for (uint32_t i = 0; i < 9000; ++i) AppendU32(stco_body, 4096 + i * 1600);
      Bytes stsz_body(12, 0);
      for (uint32_t i = 0; i < 9000; ++i) AppendU32(stsz_body, 1600);
      Bytes dref_body(8, 0);
      dref_body[7] = 1;
      const Bytes url = FullBox("url ", 0, 0);
      dref_body.insert(dref_body.end(), url.begin(), url.end());
      const Bytes stbl =
          Box("stbl",
              Cat({Box("stsd", stsd_body), FullBox("stts", 0, 12), Box("stsz", stsz_body), Box("stco", stco_body)}));
      const Bytes minf = Box("minf", Cat({FullBox("vmhd", 0, 8), Box("dinf", Box("dref", dref_body)), stbl}));
      return Box("trak", Cat({FullBox("tkhd", 0, 80),
                              Box("mdia", Cat({FullBox("mdhd", 0, 20), Box("hdlr", hdlr_body), minf}))}));
    };
    const Bytes moov = Box("moov", Cat({FullBox("mvhd", 0, 96), Box("udta", Bytes(2000, 7)), track("vide", "avc1", 86),
                                        track("soun", "mp4a", 36)}));
    Bytes ftyp = Box("ftyp", Bytes(16, 'i'));
    Bytes mdat_header;
    // What is left for media once the other boxes and the 8-byte mdat header are counted. The
    // resize below then adds exactly this many bytes, so the box sizes sum to the file length.
    // Changing the boxes in front needs no change here, as long as they are built first.
    const size_t media = kRecordingSize - ftyp.size() - moov.size() - 8;
    AppendU32(mdat_header, static_cast<uint32_t>(media + 8));
    mdat_header.insert(mdat_header.end(), {'m', 'd', 'a', 't'});
    Bytes out = Cat({ftyp, moov, mdat_header});
    out.resize(kRecordingSize, 0x33);
    return out;
  }();
  return mp4;
}

// The top bits of the size's first byte, 0x10, announce a four-byte length and leave 28 bits for
// the value, so a body must stay below 256 MB. A body of 1,500 bytes is written 10 00 05 DC. The
// id is copied as given and must already be in its encoded form.
Bytes Element(std::initializer_list<uint8_t> id, const Bytes& body) {
  Bytes out(id);
  out.push_back(static_cast<uint8_t>(0x10 | body.size() >> 24));  // a four-byte size
  out.push_back(static_cast<uint8_t>(body.size() >> 16));
  out.push_back(static_cast<uint8_t>(body.size() >> 8));
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A browser's recording: info, two tracks, tags, and 15 MB of clusters of
// 1,500-byte blocks.
const Bytes& WebMRecording() {
  static const Bytes webm = [] {
    const Bytes info = Element({0x15, 0x49, 0xA9, 0x66},
                               Cat({Element({0x2A, 0xD7, 0xB1}, Bytes{0x0F, 0x42, 0x40}),
                                    Element({0x4D, 0x80}, Bytes(20, 'm')), Element({0x57, 0x41}, Bytes(20, 'w'))}));
    const Bytes track = Element(
        {0xAE}, Cat({Element({0xD7}, Bytes{1}), Element({0x86}, Bytes(5, 'V')), Element({0x53, 0x6E}, Bytes(10, 'n')),
                     Element({0xE0}, Cat({Element({0xB0}, Bytes{5, 0}), Element({0xBA}, Bytes{2, 0xD0})}))}));
    const Bytes tracks = Element({0x16, 0x54, 0xAE, 0x6B}, Cat({track, track}));
    const Bytes tags = Element({0x12, 0x54, 0xC3, 0x67}, Bytes(500, 't'));
    Bytes segment_body = Cat({info, tracks, tags});
    const Bytes block = Element({0xA3}, Bytes(1500, 0x44));
    // A block takes 1,505 bytes and a cluster of 60 takes 90,315 with its headers. The last one is
    // added while the body is under 14,900,000 bytes, so the file ends up between that and
    // kRecordingSize.
    while (segment_body.size() < kRecordingSize - 100'000) {
      Bytes cluster_body = Element({0xE7}, Bytes{0, 0});
      for (int i = 0; i < 60; ++i) cluster_body.insert(cluster_body.end(), block.begin(), block.end());
      const Bytes cluster = Element({0x1F, 0x43, 0xB6, 0x75}, cluster_body);
      segment_body.insert(segment_body.end(), cluster.begin(), cluster.end());
    }
    const Bytes header = Element({0x1A, 0x45, 0xDF, 0xA3}, Element({0x42, 0x82}, Bytes{'w', 'e', 'b', 'm'}));
    return Cat({header, Element({0x18, 0x53, 0x80, 0x67}, segment_body)});
  }();
  return webm;
}

// The rate is based on input bytes, so the two recordings compare with each other and with the
// plain copy although their lengths differ slightly.
void CleanRecording(benchmark::State& state, std::string_view mime, const Bytes& data) {
  for (auto _ : state) {
    auto cleaned = clean::Media(mime, data);
    if (!cleaned) state.SkipWithError(cleaned.error().Message().c_str());
    benchmark::DoNotOptimize(cleaned);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void BM_CleanMP4_15MB(benchmark::State& state) { CleanRecording(state, "video/mp4", Recording()); }
BENCHMARK(BM_CleanMP4_15MB)->Unit(benchmark::kMillisecond);

void BM_CleanWebM_15MB(benchmark::State& state) { CleanRecording(state, "video/webm", WebMRecording()); }
BENCHMARK(BM_CleanWebM_15MB)->Unit(benchmark::kMillisecond);

// The floor for a cleaner that returns a copy: copying the bytes.
void BM_Copy_15MB(benchmark::State& state) {
  // Uses the MP4, exactly 15,000,000 bytes. Allocating and freeing the copy is part of each timed
  // pass.
  const Bytes& data = Recording();
  for (auto _ : state) {
    Bytes copy(data.begin(), data.end());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Copy_15MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::pic

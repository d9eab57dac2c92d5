// Recordings for the media tests, built in code.
#pragma once

#include "base/bytes.h"
#include "pic_fixtures.h"

namespace zelvo::engine::testing {

// A short WebM recording whose title the cleaner must remove.
inline Bytes Recording(bool video) {
  using pic::testing::Element;
  using pic::testing::UintElement;
  const Bytes header = Element(0x1A45DFA3, {UintElement(0x4286, 1), Element(0x4282, AsBytes("webm"))});
  const Bytes track = Element(0xAE, {UintElement(0xD7, 1), UintElement(0x83, video ? 1 : 2),
                                     Element(0x86, AsBytes(video ? "V_VP9" : "A_OPUS"))});
  const Bytes info = Element(0x1549A966, {UintElement(0x2AD7B1, 1000000), Element(0x7BA9, AsBytes("Secret title"))});
  const Bytes cluster = Element(0x1F43B675, {UintElement(0xE7, 0), Element(0xA3, Bytes{0x81, 0, 0, 0x80, 1, 2, 3})});
  return Concat(header, Element(0x18538067, {info, Element(0x1654AE6B, {track}), cluster}));
}

}  // namespace zelvo::engine::testing

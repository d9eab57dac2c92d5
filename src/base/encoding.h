// Text forms of byte strings: lower-case hex, standard padded base64 and
// URL-safe unpadded base64.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo {

std::string Hex(ByteView b);
// Accepts upper- and lower-case digits; refuses odd lengths and other characters.
Result<Bytes> Unhex(std::string_view s);

// Standard alphabet with "=" padding.
std::string Base64(ByteView b);
// URL-safe alphabet ("-" and "_") without padding.
std::string Base64Url(ByteView b);
// The same, appended to `out`.
void AppendBase64(std::string& out, ByteView b);
void AppendBase64Url(std::string& out, ByteView b);

// How much a decoder forgives in the last character.
enum class Base64Mode {
  // The unused low bits of the last character must be zero, so every byte
  // string has exactly one text form.
  kStrict,
  // Unused low bits are ignored.
  kLenient,
};

// Decodes standard padded base64; the padding is required.
Result<Bytes> Unbase64(std::string_view s, Base64Mode mode = Base64Mode::kStrict);
// Decodes URL-safe unpadded base64; padding is refused.
Result<Bytes> Unbase64Url(std::string_view s, Base64Mode mode = Base64Mode::kStrict);

// The same, into a buffer the caller holds (a key's own wiping buffer): the
// length the text decodes to (an error for a length no such text has), then
// the decoding into `out`, which must be exactly that long (another length
// is an error). After an error `out` holds no meaning.
Result<size_t> Unbase64Length(std::string_view s);
Result<size_t> Unbase64UrlLength(std::string_view s);
Status Unbase64Into(std::string_view s, std::span<uint8_t> out, Base64Mode mode = Base64Mode::kStrict);
Status Unbase64UrlInto(std::string_view s, std::span<uint8_t> out, Base64Mode mode = Base64Mode::kStrict);

}  // namespace zelvo

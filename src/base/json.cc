/*
 * Turns base64 strings in JSON into bytes, ignoring spare trailing bits throughout. The Scan
 * functions take the string from a Reader and report failure only as false, while the Read
 * functions take a parsed Value and return the error. ScanBase64Text and ReadBase64Text only
 * measure, so that the caller can size a buffer for DecodeBase64 to fill.
 */
#include "base/json.h"

namespace zelvo::json::detail {

Status ReadBytes(const Value& v, unsigned flags, Bytes& out) {
  // Cleared first, so null and a failed read both leave it empty.
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(TypeError("base64 string", v));
  Result<Bytes> b = (flags & kUrlBase64) ? Unbase64Url(v.as_string(), Base64Mode::kLenient)
                                           : Unbase64(v.as_string(), Base64Mode::kLenient);
  if (!b) return Fail(b.error());
  out = std::move(*b);
  return {};
}

bool ScanBytes(Reader& r, unsigned flags, Bytes& out) {
  std::string_view text;
  if (!r.Str(text)) return false;
  Result<Bytes> b = (flags & kUrlBase64) ? Unbase64Url(text, Base64Mode::kLenient) : Unbase64(text, Base64Mode::kLenient);
  if (!b) return false;
  out = std::move(*b);
  return true;
}

bool ScanBase64Text(Reader& r, unsigned flags, std::string_view& text, size_t& length) {
  if (!r.Str(text)) return false;
  if (text.empty()) {
    length = 0;
    return true;
  }
  // Checks length and padding only: "AAA=" gives 2, and a stray character fails later, in
  // DecodeBase64.
  Result<size_t> n = (flags & kUrlBase64) ? Unbase64UrlLength(text) : Unbase64Length(text);
  if (!n) return false;
  length = *n;
  return true;
}

Status ReadBase64Text(const Value& v, unsigned flags, std::string_view& text, size_t& length) {
  if (v.is_null()) {
    text = {};
    length = 0;
    return {};
  }
  if (!v.is_string()) return Fail(TypeError("base64 string", v));
  text = v.as_string();
  Result<size_t> n = (flags & kUrlBase64) ? Unbase64UrlLength(text) : Unbase64Length(text);
  if (!n) return Fail(n.error());
  length = *n;
  return {};
}

Status DecodeBase64(std::string_view text, unsigned flags, std::span<uint8_t> out) {
  if (text.empty() && out.empty()) return {};
  return (flags & kUrlBase64) ? Unbase64UrlInto(text, out, Base64Mode::kLenient)
                              : Unbase64Into(text, out, Base64Mode::kLenient);
}

}  // namespace zelvo::json::detail

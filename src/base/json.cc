#include "base/json.h"

namespace zelvo::json::detail {

Status ReadBytes(const Value& v, unsigned flags, Bytes& out) {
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

}  // namespace zelvo::json::detail

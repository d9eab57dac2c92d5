// The JSON writer behind every record and message we produce. Output is
// compact (no white space), strings are escaped so the text is safe inside
// HTML and script ("<", ">", "&", U+2028 and U+2029 escaped), and invalid
// UTF-8 becomes \ufffd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace zelvo::json {

class Writer {
 public:
  Writer() = default;
  // Starts with room for `expected` bytes of output.
  explicit Writer(size_t expected) { out_.reserve(expected); }

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  // A member name; the member's value must follow.
  void Key(std::string_view name);
  // A member name given as its finished text after a comma, `,"name":`:
  // written with or without the comma, as the place needs.
  void MadeKey(std::string_view with_comma) {
    if (need_comma_) {
      out_.append(with_comma);
    } else {
      out_.append(with_comma.data() + 1, with_comma.size() - 1);
    }
    need_comma_ = false;
  }
  void String(std::string_view s);
  // Bytes as a base64 string: standard padded, or URL-safe unpadded.
  void Base64(ByteView b, bool url);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool v);
  void Null();
  // Appends JSON text as it stands; the caller vouches that it is valid.
  void Raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = true;
  }
  void open(char c) {
    separate();
    out_ += c;
    need_comma_ = false;
  }
  void close(char c) {
    out_ += c;
    need_comma_ = true;
  }

  std::string out_;
  bool need_comma_ = false;
};

// Appends `s` as a quoted JSON string with the escapes above.
void AppendQuoted(std::string& out, std::string_view s);

// True when `s` is written as it stands between quotes: printable ASCII
// other than the quote, the backslash and "<", ">", "&".
constexpr bool NeedsNoEscape(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

}  // namespace zelvo::json

// Text records: the form in which every user-visible text and every
// reportable error travels. A Text names a key of the translation tables,
// carries string parameters and named nested texts, and is worded late, in
// the reader's language (render.h).
//
// Text is a plain value: copies are independent, and every operation that
// yields a changed text leaves its receiver alone. Safe to read from any
// thread.
#pragma once

#include <array>
#include <concepts>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace zelvo::i18n {

// How many levels of nested texts a text may hold below itself. Texts come
// from peers and stored chats, so deeper ones are not trusted: they are
// refused when read, left out when written and not filled in when rendered.
// Real texts stay far below this.
inline constexpr int kMaxTextDepth = 16;

struct Text {
  // The key, such as "err.core.decrypt" or "lbl.timer.300". Keys are not
  // checked at run time; the catalogue's validator checks the tables.
  std::string k;
  // Parameters, inserted verbatim; "n" also chooses the plural form.
  std::map<std::string, std::string> p;
  // Named nested texts, worded in the same language where the template
  // names them. (A map of the enclosing, still incomplete type: both
  // standard libraries we build with support it.)
  std::map<std::string, Text> s;

  // True when the key is empty and there are no parameters or nested texts.
  bool IsZero() const { return k.empty() && p.empty() && s.empty(); }

  // A copy of this text that also holds `t` as the nested text `name`,
  // replacing one of that name.
  Text Sub(std::string name, Text t) const;

  bool operator==(const Text&) const = default;
};

// A text with key `key` and parameters from alternating name/value strings:
// T("sys.grp.renamed", "who", who, "group", name). With no pairs the text has
// no parameters.
template <class... Pairs>
  requires(std::convertible_to<Pairs, std::string_view> && ...)
Text T(std::string key, const Pairs&... pairs) {
  static_assert(sizeof...(Pairs) % 2 == 0, "T and E take name/value pairs");
  Text t{std::move(key), {}, {}};
  if constexpr (sizeof...(Pairs) > 0) {
    std::array<std::string_view, sizeof...(Pairs)> kv{std::string_view(pairs)...};
    for (size_t i = 0; i < kv.size(); i += 2) t.p.insert_or_assign(std::string(kv[i]), std::string(kv[i + 1]));
  }
  return t;
}

}  // namespace zelvo::i18n

namespace zelvo::json {

// The JSON form {"k": key, "p": {...}, "s": {name: text, ...}}: "p" and "s"
// are left out when empty, nested texts have the same form. Reading follows
// the record rules of json.h (names without regard to case, unknown members
// ignored, null as empty) and refuses nesting deeper than kMaxTextDepth;
// writing leaves out nested texts beyond it. A text is empty when IsZero.
template <>
struct Codec<i18n::Text> {
  static void Write(Writer& w, const i18n::Text& t, unsigned flags);
  static bool IsEmpty(const i18n::Text& t) { return t.IsZero(); }
  static Status Read(const Value& v, i18n::Text& out, unsigned flags);
};

}  // namespace zelvo::json

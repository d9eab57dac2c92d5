// The one JSON codec for every stored record and wire message.
//
// A record declares its fields once, in a static member function:
//
//   struct Contact {
//     std::string name;
//     Bytes key;
//     int64_t added = 0;
//     static constexpr auto JsonFields() {
//       return std::tuple{json::F("name", &Contact::name),
//                         json::F("key", &Contact::key, json::kUrlBase64),
//                         json::F("added", &Contact::added, json::kOmitEmpty)};
//     }
//   };
//
// and json::Encode / json::Decode serve it, its nested records, vectors,
// optional values and maps (string keys, integer keys and keys with a text
// form: ToText() and a static FromText()).
//
// Writing: fields in declaration order; a kOmitEmpty field is left out when
// false, 0, empty or absent; map keys ascending by their text; byte strings
// as standard padded base64, URL-safe unpadded with kUrlBase64; an empty list
// or map is written as null with kNullWhenEmpty; an absent optional as null.
// Reading: member names match without regard to ASCII case and, when several
// members name one field, the last one wins; unknown members are ignored;
// null reads as empty; a wrong type is an error naming the field.
//
// Decode reads the text straight into the value (json::Reader, which every
// codec here drives through its Scan); only when that stops does it read
// the text again as a tree (Parse, then each codec's Read), for the exact
// error. A codec of its own may offer Read alone: its values are then read
// as trees in either pass.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/compact.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/json_reader.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/secret.h"

namespace zelvo::json {

enum FieldFlag : unsigned {
  kOmitEmpty = 1u << 0,      // left out when false, 0, empty or absent
  kUrlBase64 = 1u << 1,      // bytes as URL-safe unpadded base64
  kNullWhenEmpty = 1u << 2,  // an empty list or map is written as null
};

// Member names up to this long that need no escaping are written from a
// text made once, at compile time; others are escaped as they are written.
inline constexpr size_t kMaxMadeKeyName = 40;

// How a field reaches its value in the record: a member of the record
// itself, or a member of a Boxed holder of the record, so that several
// rarely set fields can share one pointer and still be written and read as
// members of the record.
template <class Rec, class M>
struct OnRecord {
  M Rec::*member;
  const M& Get(const Rec& r) const { return r.*member; }
  M& Edit(Rec& r) const { return r.*member; }
};

template <class Rec, class H, class M>
struct InHolder {
  Boxed<H> Rec::*holder;
  M H::*member;
  const M& Get(const Rec& r) const { return (r.*holder).get().*member; }
  // Stores an empty holder first while there is none.
  M& Edit(Rec& r) const { return (r.*holder).edit().*member; }
};

template <class Rec, class M, class Access = OnRecord<Rec, M>>
struct Field {
  using ValueType = M;
  static constexpr bool kInHolder = !std::same_as<Access, OnRecord<Rec, M>>;

  std::string_view name;
  Access access;
  unsigned flags;
  // The name as written after a comma, `,"name":` (see Writer::MadeKey);
  // empty when it must be escaped as it is written.
  std::array<char, kMaxMadeKeyName + 4> made_key{};
  uint8_t made_key_size = 0;

  constexpr std::string_view MadeKey() const { return {made_key.data(), made_key_size}; }
};

namespace detail {

template <class F>
constexpr F Named(F f) {
  if (NeedsNoEscape(f.name) && f.name.size() <= kMaxMadeKeyName) {
    size_t n = 0;
    f.made_key[n++] = ',';
    f.made_key[n++] = '"';
    for (char c : f.name) f.made_key[n++] = c;
    f.made_key[n++] = '"';
    f.made_key[n++] = ':';
    f.made_key_size = static_cast<uint8_t>(n);
  }
  return f;
}

}  // namespace detail

template <class Rec, class M>
constexpr Field<Rec, M> F(std::string_view name, M Rec::*member, unsigned flags = 0) {
  return detail::Named(Field<Rec, M>{name, {member}, flags});
}

// A field kept in `holder`, written and read as a member of the record.
template <class Rec, class H, class M>
constexpr Field<Rec, M, InHolder<Rec, H, M>> F(std::string_view name, Boxed<H> Rec::*holder, M H::*member,
                                                unsigned flags = 0) {
  return detail::Named(Field<Rec, M, InHolder<Rec, H, M>>{name, {holder, member}, flags});
}

// JSON text kept as it stands: written verbatim, read as the compact text of
// whatever value stood there.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

template <class T>
concept Record = requires { T::JsonFields(); };

template <class K>
concept TextKey = requires(const K& k, std::string_view s) {
  { k.ToText() } -> std::convertible_to<std::string>;
  { K::FromText(s) } -> std::same_as<Result<K>>;
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// Codec<T> writes, tests for emptiness and reads one kind of value.
// Specialise it for a type that needs a form of its own.
template <class T>
struct Codec;

namespace detail {

inline Error TypeError(std::string_view want, const Value& got) {
  return Error::New("json: want " + std::string(want) + ", got " + std::string(got.TypeName()));
}

inline Error InField(std::string_view field, const Error& e) {
  return Wrap("json: field \"" + std::string(field) + "\"", e);
}

// ASCII case-insensitive equality of member names.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A record's member names, found by exact name through a small hash table
// made at compile time, else by the first name that differs only in case.
template <size_t N>
struct FieldNames {
  static constexpr size_t kNone = SIZE_MAX;
  static constexpr size_t kSlots = std::bit_ceil(2 * N + 2);

  std::array<std::string_view, N> names{};
  std::array<uint16_t, kSlots> slots{};  // field index + 1; 0 for a free slot

  static constexpr size_t Hash(std::string_view s) {
    size_t h = s.size();
    if (!s.empty()) h = (h * 31 + static_cast<uint8_t>(s[0])) * 31 + static_cast<uint8_t>(s[s.size() - 1]);
    if (s.size() > 2) h = h * 31 + static_cast<uint8_t>(s[s.size() / 2]);
    return h & (kSlots - 1);
  }

  template <class Fields>
  constexpr explicit FieldNames(const Fields& fields) {
    std::apply([&](const auto&... field) {
      size_t i = 0;
      ((names[i++] = field.name), ...);
    }, fields);
    for (size_t i = 0; i < N; ++i) {
      size_t h = Hash(names[i]);
      bool taken = false;  // an earlier field of the same name keeps it
      while (slots[h] != 0 && !taken) {
        taken = names[slots[h] - 1] == names[i];
        h = (h + 1) & (kSlots - 1);
      }
      if (!taken) slots[h] = static_cast<uint16_t>(i + 1);
    }
  }

  size_t Find(std::string_view name) const {
    for (size_t h = Hash(name); slots[h] != 0; h = (h + 1) & (kSlots - 1)) {
      if (names[slots[h] - 1] == name) return slots[h] - 1;
    }
    for (size_t i = 0; i < N; ++i) {
      if (SameName(names[i], name)) return i;
    }
    return kNone;
  }
};

Status ReadBytes(const Value& v, unsigned flags, Bytes& out);
// As ReadBytes, from the reader; the value is not null.
bool ScanBytes(Reader& r, unsigned flags, Bytes& out);

// Base64 decoded into a buffer of the caller's (a Secret, a key's own
// array), with no copy between: the text of the string at the reader (not
// null) and the length it decodes to, false when there is no string or no
// base64 text has its length; the text lives until the next string read.
bool ScanBase64Text(Reader& r, unsigned flags, std::string_view& text, size_t& length);
// The same for a value; null is "" (length 0).
Status ReadBase64Text(const Value& v, unsigned flags, std::string_view& text, size_t& length);
// Decodes such a text into `out`, which holds exactly its length.
Status DecodeBase64(std::string_view text, unsigned flags, std::span<uint8_t> out);

template <class Fields, class Fn, size_t... I>
void ForEachFieldAt(const Fields& fields, Fn&& fn, std::index_sequence<I...>) {
  (fn(std::get<I>(fields), I), ...);
}

// Calls fn(field, index) for each field of a record's field tuple.
template <class Fields, class Fn>
void ForEachField(const Fields& fields, Fn&& fn) {
  ForEachFieldAt(fields, fn, std::make_index_sequence<std::tuple_size_v<Fields>>());
}

template <class T>
concept Scannable = requires(Reader& r, T& out, unsigned flags) {
  { Codec<T>::Scan(r, out, flags) } -> std::same_as<bool>;
};

// A list that outgrows its first few items is sized once from a count of
// the items still ahead in the text, so a chat of a hundred thousand lines
// is read into one block without moving its lines again and again. The
// count is capped at four times what the size of the items read so far
// suggests: a text of tiny items behind large ones (well formed or not)
// cannot make the list reserve much more than the text would fill. Lists of
// handles and numbers just double: moving them costs next to nothing, and
// counting would pass over all their text a second time (the account's
// contacts, each a record held by pointer, are most of its text).
inline constexpr size_t kCountedItemSize = 2 * sizeof(void*);

template <class T>
void GrowFor(std::vector<T>& v, const Reader& r, size_t start) {
  const size_t n = v.size();
  if (sizeof(T) <= kCountedItemSize || n < 8) return;
  const size_t per_item = std::max<size_t>(1, (r.Offset() - start) / n);
  const size_t limit = 4 * (r.Left() / per_item + 1);
  const size_t ahead = r.CountItemsAhead(limit);
  // Cut short by the cap, the list still at least doubles.
  v.reserve(n + (ahead < limit ? ahead : std::max(ahead, n)));
}

template <class T>
void TrimExcess(std::vector<T>& v) {
  if (v.capacity() - v.size() > v.size() / 8 + 8) v.shrink_to_fit();
}

}  // namespace detail

// Reads the next value, known not to be null, into `out`.
template <class T>
bool ScanValue(Reader& r, T& out, unsigned flags) {
  if constexpr (detail::Scannable<T>) {
    return Codec<T>::Scan(r, out, flags);
  } else {
    Value v;
    if (!r.Tree(v)) return false;
    T value{};
    if (!Codec<T>::Read(v, value, flags)) return false;
    out = std::move(value);
    return true;
  }
}

// Reads the next value into `out`, null as the empty value. A record is
// read into `out` as it stands, which must be as freshly made.
template <class T>
bool ScanOrEmpty(Reader& r, T& out, unsigned flags);

// Reads a value where null stands for the empty value of any type.
template <class T>
Status ReadOrEmpty(const Value& v, T& out, unsigned flags) {
  if (v.is_null()) {
    out = T{};
    return {};
  }
  return Codec<T>::Read(v, out, flags);
}

template <>
struct Codec<bool> {
  static void Write(Writer& w, bool v, unsigned) { w.Bool(v); }
  static bool IsEmpty(bool v) { return !v; }
  static bool Scan(Reader& r, bool& out, unsigned) { return r.Bool(out); }
  static Status Read(const Value& v, bool& out, unsigned) {
    if (!v.is_bool()) return Fail(detail::TypeError("boolean", v));
    out = v.as_bool();
    return {};
  }
};

template <Integer T>
struct Codec<T> {
  static void Write(Writer& w, T v, unsigned) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(v);
    } else {
      w.Uint(v);
    }
  }
  static bool IsEmpty(T v) { return v == 0; }
  static bool Scan(Reader& r, T& out, unsigned) {
    detail::Number n;
    if (!r.Num(n)) return false;
    if (n.kind == detail::Number::kInt && std::in_range<T>(n.i)) {
      out = static_cast<T>(n.i);
      return true;
    }
    if (n.kind == detail::Number::kUint && std::in_range<T>(n.u)) {
      out = static_cast<T>(n.u);
      return true;
    }
    return false;
  }
  static Status Read(const Value& v, T& out, unsigned) {
    if (v.is_int()) {
      int64_t x = v.as_int();
      if (std::in_range<T>(x)) {
        out = static_cast<T>(x);
        return {};
      }
    } else if (v.is_uint()) {
      uint64_t x = v.as_uint();
      if (std::in_range<T>(x)) {
        out = static_cast<T>(x);
        return {};
      }
    } else if (!v.is_float()) {
      return Fail(detail::TypeError("integer", v));
    }
    return Fail(Error::New("json: number does not fit the field's integer type"));
  }
};

template <class T>
  requires std::is_enum_v<T>
struct Codec<T> {
  using U = std::underlying_type_t<T>;
  static void Write(Writer& w, T v, unsigned f) { Codec<U>::Write(w, static_cast<U>(v), f); }
  static bool IsEmpty(T v) { return static_cast<U>(v) == 0; }
  static bool Scan(Reader& r, T& out, unsigned f) {
    U u{};
    if (!Codec<U>::Scan(r, u, f)) return false;
    out = static_cast<T>(u);
    return true;
  }
  static Status Read(const Value& v, T& out, unsigned f) {
    U u{};
    if (Status s = Codec<U>::Read(v, u, f); !s) return s;
    out = static_cast<T>(u);
    return {};
  }
};

template <>
struct Codec<std::string> {
  static void Write(Writer& w, const std::string& v, unsigned) { w.String(v); }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
  static bool Scan(Reader& r, std::string& out, unsigned) { return r.Str(out); }
  static Status Read(const Value& v, std::string& out, unsigned) {
    if (!v.is_string()) return Fail(detail::TypeError("string", v));
    out = v.as_string();
    return {};
  }
};

// Written and read as a string; read straight from the text, without a
// std::string between.
template <>
struct Codec<SlimText> {
  static void Write(Writer& w, const SlimText& v, unsigned) { w.String(v.view()); }
  static bool IsEmpty(const SlimText& v) { return v.empty(); }
  static bool Scan(Reader& r, SlimText& out, unsigned) {
    std::string_view s;
    if (!r.Str(s)) return false;
    out = s;
    return true;
  }
  static Status Read(const Value& v, SlimText& out, unsigned) {
    if (!v.is_string()) return Fail(detail::TypeError("string", v));
    out = v.as_string();
    return {};
  }
};

template <>
struct Codec<Bytes> {
  static void Write(Writer& w, const Bytes& v, unsigned f) { w.Base64(v, f & kUrlBase64); }
  static bool IsEmpty(const Bytes& v) { return v.empty(); }
  static bool Scan(Reader& r, Bytes& out, unsigned f) { return detail::ScanBytes(r, f, out); }
  static Status Read(const Value& v, Bytes& out, unsigned f) { return detail::ReadBytes(v, f, out); }
};

template <>
struct Codec<Secret> {
  // The JSON text itself holds the secret; no other copy is made.
  static void Write(Writer& w, const Secret& v, unsigned f) { w.Base64(v, f & kUrlBase64); }
  static bool IsEmpty(const Secret& v) { return v.empty(); }
  // Decoded straight into the new buffer, which wipes itself when the
  // text turns out not to be base64.
  static bool Scan(Reader& r, Secret& out, unsigned f) {
    std::string_view text;
    size_t length = 0;
    if (!detail::ScanBase64Text(r, f, text, length)) return false;
    Secret b(length);
    if (!detail::DecodeBase64(text, f, b.span())) return false;
    out = std::move(b);
    return true;
  }
  static Status Read(const Value& v, Secret& out, unsigned f) {
    std::string_view text;
    size_t length = 0;
    if (Status s = detail::ReadBase64Text(v, f, text, length); !s) return s;
    Secret b(length);
    if (Status s = detail::DecodeBase64(text, f, b.span()); !s) return s;
    out = std::move(b);
    return {};
  }
};

template <>
struct Codec<RawJson> {
  static void Write(Writer& w, const RawJson& v, unsigned) {
    if (v.text.empty()) {
      w.Null();
    } else {
      w.Raw(v.text);
    }
  }
  static bool IsEmpty(const RawJson& v) { return v.text.empty(); }
  static Status Read(const Value& v, RawJson& out, unsigned) {
    out.text = v.is_null() ? std::string() : Serialize(v);
    return {};
  }
};

// An optional value: null when absent. Serves std::optional and OptionalBox.
template <class Opt, class T>
struct OptionalCodec {
  static void Write(Writer& w, const Opt& v, unsigned f) {
    if (v) {
      Codec<T>::Write(w, *v, f);
    } else {
      w.Null();
    }
  }
  static bool IsEmpty(const Opt& v) { return !v.has_value(); }
  static bool Scan(Reader& r, Opt& out, unsigned f) {
    if (r.TryNull()) {
      out.reset();
      return true;
    }
    return ScanValue(r, out.emplace(), f);
  }
  static Status Read(const Value& v, Opt& out, unsigned f) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    if (Status s = Codec<T>::Read(v, inner, f); !s) return s;
    out = std::move(inner);
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<std::optional<T>, T> {};

template <class T>
struct Codec<std::vector<T>> {
  static void Write(Writer& w, const std::vector<T>& v, unsigned f) {
    if (v.empty() && (f & kNullWhenEmpty)) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const T& item : v) Codec<T>::Write(w, item, f & kUrlBase64);
    w.EndArray();
  }
  static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
  static bool Scan(Reader& r, std::vector<T>& out, unsigned f) {
    out.clear();
    if (r.TryNull()) return true;
    if (!r.Open('[')) return false;
    const size_t start = r.Offset();
    for (bool first = true;; first = false) {
      const int next = r.NextItem(first);
      if (next < 0) return false;
      if (next == 0) break;
      if (out.size() == out.capacity()) detail::GrowFor(out, r, start);
      if (!ScanOrEmpty(r, out.emplace_back(), f & kUrlBase64)) return false;
    }
    detail::TrimExcess(out);
    return true;
  }
  static Status Read(const Value& v, std::vector<T>& out, unsigned f) {
    out.clear();
    if (v.is_null()) return {};
    if (!v.is_array()) return Fail(detail::TypeError("array", v));
    out.reserve(v.as_array().size());
    // Read in place: records can be large, and a failed read discards the
    // whole list anyway.
    for (const Value& item : v.as_array()) {
      if (Status s = ReadOrEmpty(item, out.emplace_back(), f & kUrlBase64); !s) return s;
    }
    return {};
  }
};

// The compact holders are written and read as the standard types they
// stand for.
template <class T>
struct Codec<OptionalBox<T>> : OptionalCodec<OptionalBox<T>, T> {};

template <class T>
struct Codec<Boxed<T>> {
  static void Write(Writer& w, const Boxed<T>& v, unsigned f) { Codec<T>::Write(w, v.get(), f); }
  static bool IsEmpty(const Boxed<T>& v) { return Codec<T>::IsEmpty(v.get()); }
  static bool Scan(Reader& r, Boxed<T>& out, unsigned f) {
    T inner{};
    if (!ScanOrEmpty(r, inner, f)) return false;
    if (Codec<T>::IsEmpty(inner)) {
      out.reset();
    } else {
      out = std::move(inner);
    }
    return true;
  }
  static Status Read(const Value& v, Boxed<T>& out, unsigned f) {
    T inner{};
    if (Status s = ReadOrEmpty(v, inner, f); !s) return s;
    // An empty value takes no storage.
    if (Codec<T>::IsEmpty(inner)) {
      out.reset();
    } else {
      out = std::move(inner);
    }
    return {};
  }
};

// The text form of map keys.
template <class K>
struct KeyText;

template <>
struct KeyText<std::string> {
  static const std::string& To(const std::string& k) { return k; }
  static Result<std::string> From(std::string_view s) { return std::string(s); }
};

template <Integer K>
struct KeyText<K> {
  static std::string To(K k) { return std::to_string(k); }
  static Result<K> From(std::string_view s) {
    K k{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), k);
    if (ec != std::errc() || end != s.data() + s.size()) return Fail(Error::New("json: bad integer map key"));
    return k;
  }
};

template <TextKey K>
struct KeyText<K> {
  static std::string To(const K& k) { return k.ToText(); }
  static Result<K> From(std::string_view s) { return K::FromText(s); }
};

namespace detail {

// Reads an object member by member: `member(name)` reads the value that
// follows the name and gives false to stop. True when the object was read
// whole.
template <class Member>
bool ScanMembers(Reader& r, Member&& member) {
  if (!r.Open('{')) return false;
  std::string_view name;
  for (bool first = true;; first = false) {
    const int next = r.NextMember(first, name);
    if (next < 0) return false;
    if (next == 0) return true;
    if (!member(name)) return false;
  }
}

// Reads an object into a std::map; the last of two equal keys wins.
template <class K, class V>
bool ScanMap(Reader& r, std::map<K, V>& out, unsigned f) {
  out.clear();
  if (r.TryNull()) return true;
  return ScanMembers(r, [&](std::string_view name) {
    Result<K> key = KeyText<K>::From(name);
    if (!key) return false;
    V x{};
    if (!ScanOrEmpty(r, x, f & kUrlBase64)) return false;
    // Maps are written in key order: a key usually goes at the end.
    out.insert_or_assign(out.end(), std::move(*key), std::move(x));
    return true;
  });
}

}  // namespace detail

template <class K, class V>
struct Codec<std::map<K, V>> {
  static void Write(Writer& w, const std::map<K, V>& m, unsigned f) {
    if (m.empty() && (f & kNullWhenEmpty)) {
      w.Null();
      return;
    }
    w.BeginObject();
    if constexpr (std::same_as<K, std::string>) {
      // std::string orders by bytes already.
      for (const auto& [k, v] : m) {
        w.Key(k);
        Codec<V>::Write(w, v, f & kUrlBase64);
      }
    } else {
      std::vector<std::pair<std::string, const V*>> items;
      items.reserve(m.size());
      for (const auto& [k, v] : m) items.emplace_back(KeyText<K>::To(k), &v);
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [k, v] : items) {
        w.Key(k);
        Codec<V>::Write(w, *v, f & kUrlBase64);
      }
    }
    w.EndObject();
  }
  static bool IsEmpty(const std::map<K, V>& m) { return m.empty(); }
  static bool Scan(Reader& r, std::map<K, V>& out, unsigned f) { return detail::ScanMap<K, V>(r, out, f); }
  static Status Read(const Value& v, std::map<K, V>& out, unsigned f) {
    out.clear();
    if (v.is_null()) return {};
    if (!v.is_object()) return Fail(detail::TypeError("object", v));
    for (const Member& m : v.as_object()) {
      Result<K> key = KeyText<K>::From(m.name);
      if (!key) return Fail(detail::InField(m.name, key.error()));
      V x{};
      if (Status s = ReadOrEmpty(m.value, x, f & kUrlBase64); !s) return Fail(detail::InField(m.name, s.error()));
      out.insert_or_assign(out.end(), std::move(*key), std::move(x));
    }
    return {};
  }
};

template <Record T>
struct Codec<T> {
  static void Write(Writer& w, const T& rec, unsigned) {
    w.BeginObject();
    std::apply([&](const auto&... field) { (writeField(w, rec, field), ...); }, kFields);
    w.EndObject();
  }
  // Records are never "empty": an optional record is left out when absent.
  static bool IsEmpty(const T&) { return false; }
  static bool Scan(Reader& r, T& out, unsigned) {
    if (r.TryNull()) return true;
    return detail::ScanMembers(r, [&](std::string_view name) {
      const size_t i = kNames.Find(name);
      return i == detail::FieldNames<kFieldCount>::kNone ? r.Skip() : kScanField[i](r, out);
    });
  }
  static Status Read(const Value& v, T& out, unsigned) {
    if (v.is_null()) return {};
    if (!v.is_object()) return Fail(detail::TypeError("object", v));
    constexpr auto fields = T::JsonFields();
    for (const Member& m : v.as_object()) {
      Status s = readMember(fields, m, out);
      if (!s) return s;
    }
    return {};
  }

 private:
  static constexpr auto kFields = T::JsonFields();
  static constexpr size_t kFieldCount = std::tuple_size_v<decltype(kFields)>;
  static constexpr detail::FieldNames<kFieldCount> kNames{kFields};

  // Reads the member into field I. A record field starts afresh, so a
  // later member of the same name replaces it whole; every other kind of
  // value is replaced whole by its reading.
  template <size_t I>
  static bool scanField(Reader& r, T& out) {
    constexpr auto& field = std::get<I>(kFields);
    using M = typename std::remove_cvref_t<decltype(field)>::ValueType;
    if constexpr (std::remove_cvref_t<decltype(field)>::kInHolder) {
      M value{};
      if (!ScanOrEmpty(r, value, field.flags)) return false;
      store(field, out, std::move(value));
      return true;
    } else {
      M& dst = field.access.Edit(out);
      if constexpr (Record<M>) dst = M{};
      return ScanOrEmpty(r, dst, field.flags);
    }
  }
  template <size_t... I>
  static constexpr auto scanners(std::index_sequence<I...>) {
    return std::array<bool (*)(Reader&, T&), kFieldCount>{&scanField<I>...};
  }
  static constexpr auto kScanField = scanners(std::make_index_sequence<kFieldCount>());

  template <class M, class A>
  static void writeField(Writer& w, const T& rec, const Field<T, M, A>& field) {
    const M& value = field.access.Get(rec);
    if ((field.flags & kOmitEmpty) && Codec<M>::IsEmpty(value)) return;
    if (field.made_key_size != 0) {
      w.MadeKey(field.MadeKey());
    } else {
      w.Key(field.name);
    }
    Codec<M>::Write(w, value, field.flags);
  }

  // Reads one member into the field it names: an exact name first, else the
  // first field whose name differs only in case. The field is reset first,
  // so a later member of the same name replaces it whole.
  template <class Fields>
  static Status readMember(const Fields& fields, const Member& m, T& out) {
    constexpr size_t kNone = SIZE_MAX;
    size_t chosen = kNone;
    detail::ForEachField(fields, [&](const auto& field, size_t i) {
      if (chosen == kNone && field.name == m.name) chosen = i;
    });
    if (chosen == kNone) {
      // Names usually match exactly; folding case is the rare second try.
      detail::ForEachField(fields, [&](const auto& field, size_t i) {
        if (chosen == kNone && detail::SameName(field.name, m.name)) chosen = i;
      });
      if (chosen == kNone) return {};
    }
    Status result;
    detail::ForEachField(fields, [&](const auto& field, size_t i) {
      if (i == chosen) result = readField(field, m.value, out);
    });
    return result;
  }

  template <class M, class A>
  static Status readField(const Field<T, M, A>& field, const Value& v, T& out) {
    M value{};
    if (Status s = ReadOrEmpty(v, value, field.flags); !s) return Fail(detail::InField(field.name, s.error()));
    store(field, out, std::move(value));
    return {};
  }

  // Sets a field read whole. An empty value read into a field kept in a
  // holder stores no holder for it.
  template <class M, class A>
  static void store(const Field<T, M, A>& field, T& out, M&& value) {
    if constexpr (Field<T, M, A>::kInHolder) {
      if (Codec<M>::IsEmpty(value) && Codec<M>::IsEmpty(field.access.Get(out))) return;
    }
    field.access.Edit(out) = std::move(value);
  }
};

template <class T>
bool ScanOrEmpty(Reader& r, T& out, unsigned flags) {
  if constexpr (detail::Scannable<T>) {
    if (r.TryNull()) {
      out = T{};
      return true;
    }
    return Codec<T>::Scan(r, out, flags);
  } else {
    Value v;
    if (!r.Tree(v)) return false;
    T value{};
    if (!ReadOrEmpty(v, value, flags)) return false;
    out = std::move(value);
    return true;
  }
}

// The compact JSON text of a value.
template <class T>
std::string Encode(const T& v) {
  // Texts of one type tend to keep their size (a chat is written again
  // after every message), so the buffer starts at the last size seen on
  // this thread instead of growing from nothing.
  static thread_local size_t last_size = 0;
  Writer w(last_size + last_size / 8);
  Codec<T>::Write(w, v, 0);
  std::string text = w.Take();
  last_size = text.size();
  return text;
}

// Reads a value from an already parsed document.
template <class T>
Status ReadValue(const Value& v, T& out) {
  return ReadOrEmpty(v, out, 0);
}

// Reads `text` straight into `out`, which must be as freshly made; true
// when it was read whole. False says nothing of why, and leaves `out` partly
// read: Decode is the reading for callers, this its first pass.
template <class T>
bool ReadDirect(std::string_view text, T& out) {
  Reader r(text);
  r.SkipBom();
  return ScanOrEmpty(r, out, 0) && r.Finish();
}

// Parses and reads a value; `null` gives the empty value.
template <class T>
Result<T> Decode(std::string_view text) {
  {
    T out{};
    if (ReadDirect(text, out)) return out;
  }
  // The direct reading stopped: the tree says why.
  Result<Value> doc = Parse(text);
  if (!doc) return Fail(doc.error());
  T out{};
  if (Status s = ReadValue(*doc, out); !s) return Fail(s.error());
  return out;
}

}  // namespace zelvo::json

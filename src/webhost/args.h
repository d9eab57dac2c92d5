// Reading a page method's arguments into a record with the program's JSON
// codec (member names without regard to case, the last of two equal names
// wins, unknown members ignored).
#pragma once

#include <string>
#include <tuple>

#include "base/json.h"
#include "webhost/errors.h"

namespace zelvo::webhost {

// Lenient: every member that reads is taken, one of the wrong type is left
// at its zero value; arguments that are empty or no object give the zero
// record.
template <class T>
T args(const json::RawJson& a) {
  if (Result<T> whole = json::Decode<T>(a.text)) return std::move(*whole);
  Result<json::Value> doc = json::Parse(a.text);
  if (!doc || !doc->is_object()) return T{};
  json::Writer w;
  w.BeginObject();
  for (const json::Member& m : doc->as_object()) {
    json::Writer one;
    one.BeginObject();
    one.Key(m.name);
    one.Raw(json::Serialize(m.value));
    one.EndObject();
    if (!json::Decode<T>(one.Take())) continue;
    w.Key(m.name);
    w.Raw(json::Serialize(m.value));
  }
  w.EndObject();
  Result<T> kept = json::Decode<T>(w.Take());
  return kept ? std::move(*kept) : T{};
}

// Strict: ErrBadArgs when the arguments do not read as the record.
// Required members are optional values the caller checks.
template <class T>
Result<T> need(const json::RawJson& a) {
  Result<T> out = json::Decode<T>(a.text);
  if (!out) return Fail(ErrBadArgs());
  return out;
}

// The arguments of the methods that take only a chat: {cid}.
struct CidArg {
  std::string cid;
  static constexpr auto JsonFields() { return std::tuple{json::F("cid", &CidArg::cid)}; }
};

}  // namespace zelvo::webhost

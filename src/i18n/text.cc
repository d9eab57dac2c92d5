/*
 * Makes copies of texts with one nested text added, and carries texts to and from JSON. Both
 * directions count depth from 0 at the outermost text but treat excess differently: writeText
 * silently leaves out what lies too deep, while readText and readNested, which call each other,
 * fail the whole read. The two Codec entry points only start the recursion at depth 0.
 */
#include "i18n/text.h"

namespace zelvo::i18n {

Text Text::Sub(std::string name, Text t) const {
  Text out = *this;
  out.s.insert_or_assign(std::move(name), std::move(t));
  return out;
}

}  // namespace zelvo::i18n

namespace zelvo::json {
namespace {

using i18n::kMaxTextDepth;
using i18n::Text;

void writeText(Writer& w, const Text& t, int depth) {
  w.BeginObject();
  w.Key("k");
  w.String(t.k);
  if (!t.p.empty()) {
    w.Key("p");
    Codec<std::map<std::string, std::string>>::Write(w, t.p, 0);
  }
  // A text at depth 16 still gets its key and parameters but loses its nested texts, so the output
  // stays within the depth readNested accepts.
  if (!t.s.empty() && depth < kMaxTextDepth) {
    w.Key("s");
    w.BeginObject();
    for (const auto& [name, sub] : t.s) {
      w.Key(name);
      writeText(w, sub, depth + 1);
    }
    w.EndObject();
  }
  w.EndObject();
}

Status readNested(const Value& v, std::map<std::string, Text>& out, int depth);

// Reads one text that stands `depth` levels below the outermost one.
Status readText(const Value& v, Text& out, int depth) {
  out = Text{};
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(detail::TypeError("object", v));
  for (const Member& m : v.as_object()) {
    Status s;
    if (detail::SameName(m.name, "k")) {
      // A repeated member overrides the earlier one, and a later null leaves the key empty.
      out.k.clear();
      if (!m.value.is_null()) s = Codec<std::string>::Read(m.value, out.k, 0);
    } else if (detail::SameName(m.name, "p")) {
      s = Codec<std::map<std::string, std::string>>::Read(m.value, out.p, 0);
    } else if (detail::SameName(m.name, "s")) {
      s = readNested(m.value, out.s, depth + 1);
    } else {
      continue;
    }
    if (!s) return Fail(detail::InField(m.name, s.error()));
  }
  return {};
}

// Reads the nested texts of a text; they stand `depth` levels below the
// outermost one.
Status readNested(const Value& v, std::map<std::string, Text>& out, int depth) {
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(detail::TypeError("object", v));
  // The outermost text passes depth 1, so 16 levels are read and the 17th is refused before
  // readText recurses into it; an empty object there still passes.
  if (depth > kMaxTextDepth && !v.as_object().empty()) {
    return Fail(Error::New("json: text nested deeper than " + std::to_string(kMaxTextDepth) + " levels"));
  }
  for (const Member& m : v.as_object()) {
    Text t;
    if (Status s = readText(m.value, t, depth); !s) return Fail(detail::InField(m.name, s.error()));
    out.insert_or_assign(m.name, std::move(t));
  }
  return {};
}

}  // namespace

void Codec<Text>::Write(Writer& w, const Text& t, unsigned) { writeText(w, t, 0); }

Status Codec<Text>::Read(const Value& v, Text& out, unsigned) { return readText(v, out, 0); }

}  // namespace zelvo::json

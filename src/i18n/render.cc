#include "i18n/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "i18n/langs.h"
#include "i18n/plural.h"

namespace zelvo::i18n {
namespace {

// The parameter n as a whole base-10 number that fits int64: an optional
// sign, then digits and nothing else ("007" and "+1" count, "2.5" and
// " 1" do not).
std::optional<int64_t> parseN(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// The value of the member `name` of a plural entry; the last one counts when
// the name repeats, as for any JSON object read into a map.
const std::string* member(const json::Value::Object& entry, std::string_view name) {
  const std::string* found = nullptr;
  for (const json::Member& m : entry) {
    if (m.name == name) found = &m.value.as_string();
  }
  return found;
}

// The template of text's key in the table of `lang`, or nothing when the
// table has no usable entry for it.
const std::string* templateIn(const Table& table, std::string_view lang, const Text& text) {
  auto it = table.find(text.k);
  if (it == table.end()) return nullptr;
  const json::Value& entry = it->second;
  if (entry.is_string()) return &entry.as_string();
  if (!entry.is_object() || entry.as_object().empty()) return nullptr;
  const json::Value::Object& forms = entry.as_object();
  for (const json::Member& m : forms) {
    if (!m.value.is_string()) return nullptr;
  }
  std::string_view form = "other";
  if (auto n = text.p.find("n"); n != text.p.end()) {
    if (std::optional<int64_t> v = parseN(n->second)) form = PluralForm(lang, *v);
  }
  if (const std::string* t = member(forms, form)) return t;
  if (const std::string* t = member(forms, "other")) return t;
  const json::Member* first = &forms.front();
  for (const json::Member& m : forms) {
    if (m.name < first->name) first = &m;
  }
  return member(forms, first->name);
}

std::string render(Tables& tables, std::string_view lang, const Text& text, int depth);

// One pass over the template: each "{name}" whose name is a parameter or a
// nested text is replaced, anything else is copied as it stands.
void fill(std::string& out, std::string_view tmpl, Tables& tables, std::string_view lang, const Text& text,
          int depth) {
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find('{', i);
    size_t close = open == std::string_view::npos ? open : tmpl.find('}', open + 1);
    if (close == std::string_view::npos) break;  // the rest holds no placeholder
    out.append(tmpl.substr(i, open - i));
    std::string name(tmpl.substr(open + 1, close - open - 1));
    if (auto p = text.p.find(name); p != text.p.end()) {
      out += p->second;
      i = close + 1;
    } else if (auto s = text.s.find(name); s != text.s.end() && depth < kMaxTextDepth) {
      out += render(tables, lang, s->second, depth + 1);
      i = close + 1;
    } else {
      // Not a placeholder of this text: keep the brace and look again from
      // the next byte, so "{x{n}" still fills {n}.
      out += '{';
      i = open + 1;
    }
  }
  if (i < tmpl.size()) out.append(tmpl.substr(i));
}

std::string render(Tables& tables, std::string_view lang, const Text& text, int depth) {
  const std::string_view first = IsLang(lang) ? lang : std::string_view("en");
  const std::array<std::string_view, 2> order = {first, "ru"};
  const size_t tries = first == "ru" ? 1 : 2;
  for (size_t i = 0; i < tries; ++i) {
    const Table* table = tables.Find(order[i]);
    if (table == nullptr) continue;
    if (const std::string* tmpl = templateIn(*table, order[i], text)) {
      std::string out;
      fill(out, *tmpl, tables, lang, text, depth);
      return out;
    }
  }
  return text.k;
}

}  // namespace

std::string Render(Tables& tables, std::string_view lang, const Text& text) {
  return render(tables, lang, text, 0);
}

std::string Render(std::string_view lang, const Text& text) { return Render(DefaultTables(), lang, text); }

bool Has(Tables& tables, std::string_view key) {
  const Table* ru = tables.Find("ru");
  return ru != nullptr && ru->contains(key);
}

bool Has(std::string_view key) { return Has(DefaultTables(), key); }

bool HasLang(Tables& tables, std::string_view code) { return IsLang(code) && tables.Find(code) != nullptr; }

bool HasLang(std::string_view code) { return HasLang(DefaultTables(), code); }

}  // namespace zelvo::i18n

#include "i18n/plural.h"

namespace zelvo::i18n {
namespace {

bool in(uint64_t v, uint64_t lo, uint64_t hi) { return v >= lo && v <= hi; }

// The one/few/other pattern of the East and South Slavic languages, with
// `rest` for everything that is neither.
std::string_view slavic(uint64_t i10, uint64_t i100, std::string_view rest) {
  if (i10 == 1 && i100 != 11) return "one";
  if (in(i10, 2, 4) && !in(i100, 12, 14)) return "few";
  return rest;
}

}  // namespace

std::string_view PluralForm(std::string_view lang, int64_t n) {
  // Negate in unsigned arithmetic: -INT64_MIN does not fit an int64_t.
  const uint64_t i = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint64_t i10 = i % 10, i100 = i % 100;

  if (lang == "be" || lang == "ru" || lang == "uk") return slavic(i10, i100, "many");
  if (lang == "bs" || lang == "hr" || lang == "sr") return slavic(i10, i100, "other");
  if (lang == "pl") {
    if (i == 1) return "one";
    if (in(i10, 2, 4) && !in(i100, 12, 14)) return "few";
    return "many";
  }
  if (lang == "cs" || lang == "sk") {
    if (i == 1) return "one";
    if (in(i, 2, 4)) return "few";
    return "other";
  }
  if (lang == "ca" || lang == "es" || lang == "it") {
    if (i == 1) return "one";
    if (i != 0 && i % 1000000 == 0) return "many";
    return "other";
  }
  if (lang == "fr" || lang == "pt") {
    if (i == 0 || i == 1) return "one";
    if (i % 1000000 == 0) return "many";
    return "other";
  }
  if (lang == "ga") {
    if (i == 1) return "one";
    if (i == 2) return "two";
    if (in(i, 3, 6)) return "few";
    if (in(i, 7, 10)) return "many";
    return "other";
  }
  if (lang == "is" || lang == "mk") return i10 == 1 && i100 != 11 ? "one" : "other";
  if (lang == "lt") {
    if (in(i100, 11, 19)) return "other";
    if (i10 == 1) return "one";
    if (in(i10, 2, 9)) return "few";
    return "other";
  }
  if (lang == "lv") {
    if (i10 == 0 || in(i100, 11, 19)) return "zero";
    if (i10 == 1) return "one";
    return "other";
  }
  if (lang == "mt") {
    if (i == 1) return "one";
    if (i == 2) return "two";
    if (i == 0 || in(i100, 3, 10)) return "few";
    if (in(i100, 11, 19)) return "many";
    return "other";
  }
  if (lang == "ro") {
    if (i == 1) return "one";
    if (i == 0 || in(i100, 1, 19)) return "few";
    return "other";
  }
  if (lang == "sl") {
    if (i100 == 1) return "one";
    if (i100 == 2) return "two";
    if (in(i100, 3, 4)) return "few";
    return "other";
  }
  // bg, da, de, el, en, et, fi, hu, lb, nb, nl, sq, sv, tr and any other code.
  return i == 1 ? "one" : "other";
}

}  // namespace zelvo::i18n

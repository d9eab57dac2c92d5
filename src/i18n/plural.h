// Plural categories of whole numbers by the CLDR cardinal rules of the 36
// interface languages. Pure; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelvo::i18n {

// The category of `n` in `lang`: "zero", "one", "two", "few", "many" or
// "other". A negative n counts as its magnitude (the most negative value
// included). A code outside the 36 gets the rule "one" for 1, else "other".
// PluralForm("ru", -21) is "one"; PluralForm("lv", 0) is "zero".
std::string_view PluralForm(std::string_view lang, int64_t n);

}  // namespace zelvo::i18n

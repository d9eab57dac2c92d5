// Wording a Text in one of the 36 interface languages: the template of its
// key from the language's table, else from the Russian one; the plural form
// chosen by the parameter "n"; placeholders filled from the parameters and
// the nested texts. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "i18n/tables.h"
#include "i18n/text.h"

namespace zelvo::i18n {

// The words of `text` in `lang`. Never fails: the tables tried are `lang`'s
// (or "en"'s for a code outside the 36) and then "ru"'s, and a key that none
// of them holds renders as the key itself. Each "{name}" is replaced by the
// parameter `name`, else by the nested text `name` worded in `lang`, else
// left as written; inserted words are not scanned again. Nested texts deeper
// than kMaxTextDepth are not filled in.
std::string Render(std::string_view lang, const Text& text);
std::string Render(Tables& tables, std::string_view lang, const Text& text);

// True when the Russian table holds `key`.
bool Has(std::string_view key);
bool Has(Tables& tables, std::string_view key);

// True when `code` is one of the 36 and its table loaded.
bool HasLang(std::string_view code);
bool HasLang(Tables& tables, std::string_view code);

}  // namespace zelvo::i18n

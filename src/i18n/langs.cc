/*
 * Lists and checks the interface language codes and picks one from the system's locales, falling
 * back to English.
 */
#include "i18n/langs.h"

#include <algorithm>

namespace zelvo::i18n {

std::vector<std::string> Langs() { return {kLangCodes.begin(), kLangCodes.end()}; }

bool IsLang(std::string_view code) {
  return std::binary_search(kLangCodes.begin(), kLangCodes.end(), code);
}

std::string Pick(std::span<const std::string> locales) {
  for (const std::string& locale : locales) {
    // Without a separator the whole locale is kept; "PT_br" is cut to "PT" and lowered to "pt".
    std::string code = locale.substr(0, locale.find_first_of("-_"));
    for (char& c : code) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (code == "no" || code == "nn") code = "nb";
    if (IsLang(code)) return code;
  }
  return "en";
}

}  // namespace zelvo::i18n

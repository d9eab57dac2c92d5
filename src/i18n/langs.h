// The 36 interface languages and the choice of one from the operating
// system's preferred locales. Pure functions; safe to call from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::i18n {

// The interface languages in code order; "ru" is the base language.
inline constexpr std::array<std::string_view, 36> kLangCodes = {
    "be", "bg", "bs", "ca", "cs", "da", "de", "el", "en", "es", "et", "fi",
    "fr", "ga", "hr", "hu", "is", "it", "lb", "lt", "lv", "mk", "mt", "nb",
    "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk"};
static_assert(std::is_sorted(kLangCodes.begin(), kLangCodes.end()), "IsLang searches the codes by halves");

// A fresh list of the 36 codes in code order ("be" first, "uk" last).
std::vector<std::string> Langs();

// True when `code` is exactly one of the 36 codes.
bool IsLang(std::string_view code);

// The first of `locales` (most preferred first) that names one of the 36
// languages, compared in lower case up to the first "-" or "_", with "no" and
// "nn" taken as "nb"; "en" when none does. Pick({"pt-BR"}) is "pt".
std::string Pick(std::span<const std::string> locales);

}  // namespace zelvo::i18n

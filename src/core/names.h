// The characters user texts must not hold, and the rules that clean and
// check the names of contacts, groups, members and devices. Characters are
// Unicode code points; white space is Unicode's White_Space property (ICU).
// Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::core {

// The longest name, in code points.
inline constexpr size_t kMaxNameChars = 64;

// True for a character that names, poll texts, reactions and folder names
// must not contain: Latin-1 controls (U+0000..U+001F, U+007F..U+009F),
// bidirectional controls, and a fixed list of invisible characters (U+00AD,
// U+034F, U+115F, U+1160, U+17B4, U+17B5, U+180E, U+200B, U+2060..U+2064,
// U+2800, U+3164, U+FEFF, U+FFA0). The joiners U+200C and U+200D pass.
bool InvisibleDenied(char32_t c);

// True for a character with Unicode's White_Space property.
bool IsUnicodeSpace(char32_t c);

// `s` without white space at either end. Invalid bytes count as not white.
std::string_view TrimSpace(std::string_view s);

// The number of code points of valid UTF-8 `s`.
size_t CharCount(std::string_view s);

// `name` without leading and trailing white space, cut to its first 64 code
// points and then trimmed again, so a cut never leaves a trailing blank.
// Invalid UTF-8 becomes U+FFFD.
std::string trimName(std::string_view name);

// A name from outside made clean: invalid UTF-8 becomes U+FFFD, every
// InvisibleDenied character is dropped, then trimName. Always passes nameOK.
std::string cleanName(std::string_view name);

// True when `name` is valid UTF-8 without control characters, without white
// space at either end and of at most 64 code points. Invisible and
// bidirectional characters pass (cleanName would drop them). Empty passes.
bool nameOK(std::string_view name);

}  // namespace zelvo::core

// The text helpers of previews and search: clipping a text to a preview
// line, folding it so a search ignores letter case and the dots over "ё",
// finding a query in folded text, and cutting a snippet around a match.
// A character is one Unicode code point; invalid UTF-8 reads as U+FFFD.
// Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::engine {

// The ellipsis a clipped text or a cut snippet is marked with (U+2026).
inline constexpr std::string_view kEllipsis = "\u2026";

// True for the zero-width and direction marks that previews leave out:
// U+200B..U+200F, U+202A..U+202E, U+2066..U+2069 and U+FEFF.
bool dropFormat(char32_t c);

// `text` without the marks of dropFormat, its runs of white space (Unicode's
// White_Space) turned into single spaces and the ends trimmed; more than `n`
// characters become the first `n` followed by kEllipsis.
std::string clip(std::string_view text, size_t n);

// Every character lower-cased by the simple Unicode mapping, then "ё"
// (U+0451) turned into "е" (U+0435). One character in, one out, so a
// position in the result is the same position in `text`.
std::u32string foldRunes(std::string_view text);
// The same into `out` (cleared first), for callers that reuse a buffer.
void foldRunesInto(std::string_view text, std::u32string& out);

// The characters of `text`, unchanged.
std::u32string runesOf(std::string_view text);

// The first position where `query` occurs whole in `chars`; -1 when it
// does not. An empty query is found at 0.
int64_t runeIndex(std::u32string_view chars, std::u32string_view query);

// At least 80 characters of `chars` around the match of `n` characters at
// `p`, the match centred where the text allows; line feeds become spaces,
// and kEllipsis marks a cut at either end.
std::string snippet(std::u32string_view chars, size_t p, size_t n);

// `s` as UTF-8.
std::string Utf8Of(std::u32string_view s);

}  // namespace zelvo::engine

/*
 * Works only on its arguments: it reduces the stored lock settings to a summary without hashes or
 * salts, cleans a draft to valid UTF-8 within the byte limit, and removes chat entries that say
 * nothing.
 */
#include "engine/life/prefs.h"

#include "base/utf8.h"

namespace zelvo::engine {
namespace {

// White space in the Unicode sense: the ASCII controls and the space
// separators.
bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

LockInfo LockSummary(const std::optional<LockCfg>& lock) {
  if (!lock || lock->Hash.empty()) return {};
  // Biometric unlock counts only while the lock is on: a stored Bio of true with On false reads as
  // false.
  return LockInfo{.PIN = true, .On = lock->On, .Bio = lock->On && lock->Bio, .After = lock->After,
                  .Duress = !lock->DHash.empty()};
}

std::string CleanDraft(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  bool blank = true;
  for (std::string_view rest = text; !rest.empty();) {
    Utf8Rune r = DecodeUtf8(rest);
    if (r.valid) {
      valid.append(rest.substr(0, r.size));
      if (!IsSpace(r.code_point)) blank = false;
    }
    // Runs for an invalid sequence too, so its bytes are skipped and the loop moves on.
    rest.remove_prefix(r.size);
  }
  if (blank) return {};
  // The longest prefix of whole characters that fits.
  size_t cut = 0;
  // Each step lands on a character boundary: with three-byte characters only, cut stops at 15,999,
  // since 16,002 would pass the limit.
  while (cut < valid.size()) {
    size_t next = cut + static_cast<size_t>(DecodeUtf8(std::string_view(valid).substr(cut)).size);
    if (next > kMaxDraftBytes) break;
    cut = next;
  }
  valid.resize(cut);
  return valid;
}

void DropZeroEntries(std::map<std::string, ChatPrefs>& chats) {
  std::erase_if(chats, [](const auto& entry) { return entry.second.IsZero(); });
}

}  // namespace zelvo::engine

/*
 * Answers each table question by comparing the given text with string literals and keeps no state;
 * an unknown name gives false, an empty view or, in MaxDur, the longer limit.
 */
#include "core/tables.h"

#include <algorithm>
#include <initializer_list>

namespace zelvo::core {
namespace {

bool in(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

bool AnswerKind(std::string_view kind) { return in(kind, {"text", "photo", "poll", "voice", "round"}); }
// The AnswerKind set without "poll": a poll can be answered but not forwarded.
bool ForwardKind(std::string_view kind) { return in(kind, {"text", "photo", "voice", "round"}); }
bool RefKind(std::string_view kind) { return in(kind, {"react", "edit", "vote", "pclose"}); }
bool SessionOnlyKind(std::string_view kind) { return in(kind, {"hello", "reset", "sigkey", "pqinit"}); }
bool OwnDeviceKind(std::string_view kind) { return in(kind, {"sync", "devices", "box"}); }
bool PrimaryAcceptsOnlyOp(std::string_view op) { return in(op, {"alive", "bye", "trust"}); }

// Matches the whole string, so "audio/webm;codecs=opus" gives an empty view; MaxDur would still
// answer 900,000 for that, so test for empty first.
std::string_view MediaKindOf(std::string_view mime) {
  if (mime == "audio/webm" || mime == "audio/mp4") return "voice";
  if (mime == "video/webm" || mime == "video/mp4") return "round";
  return {};
}

int64_t MaxDur(std::string_view kind) { return kind == "round" ? 60'000 : 900'000; }

}  // namespace zelvo::core

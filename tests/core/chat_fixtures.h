// Lines and authors for the chat tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/encoding.h"
#include "core/groups/chat.h"

namespace zelvo::core::testing {

inline constexpr int64_t kT0 = 1'700'000'000'000;

// The n-th message ID: 32 hex digits.
inline std::string MsgID(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

inline const Author kMe{.Mine = true};
inline const Author kPeer{};  // the contact of a one-to-one chat
inline Author GroupAuthor(std::string from) { return Author{.From = std::move(from)}; }

// A text line, by this account when `mine`, else by `from` ("" one-to-one).
inline Msg Line(int n, bool mine, std::string text = "hello", std::string from = "") {
  Msg m;
  m.ID = MsgID(n);
  m.Mine = mine;
  m.At = kT0 + n * 1000;
  m.Text = std::move(text);
  m.From = std::move(from);
  return m;
}

inline std::vector<std::string> IDsOf(const std::vector<Msg>& msgs) {
  std::vector<std::string> ids;
  for (const Msg& m : msgs) ids.push_back(m.ID);
  return ids;
}

inline PhotoRef Pic(bool once = false) {
  return PhotoRef{Base64Url(Bytes(16, 1)), Bytes(32, 2), Bytes(32, 3), 262144, 640, 480, once};
}

inline MediaRef Voice(bool once = false) {
  return MediaRef{Base64Url(Bytes(16, 1)), Bytes(32, 2), Bytes(32, 3), 262144, 5000, "audio/webm", {}, once};
}

inline core::Poll ThreeWay(bool multi) { return core::Poll{"Where?", {"here", "there", "nowhere"}, multi}; }

}  // namespace zelvo::core::testing

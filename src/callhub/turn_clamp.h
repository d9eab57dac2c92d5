// TURN credentials as the call pages get them. A relay that hands out odd
// credentials should not steer a page: only TURN addresses, a few of them,
// and a lifetime within a day.
#pragma once

#include <utility>
#include <vector>

#include "store/relay_client.h"

namespace zelvo::callhub {

inline constexpr size_t kMaxTurnURLs = 8;
inline constexpr int64_t kMaxTurnTTL = 86'400;

inline store::TurnCreds ClampTurn(store::TurnCreds t) {
  std::vector<std::string> urls;
  for (std::string& u : t.URLs) {
    if (urls.size() == kMaxTurnURLs) break;
    if (u.starts_with("turn:") || u.starts_with("turns:")) urls.push_back(std::move(u));
  }
  t.URLs = std::move(urls);
  if (t.TTL < 0 || t.TTL > kMaxTurnTTL) t.TTL = kMaxTurnTTL;
  return t;
}

}  // namespace zelvo::callhub

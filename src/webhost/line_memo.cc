#include "webhost/line_memo.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "base/json.h"

namespace zelvo::webhost {
namespace {

// Tokens are unique in the process, not per memo: a page that outlives an
// engine run still holds a token of the old run's memo, which must never
// name lines of the new one.
std::atomic<int64_t> nextToken{1};

void appendArray(std::string& out, const std::vector<SentLine>& lines, const std::vector<size_t>* only) {
  out += '[';
  bool first = true;
  auto one = [&](const SentLine& l) {
    if (!first) out += ',';
    first = false;
    out += l.json;
  };
  if (only) {
    for (size_t i : *only) one(lines[i]);
  } else {
    for (const SentLine& l : lines) one(l);
  }
  out += ']';
}

}  // namespace

LineDiff diffLines(const std::vector<SentLine>& before, const std::vector<SentLine>& after) {
  LineDiff d;
  std::unordered_map<std::string_view, size_t> at;
  at.reserve(before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (!at.emplace(before[i].id, i).second) return LineDiff{.whole = true};
  }
  std::vector<bool> kept(before.size(), false);
  size_t next = 0;  // a kept line must come after the one kept before it
  for (size_t i = 0; i < after.size(); ++i) {
    auto it = at.find(after[i].id);
    if (it == at.end()) {
      d.add.push_back(i);
      continue;
    }
    // Kept lines out of order, one kept twice, or a kept line after a new
    // one: the page cannot place them by itself.
    if (!d.add.empty() || it->second < next) return LineDiff{.whole = true};
    kept[it->second] = true;
    next = it->second + 1;
    if (before[it->second].json != after[i].json) d.upd.push_back(i);
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (!kept[i]) d.gone.push_back(before[i].id);
  }
  return d;
}

std::string linesArray(const std::vector<SentLine>& lines) {
  std::string out;
  size_t n = 2;
  for (const SentLine& l : lines) n += l.json.size() + 1;
  out.reserve(n);
  appendArray(out, lines, nullptr);
  return out;
}

std::string LineMemo::Reply(std::string_view chat, int64_t since, std::vector<SentLine> now) {
  std::lock_guard lock(mu_);
  const int64_t token = nextToken.fetch_add(1);
  auto held = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.chat == chat; });
  LineDiff d{.whole = true};
  if (held != kept_.end() && since != 0 && held->token == since) d = diffLines(held->lines, now);

  std::string out = R"({"token":)" + std::to_string(token);
  if (d.whole) {
    out += R"(,"all":)";
    out += linesArray(now);
  } else {
    out += R"(,"add":)";
    appendArray(out, now, &d.add);
    out += R"(,"upd":)";
    appendArray(out, now, &d.upd);
    out += R"(,"gone":)";
    out += json::Encode(d.gone);
  }
  out += '}';

  if (held != kept_.end()) kept_.erase(held);
  kept_.push_front(Kept{std::string(chat), token, std::move(now)});
  if (kept_.size() > kChats) kept_.pop_back();
  return out;
}

}  // namespace zelvo::webhost

// The chat lines a page was last sent, so that a page that holds them is
// sent only what changed since: "messages" with a `since` token answers
// {token, add, upd, gone} against the lines that token stands for, or
// {token, all} when it stands for nothing kept here (0, an old token, a
// token of another chat or of another memo: tokens are unique in the
// process) or when the change is not one the page can apply
// in place. Lines are kept as the page sees them (file IDs, keys and
// digests already taken out), for the two chats asked about last.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::webhost {

// One line as the page sees it: its ID and its JSON text.
struct SentLine {
  std::string id;
  std::string json;
  bool operator==(const SentLine&) const = default;
};

// What a page holding `before` needs to hold `after`: the lines gone, the
// lines changed in place and the lines added at the end. `whole` when
// `after` is not `before` with those applied (lines in another order, an
// older line after a new one, an ID twice): the page must take all of it.
struct LineDiff {
  bool whole = false;
  std::vector<std::string> gone;  // IDs, in `before`'s order
  std::vector<size_t> upd;        // positions in `after`
  std::vector<size_t> add;        // positions in `after`, all at its end
  bool operator==(const LineDiff&) const = default;
};
LineDiff diffLines(const std::vector<SentLine>& before, const std::vector<SentLine>& after);

class LineMemo {
 public:
  LineMemo() = default;
  LineMemo(const LineMemo&) = delete;
  LineMemo& operator=(const LineMemo&) = delete;

  // The reply's JSON text for the chat `chat`, whose lines are now `now`,
  // to a page holding the lines of token `since`; `now` is kept under the
  // reply's new token. Safe for concurrent use: of two calls at once, the
  // token kept last is the one that diffs next; the other gets all lines.
  std::string Reply(std::string_view chat, int64_t since, std::vector<SentLine> now);

 private:
  struct Kept {
    std::string chat;
    int64_t token = 0;
    std::vector<SentLine> lines;
  };
  static constexpr size_t kChats = 2;
  std::mutex mu_;
  std::deque<Kept> kept_;  // newest first
};

// The whole list as the reply of "messages" without `since`: the lines'
// JSON texts in order.
std::string linesArray(const std::vector<SentLine>& lines);

}  // namespace zelvo::webhost

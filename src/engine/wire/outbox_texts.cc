#include "engine/wire/outbox_texts.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/json.h"

namespace zelvo::engine {
namespace {

// Kept rows looked at past the expected one before the rest are indexed: a
// write usually follows the removal of a few sent rows.
constexpr size_t kLookAhead = 8;

// A record buffer is given back after a write that used less than this
// share of it (plus a little), so a long outbox that drained does not keep
// its megabytes.
constexpr size_t kShrinkFactor = 4;
constexpr size_t kSmallRecord = size_t{64} << 10;

}  // namespace

OutboxTexts::Shape OutboxTexts::ShapeOf(const Outgoing& r) {
  return Shape{.at = r.At,
               .until = r.Until,
               .dev = r.Dev.v,
               .host = r.Host.size(),
               .box = r.Box.size(),
               .env = r.Env.size(),
               .contact = r.Contact.size(),
               .chat = r.Chat.size(),
               .msg = r.Msg.size(),
               .hold = r.Hold,
               .part = r.Part,
               .park = r.Park};
}

std::string OutboxTexts::Encode(const Outgoing& r) {
  // Written as the first item of a list, whose opening bracket then
  // becomes the separator before the row.
  json::Writer w;
  w.BeginArray();
  json::Codec<Outgoing>::Write(w, r, 0);
  std::string text = w.Take();
  text[0] = ',';
  return text;
}

std::string_view OutboxTexts::text(const std::vector<Outgoing>& rows) {
  std::vector<Kept> next;
  next.reserve(rows.size());
  // Kept rows before `from` were used or passed over; the index, made only
  // when a row is not where the order puts it, maps the IDs of the rest.
  size_t from = 0;
  std::unordered_map<std::string_view, size_t> index;
  auto find = [&](const std::string& id) -> size_t {
    const size_t end = std::min(kept_.size(), from + kLookAhead);
    for (size_t i = from; i < end; ++i) {
      if (kept_[i].id == id) return i;
    }
    if (end == kept_.size()) return kept_.size();
    if (index.empty()) {
      for (size_t i = end; i < kept_.size(); ++i) index.emplace(kept_[i].id, i);
    }
    auto it = index.find(id);
    return it == index.end() || it->second < from ? kept_.size() : it->second;
  };
  size_t size = 2;
  for (const Outgoing& r : rows) {
    const Shape shape = ShapeOf(r);
    const size_t at = find(r.ID);
    if (at < kept_.size()) {
      from = at + 1;
      Kept& k = kept_[at];
      if (k.shape != shape) k.text = Encode(r);
      k.shape = shape;
      next.push_back(std::move(k));
    } else {
      next.push_back(Kept{r.ID, shape, Encode(r)});
    }
    size += next.back().text.size();
  }
  kept_ = std::move(next);

  if (record_.capacity() > kShrinkFactor * size + kSmallRecord) std::string().swap(record_);
  record_.clear();
  // With room for the outbox to grow, as json::Encode leaves: filled by
  // appending, so each byte is copied once and the buffer never moves.
  record_.reserve(size + size / 8);
  record_ += '[';
  for (size_t i = 0; i < kept_.size(); ++i) {
    const std::string& t = kept_[i].text;
    record_.append(t, i == 0 ? 1 : 0);
  }
  record_ += ']';
  return record_;
}

Status OutboxTexts::check(const std::vector<Outgoing>& rows, std::string_view joined) {
  const std::string whole = json::Encode(rows);
  if (whole == joined) return {};
  std::string who = "the list";
  for (size_t i = 0; i < rows.size() && i < kept_.size(); ++i) {
    if (Encode(rows[i]) != kept_[i].text) {
      who = "row " + rows[i].ID;
      break;
    }
  }
  kept_.clear();
  return Fail(Error::New("engine: outbox record joined from a stale text of " + who));
}

void OutboxTexts::clear() {
  kept_.clear();
  std::string().swap(record_);
}

}  // namespace zelvo::engine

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

constexpr std::string_view kOpen = "[";
constexpr std::string_view kClose = "]";
constexpr std::string_view kEmpty = "[]";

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

std::span<const ByteView> OutboxTexts::pieces(const std::vector<Outgoing>& rows) {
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
  }
  kept_ = std::move(next);

  // The first row's comma becomes the list's opening bracket.
  pieces_.clear();
  if (kept_.empty()) {
    pieces_.push_back(AsBytes(kEmpty));
    return pieces_;
  }
  pieces_.reserve(kept_.size() + 2);
  pieces_.push_back(AsBytes(kOpen));
  for (size_t i = 0; i < kept_.size(); ++i) {
    pieces_.push_back(AsBytes(std::string_view(kept_[i].text).substr(i == 0 ? 1 : 0)));
  }
  pieces_.push_back(AsBytes(kClose));
  return pieces_;
}

std::string OutboxTexts::Join(std::span<const ByteView> pieces) {
  std::string joined;
  for (ByteView piece : pieces) joined += AsText(piece);
  return joined;
}

Status OutboxTexts::check(const std::vector<Outgoing>& rows, std::span<const ByteView> pieces) {
  const std::string whole = json::Encode(rows);
  if (whole == Join(pieces)) return {};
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
  pieces_.clear();
}

}  // namespace zelvo::engine

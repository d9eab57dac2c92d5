#include "engine/life/contact_texts.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/account/secret_json.h"

namespace zelvo::engine {
namespace {

constexpr std::string_view kOpen = "[";
constexpr std::string_view kClose = "]";

// True when `pieces` joined in order are the bytes of `whole`.
bool SameBytes(ByteView whole, std::span<const ByteView> pieces) {
  for (ByteView piece : pieces) {
    if (piece.size() > whole.size() || !std::ranges::equal(piece, whole.first(piece.size()))) return false;
    whole = whole.subspan(piece.size());
  }
  return whole.empty();
}

}  // namespace

Secret AccountText::Joined() const {
  size_t size = 0;
  for (ByteView piece : pieces) size += piece.size();
  Secret out(size);
  uint8_t* at = out.data();
  for (ByteView piece : pieces) at = std::ranges::copy(piece, at).out;
  return out;
}

Secret ContactTexts::Encode(const std::shared_ptr<core::Contact>& c) {
  const Secret text = core::EncodeSecret(c);
  Secret out(text.size() + 1);
  out[0] = ',';
  std::ranges::copy(text.view(), out.begin() + 1);
  return out;
}

Result<AccountText> ContactTexts::full(core::Account& a) {
  kept_.clear();
  kept_.reserve(a.Contacts.size());
  for (const std::shared_ptr<core::Contact>& c : a.Contacts) kept_.push_back(Kept{c, c.get(), Encode(c)});
  return pieces(a);
}

Result<AccountText> ContactTexts::after(core::Account& a, const core::Contact& changed) {
  if (!matches(a)) return full(a);
  for (size_t i = 0; i < kept_.size(); ++i) {
    if (a.Contacts[i].get() == &changed) kept_[i].text = Encode(a.Contacts[i]);
  }
  return pieces(a);
}

Status ContactTexts::check(core::Account& a, const AccountText& text) {
  Result<Secret> whole = core::MarshalAccount(a);
  if (!whole) return Fail(whole.error());
  if (SameBytes(whole->view(), text.pieces)) return {};
  std::string who = "the account's other fields";
  for (size_t i = 0; i < a.Contacts.size() && i < kept_.size(); ++i) {
    if (!std::ranges::equal(core::EncodeSecret(a.Contacts[i]).view(), kept_[i].text.view().subspan(1))) {
      who = "contact " + (a.Contacts[i] ? a.Contacts[i]->ID : std::string("(null)"));
      break;
    }
  }
  kept_.clear();
  return Fail(Error::New("engine: account record joined from a stale text of " + who));
}

bool ContactTexts::matches(const core::Account& a) const {
  if (kept_.size() != a.Contacts.size()) return false;
  for (size_t i = 0; i < kept_.size(); ++i) {
    // Sharing its owner with a live pointer of the list, the weak pointer
    // still owns the very contact the text was encoded from: its address
    // cannot have been reused. Compared by owner, which touches no count:
    // locking each of a thousand contacts' counts costs more than the rest
    // of a write's bookkeeping.
    const std::shared_ptr<core::Contact>& c = a.Contacts[i];
    const Kept& k = kept_[i];
    if (!c || k.at != c.get() || k.of.owner_before(c) || c.owner_before(k.of)) return false;
  }
  return true;
}

Result<AccountText> ContactTexts::pieces(core::Account& a) const {
  // The account without its contacts, whose list then takes the place of
  // the first `"contacts":null`: no member before it can hold that text
  // (the codec escapes every quote inside a string, and none of the
  // members before the list has a member of that name).
  std::vector<std::shared_ptr<core::Contact>> list;
  list.swap(a.Contacts);
  Result<Secret> rest = core::MarshalAccount(a);
  list.swap(a.Contacts);
  if (!rest) return Fail(rest.error());
  AccountText out{.rest = std::move(*rest), .pieces = {}};
  const ByteView text = out.rest.view();
  if (kept_.empty()) {
    out.pieces.push_back(text);
    return out;
  }
  constexpr std::string_view kEmptyList = "\"contacts\":null";
  constexpr size_t kNull = 4;  // the value's length at the end of kEmptyList
  const auto found = std::ranges::search(text, AsBytes(kEmptyList));
  if (found.empty()) return Fail(Error::New("engine: account record without its contact list"));
  const size_t head = static_cast<size_t>(found.begin() - text.begin()) + kEmptyList.size() - kNull;
  // Each kept text starts with its comma; the first one's is left out, after
  // the list's opening bracket.
  out.pieces.reserve(kept_.size() + 4);
  out.pieces.push_back(text.first(head));
  out.pieces.push_back(AsBytes(kOpen));
  for (size_t i = 0; i < kept_.size(); ++i) out.pieces.push_back(kept_[i].text.view().subspan(i == 0 ? 1 : 0));
  out.pieces.push_back(AsBytes(kClose));
  out.pieces.push_back(text.subspan(head + kNull));
  return out;
}

}  // namespace zelvo::engine

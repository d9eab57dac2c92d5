#include "engine/life/contact_texts.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/account/secret_json.h"

namespace zelvo::engine {

Result<Secret> ContactTexts::full(core::Account& a) {
  kept_.clear();
  kept_.reserve(a.Contacts.size());
  for (const std::shared_ptr<core::Contact>& c : a.Contacts) kept_.push_back(Kept{c, core::EncodeSecret(c)});
  return join(a);
}

Result<Secret> ContactTexts::after(core::Account& a, const core::Contact& changed) {
  if (!matches(a)) return full(a);
  for (size_t i = 0; i < kept_.size(); ++i) {
    if (a.Contacts[i].get() == &changed) kept_[i].text = core::EncodeSecret(changed);
  }
  return join(a);
}

Status ContactTexts::check(core::Account& a, ByteView joined) {
  Result<Secret> whole = core::MarshalAccount(a);
  if (!whole) return Fail(whole.error());
  if (std::ranges::equal(whole->view(), joined)) return {};
  std::string who = "the account's other fields";
  for (size_t i = 0; i < a.Contacts.size() && i < kept_.size(); ++i) {
    if (!std::ranges::equal(core::EncodeSecret(a.Contacts[i]).view(), kept_[i].text.view())) {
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
    // A live object the weak pointer still owns is the very contact the
    // text was encoded from: its address cannot have been reused.
    if (!a.Contacts[i] || kept_[i].of.lock() != a.Contacts[i]) return false;
  }
  return true;
}

Result<Secret> ContactTexts::join(core::Account& a) const {
  // The account without its contacts, whose list then takes the place of
  // the first `"contacts":null`: no member before it can hold that text
  // (the codec escapes every quote inside a string, and none of the
  // members before the list has a member of that name).
  std::vector<std::shared_ptr<core::Contact>> list;
  list.swap(a.Contacts);
  Result<Secret> rest = core::MarshalAccount(a);
  list.swap(a.Contacts);
  if (!rest || kept_.empty()) return rest;
  constexpr std::string_view kEmptyList = "\"contacts\":null";
  constexpr size_t kNull = 4;  // the value's length at the end of kEmptyList
  const ByteView text = rest->view();
  const auto found = std::ranges::search(text, AsBytes(kEmptyList));
  if (found.empty()) return Fail(Error::New("engine: account record without its contact list"));
  const size_t head = static_cast<size_t>(found.begin() - text.begin()) + kEmptyList.size() - kNull;
  size_t size = text.size() - kNull + 2 + (kept_.size() - 1);
  for (const Kept& k : kept_) size += k.text.size();
  // With room for the record to grow, as json::Encode leaves: the record
  // grows a little with most writes, and the allocator maps a block larger
  // than any it has seen afresh, page by page, at every write. Filled by
  // appending, which copies each byte once instead of zeroing it first;
  // the room is reserved whole first, so no part of the text is ever left
  // behind in a block given back unwiped.
  Bytes room;
  room.reserve(size + size / 8);
  room.insert(room.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(head));
  room.push_back('[');
  for (size_t i = 0; i < kept_.size(); ++i) {
    if (i != 0) room.push_back(',');
    room.insert(room.end(), kept_[i].text.begin(), kept_[i].text.end());
  }
  room.push_back(']');
  room.insert(room.end(), text.begin() + static_cast<ptrdiff_t>(head + kNull), text.end());
  Secret out(std::move(room));
  return out;
}

}  // namespace zelvo::engine

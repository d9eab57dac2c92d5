// Rows whose target mailbox the relay reports gone, and deliveries that show
// a contact can be reached again.
#include <algorithm>
#include <mutex>

#include "engine/engine.h"

namespace zelvo::engine {

bool Engine::boxGone(const Outgoing& r) {
  enum class Outcome { kRetry, kDrop, kParked };
  Outcome outcome = Outcome::kRetry;
  std::string settled;  // chat whose message became sent
  {
    std::lock_guard lock(mu_);
    std::shared_ptr<core::Contact> c = acc_.ContactByID(r.Contact);
    bool drop = !c || r.Dev.v != 0;
    int64_t first = 0;
    if (c) {
      // A device row is dropped but still marks its device: reachability
      // counts every device that messages go to.
      if (Interim::curBox(*c, r.Dev) == r.Box) {
        first = Interim::markGone(*this, c->ID, r.Dev);
      } else {
        drop = true;  // the contact has moved to another mailbox since
      }
    }
    if (drop) {
      outcome = Outcome::kDrop;
    } else if (nowMs() - first >= kUnreachGraceMs) {
      outcome = Outcome::kParked;
      bool part = r.Part;
      auto row = std::find_if(out_.begin(), out_.end(), [&](const Outgoing& o) { return o.ID == r.ID; });
      if (row != out_.end()) {
        row->Park = true;
        part = row->Part;
      }
      (void)saveOutbox();
      Interim::reachChanged(*this, c->ID);
      const std::string chat_key = r.Chat.empty() ? r.Contact : r.Chat;
      if (!r.Msg.empty() && part && Interim::settle(*this, chat_key, r.Msg)) settled = chat_key;
    }
  }
  switch (outcome) {
    case Outcome::kRetry:
      return false;
    case Outcome::kDrop:
      done(false, r, true);
      return true;
    case Outcome::kParked:
      if (!settled.empty() && OnChange) OnChange(settled);
      return true;
  }
  return true;
}

void Engine::reached(const std::string& contact, core::DevID dev) {
  std::lock_guard lock(mu_);
  auto it = s_.Unreach.find(contact);
  if (it == s_.Unreach.end() || !it->second.contains(dev)) return;
  Interim::reachBack(*this, contact);
}

}  // namespace zelvo::engine

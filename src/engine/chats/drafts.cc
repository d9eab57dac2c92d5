// Drafts, kept on this device only, and the rule for the message a line or
// a draft may answer.
#include <mutex>

#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace zelvo::engine {

// Keeps a draft text and the message it answers in each chat's settings. SetDraft stores them only
// for a key draftable accepts: the notes, a known group's "g" plus its 32-character ID, or a
// contact that is not a group record. replyOK is asked both on saving and on reading, since the
// answered message may go in between.
Status ChatDesk::draftable(const std::string& chat) const {
  if (chat == kSelfChat) return {};
  if (chat.size() == 33 && chat[0] == 'g') {
    std::string_view id = std::string_view(chat).substr(1);
    for (const auto& g : e_.acc_.Groups) {
      if (g->ID == id) return {};
    }
    return Fail(ErrChatNone());
  }
  if (auto c = e_.acc_.ContactByID(chat); c && !c->Group) return {};
  return Fail(ErrChatNone());
}

bool ChatDesk::replyOK(const std::string& chat, std::string_view id) const {
  if (id.empty()) return true;
  auto it = e_.chats_.find(chat);
  if (it == e_.chats_.end()) return false;
  const core::Msg* m = it->second.Find(id);
  return m != nullptr && m->live();
}

Status Engine::SetDraft(std::string_view chat_key, std::string_view text, std::string_view re) {
  std::string draft = CleanDraft(text);
  std::string key(chat_key);
  std::lock_guard lock(mu_);
  if (Status s = chatDesk_->draftable(key); !s) return s;
  // An emptied draft loses its reply target too; an unanswerable target is dropped without an
  // error, and the text is still saved.
  std::string target = !draft.empty() && chatDesk_->replyOK(key, re) ? std::string(re) : std::string();
  ChatPrefs now = rec_.cp(key);
  // Saving the same draft again writes nothing.
  if (now.Draft == draft && now.DraftRe == target) return {};
  return rec_.setCP(key, [&](ChatPrefs& c) {
    c.Draft = std::move(draft);
    c.DraftRe = std::move(target);
  });
}

std::pair<std::string, std::string> Engine::Draft(std::string_view chat_key) {
  std::string key(chat_key);
  std::lock_guard lock(mu_);
  ChatPrefs c = rec_.cp(key);
  // The stored target is left as it is; only the returned one is blanked.
  std::string re = chatDesk_->replyOK(key, c.DraftRe) ? c.DraftRe : std::string();
  return {std::move(c.Draft), std::move(re)};
}

void ChatDesk::clearDraft(const std::string& chat) {
  ChatPrefs c = e_.rec_.cp(chat);
  // Avoids a settings write when there is no draft.
  if (c.Draft.empty() && c.DraftRe.empty()) return;
  (void)e_.rec_.setCP(chat, [](ChatPrefs& e) {
    e.Draft.clear();
    e.DraftRe.clear();
  });
}

}  // namespace zelvo::engine

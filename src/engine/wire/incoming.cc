// Received lines entering a chat, received deletions, and the deletion
// memory that turns a message whose deletion came first into a tombstone.
#include <algorithm>

#include "engine/engine.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {
namespace {

// The author is part of the key, so a remembered deletion matches only a message of that same
// author: chat "c", author "a", ID "9" give "c/a/9".
std::string GoneKey(const std::string& chat, const std::string& author, const std::string& id) {
  return chat + "/" + author + "/" + id;
}

}  // namespace

bool Receiver::addIn(const std::string& chat_key, const std::string& author, core::Msg m) {
  core::Chat& ch = e_.rec_.chat(chat_key);
  if (auto it = e_.p_.Gone.find(GoneKey(chat_key, author, m.ID)); it != e_.p_.Gone.end()) {
    // A remembered deletion is used up by its message. The tombstone takes its place in the chat,
    // and false keeps the caller from fetching media for it.
    e_.p_.Gone.erase(it);
    (void)e_.rec_.savePrefs();
    m.MakeTombstone();
    (void)ch.Add(std::move(m));
    return false;
  }
  // Both flags are read before the move below empties `m`.
  const bool mine = m.Mine;
  const bool quiet = m.Quiet;
  if (!ch.Add(std::move(m))) return false;
  if (!mine) e_.sync_->note(chat_key, quiet);
  return true;
}

void Receiver::applyDel(const std::string& chat_key, const core::Author& author, const std::string& author_key,
                      const std::vector<std::string>& ids) {
  core::Deletion d = e_.rec_.chat(chat_key).ApplyDelete(author, ids);
  e_.media_->forgetMedia(chat_key, d.Done);
  for (const std::string& id : d.Missing) rememberGone(GoneKey(chat_key, author_key, id));
  if (!d.Missing.empty()) (void)e_.rec_.savePrefs();
}

void Receiver::rememberGone(const std::string& key) {
  // Only a new key pushes out the oldest entry, so the memory does not grow past kGoneMax here; a
  // key already present just gets a fresh time.
  if (!e_.p_.Gone.contains(key) && e_.p_.Gone.size() >= kGoneMax) {
    auto oldest = std::min_element(e_.p_.Gone.begin(), e_.p_.Gone.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    e_.p_.Gone.erase(oldest);
  }
  e_.p_.Gone[key] = e_.nowMs();
}

void Receiver::pruneGone() {
  const int64_t now = e_.nowMs();
  // An entry exactly kGoneKeepMs old still stays.
  if (std::erase_if(e_.p_.Gone, [&](const auto& entry) { return now - entry.second > kGoneKeepMs; }) > 0) {
    (void)e_.rec_.savePrefs();
  }
}

}  // namespace zelvo::engine

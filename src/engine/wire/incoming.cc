// Received lines entering a chat, received deletions, and the deletion
// memory that turns a message whose deletion came first into a tombstone.
#include <algorithm>

#include "engine/engine.h"
#include "engine/sync/own_sync.h"

namespace zelvo::engine {
namespace {

std::string GoneKey(const std::string& chat, const std::string& author, const std::string& id) {
  return chat + "/" + author + "/" + id;
}

}  // namespace

bool Engine::addIn(const std::string& chat_key, const std::string& author, core::Msg m) {
  core::Chat& ch = chat(chat_key);
  if (auto it = p_.Gone.find(GoneKey(chat_key, author, m.ID)); it != p_.Gone.end()) {
    p_.Gone.erase(it);
    (void)savePrefs();
    m.MakeTombstone();
    (void)ch.Add(std::move(m));
    return false;
  }
  const bool mine = m.Mine;
  const bool quiet = m.Quiet;
  if (!ch.Add(std::move(m))) return false;
  if (!mine) sync_->note(chat_key, quiet);
  return true;
}

void Engine::applyDel(const std::string& chat_key, const core::Author& author, const std::string& author_key,
                      const std::vector<std::string>& ids) {
  core::Deletion d = chat(chat_key).ApplyDelete(author, ids);
  forgetMedia(chat_key, d.Done);
  for (const std::string& id : d.Missing) rememberGone(GoneKey(chat_key, author_key, id));
  if (!d.Missing.empty()) (void)savePrefs();
}

void Engine::rememberGone(const std::string& key) {
  if (!p_.Gone.contains(key) && p_.Gone.size() >= kGoneMax) {
    auto oldest = std::min_element(p_.Gone.begin(), p_.Gone.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    p_.Gone.erase(oldest);
  }
  p_.Gone[key] = nowMs();
}

void Engine::pruneGone() {
  const int64_t now = nowMs();
  if (std::erase_if(p_.Gone, [&](const auto& entry) { return now - entry.second > kGoneKeepMs; }) > 0) {
    (void)savePrefs();
  }
}

void Engine::forgetMedia(const std::string& chat_key, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  for (const std::string& id : ids) delMedia(chat_key, id);
  media_.Forget(chat_key, ids);
}

}  // namespace zelvo::engine

// Media records: the plain bytes of each photo and recording of a chat,
// kept raw under a key derived from the chat key and the message ID, and
// the unavailable label of a line whose file did not arrive whole.
#include <string>

#include "base/encoding.h"
#include "crypto/hash.h"
#include "engine/engine.h"
#include "engine/media/media_queue.h"
#include "i18n/render.h"

namespace zelvo::engine {

std::string MediaKey(std::string_view chat, std::string_view msg) {
  const std::string name = "zelvo-media/" + std::string(chat) + "/" + std::string(msg);
  const auto sum = crypto::Sha256(AsBytes(name));
  return "media-" + Hex(ByteView(sum.data(), sum.size()));
}

Status MediaQueue::putMedia(std::string_view chat, std::string_view msg, ByteView data) {
  return e_.st_->PutRaw(MediaKey(chat, msg), data);
}

void MediaQueue::delMedia(std::string_view chat, std::string_view msg) { (void)e_.st_->Delete(MediaKey(chat, msg)); }

std::optional<Bytes> MediaQueue::getMedia(const std::string& chat, std::string_view msg) {
  const std::string key = MediaKey(chat, msg);
  if (Result<std::optional<Bytes>> got = e_.st_->GetRaw(key); got && got->has_value()) return std::move(**got);
  // Photos stored before the key named the chat sit under the bare message
  // ID; they move to the current key on first read.
  auto it = e_.chats_.find(chat);
  const core::Msg* m = it == e_.chats_.end() ? nullptr : it->second.Find(msg);
  if (m == nullptr || !m->Photo) return std::nullopt;
  const std::string old = "media-" + std::string(msg);
  Result<std::optional<Bytes>> got = e_.st_->GetRaw(old);
  if (!got || !got->has_value()) return std::nullopt;
  if (e_.st_->PutRaw(key, **got)) (void)e_.st_->Delete(old);
  return std::move(**got);
}

void MediaQueue::markUnavailable(core::Msg& m) {
  std::string key = "lbl.unavail.photo";
  if (m.Media) key = m.Media->Round() ? "lbl.unavail.round" : "lbl.unavail.voice";
  m.TextK = i18n::Text{.k = std::move(key)};
  m.Text = i18n::Render("ru", m.TextK);
  m.Photo.reset();
  m.Media.reset();
}


void MediaQueue::forgetMedia(const std::string& chat_key, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  for (const std::string& id : ids) delMedia(chat_key, id);
  Forget(chat_key, ids);
}

}  // namespace zelvo::engine

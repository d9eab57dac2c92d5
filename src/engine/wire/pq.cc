// The post-quantum start and the signing-key notice towards contacts, the
// network counters and the export of a chat photo.
#include <mutex>

#include "base/log.h"
#include "core/account/hello.h"
#include "core/account/pqupgrade.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/media/media_queue.h"
#include "engine/wire/fanout.h"
#include "engine/wire/key_care.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {

void KeyCare::pqKick(core::Contact& c) {
  if (!e_.acc_.Primary()) return;
  std::optional<core::Body> b = core::PQStart(e_.acc_, c, e_.clock_.Now());
  if (!b) return;
  if (Status s = e_.fanout_->enqueue(c, *b, 0); !s) {
    Log("pqinit для контакта " + c.ID + " не поставлен в очередь: " + s.error().Message());
  }
  SecureWipe(b->Seed);
}

void KeyCare::sendSigKey(core::Contact& c) {
  if (!e_.acc_.Primary()) return;
  std::optional<core::Body> b = core::SigKeyBody(e_.acc_, c, e_.clock_.Now());
  if (!b) return;
  c.SigSent = true;
  const size_t before = e_.fanout_->queuedRows();
  // The mark stays only while the notice waits in the outbox, on disk or in
  // memory; when nothing was queued a later call seals a new one.
  if (Status s = e_.fanout_->enqueue(c, *b, 0); !s && e_.fanout_->queuedRows() == before) c.SigSent = false;
}

std::pair<int64_t, int64_t> Engine::NetStats() const { return {nPut_.load(), recv_->nGot_.load()}; }

Result<Bytes> Engine::ExportPhoto(std::string_view chat_key, std::string_view msg) {
  const std::string key(chat_key);
  const std::string id(msg);
  std::lock_guard lock(mu_);
  auto it = chats_.find(key);
  const core::Msg* m = it == chats_.end() ? nullptr : it->second.Find(id);
  if (m == nullptr || !m->Photo) return Fail(ErrPhotoNone());
  if (m->Photo->Once || m->TTL > 0 || m->Expire > 0 || rec_.cp(key).Hidden) return Fail(ErrPhotoNoExport());
  std::optional<Bytes> got = media_->getMedia(key, id);
  if (!got || got->empty()) return Fail(ErrPhotoNone());
  return std::move(*got);
}

}  // namespace zelvo::engine

// Sending photos, voice notes and round videos: cleaning, the checks of the
// chat and the reply, the media record and the line, and the upload row the
// media loop works through; reading stored media back, and closing a
// view-once photo or recording.
#include <mutex>

#include "core/account/sync.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "core/tables.h"
#include "crypto/random.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "i18n/err.h"
#include "pic/clean.h"
#include "store/media_seal.h"

namespace zelvo::engine {
// Takes a photo or recording from the host to a stored record, a chat line and an upload row, and
// later reads it back or closes a view-once one. Input is cleaned and checked before the engine
// lock is taken; MediaQueue then works under that lock. The bytes are stored first, so a failed
// write leaves neither a line nor a row behind. Line and row share one message ID, which is also
// what the stored bytes are looked up by. Notes to self take their own path and get no upload row
// from the code here.
Status Engine::SendPhoto(std::string_view chat, ByteView jpeg, int64_t w, int64_t h, bool once) {
  return SendPhotoOpt(chat, jpeg, w, h, once, {});
}

Status Engine::SendPhotoOpt(std::string_view chat, ByteView jpeg, int64_t w, int64_t h, bool once,
                            const SendOpt& opt) {
  // The cleaner's own error says nothing the user can act on.
  Result<Bytes> clean = pic::clean::JPEG(jpeg);
  if (!clean) return Fail(ErrPhotoPrep());
  // Locked only after cleaning, so decoding a large picture does not hold up the rest of the
  // engine.
  std::lock_guard lock(mu_);
  return media_->queuePhoto(std::string(chat), *clean, w, h, once, opt);
}

Status Engine::SendMedia(std::string_view chat, const MediaIn& in, const SendOpt& opt) {
  const std::string_view kind = core::MediaKindOf(in.Mime);
  // The empty kind is tested first, so MaxDur is asked only about a kind that was recognised. A
  // duration equal to the maximum passes; zero and negative ones do not.
  if (kind.empty() || in.Dur <= 0 || in.Dur > core::MaxDur(kind) || in.Wave.size() > kMaxWaveBytes) {
    return Fail(ErrMediaPrep());
  }
  // Measured on the raw input, before the cleaner has to work through it.
  if (in.Data.size() > store::kMaxRecording) return Fail(ErrMediaTooBig());
  Result<Bytes> clean = pic::clean::Media(in.Mime, in.Data);
  if (!clean) return Fail(ErrMediaPrep());
  core::MediaRef ref{.Dur = in.Dur, .Mime = in.Mime, .Wave = in.Wave, .Once = in.Once};
  std::lock_guard lock(mu_);
  return media_->queueMedia(std::string(chat), *clean, ref, opt);
}

// Checks that the chat can be written to and fills the address and timer of the row; the caller
// adds the message ID, the media details and the time. Nothing is stored here, so a refusal needs
// no undoing.
Result<Upload> MediaQueue::newUpload(const std::string& chat, const std::string& re, bool quiet, bool fwd) {
  if (!e_.chatDesk_->replyOK(chat, re)) return Fail(ErrMsgNone());
  Upload row{.Contact = chat, .Re = re, .Quiet = quiet, .Fwd = fwd};
  if (GroupOf(chat)) {
    const std::string id = chat.substr(1);
    const core::GroupState* g = core::Group(e_.acc_, id);
    if (g == nullptr) return Fail(ErrGroupNone());
    if (core::GroupLeft(e_.acc_, id)) return Fail(ErrGroupLeft());
    // A row names either a contact or a group, so the chat key set above is cleared. The group ID
    // is that key without its one-character prefix.
    row.Contact.clear();
    row.G = id;
    row.TTL = g->Timer;
    return row;
  }
  Result<std::shared_ptr<core::Contact>> c = e_.rec_.contact(chat);
  if (!c) return Fail(c.error());
  // A contact known only through groups has no one-to-one chat to send to.
  if ((*c)->Group) return Fail(core::ErrGroupOnly());
  if (Status s = e_.fanout_->writable(**c); !s) return Fail(s.error());
  row.TTL = (*c)->Timer;
  return row;
}

Status MediaQueue::queuePhoto(const std::string& chat, ByteView data, int64_t w, int64_t h, bool once,
                          const SendOpt& opt) {
  if (chat == kSelfChat) {
    if (!e_.chatDesk_->replyOK(chat, opt.Re)) return Fail(ErrMsgNone());
    return e_.chatDesk_->queueSelfPhoto(data, w, h, opt.Re, opt.Quiet, opt.fwd);
  }
  Result<Upload> row = newUpload(chat, opt.Re, opt.Quiet, opt.fwd);
  if (!row) return Fail(row.error());
  // The limit applies to the cleaned bytes, which are the ones stored.
  if (data.size() > kMaxPhotoBytes) return Fail(i18n::E("err.photo.tooBig"));
  core::Msg line{.ID = core::NewID()};
  if (Status s = putMedia(chat, line.ID, data); !s) return s;
  line.Photo = core::PhotoRef{.W = w, .H = h, .Once = once};
  // Each photo gets its own random 32-byte key, kept in the upload row and not in the chat line.
  row->Key = crypto::Rand(32);
  row->W = w;
  row->H = h;
  row->Once = once;
  queueUpload(chat, std::move(line), std::move(*row));
  return {};
}

Status MediaQueue::queueMedia(const std::string& chat, ByteView data, const core::MediaRef& ref, const SendOpt& opt) {
  if (chat == kSelfChat) return queueSelfMedia(data, opt.Re, opt.Quiet, opt.fwd, ref);
  Result<Upload> row = newUpload(chat, opt.Re, opt.Quiet, opt.fwd);
  if (!row) return Fail(row.error());
  core::Msg line{.ID = core::NewID()};
  if (Status s = putMedia(chat, line.ID, data); !s) return s;
  line.Media = ref;
  row->Media = ref;
  queueUpload(chat, std::move(line), std::move(*row));
  return {};
}

// The common last step for photos and recordings. The line copies its timer, reply and flags from
// the row, so what the chat shows cannot differ from what is uploaded.
void MediaQueue::queueUpload(const std::string& chat, core::Msg line, Upload row) {
  line.Mine = true;
  line.At = e_.nowMs();
  line.TTL = row.TTL;
  line.State = core::kQueued;
  line.Re = row.Re;
  line.Quiet = row.Quiet;
  line.Fwd = row.Fwd;
  // Must come before the line is moved into the chat, or the ID could be gone.
  row.Msg = line.ID;
  e_.rec_.chat(chat).Add(std::move(line));
  (void)e_.rec_.saveChat(chat);
  row.At = e_.nowMs();
  AddUpload(std::move(row));
  // The caller still holds the engine lock, so the host's callback is handed to spawn instead of
  // being called here.
  e_.spawn([this, chat] {
    if (e_.hooks_.OnChange) e_.hooks_.OnChange(chat);
  });
}

Status MediaQueue::queueSelfMedia(ByteView data, const std::string& re, bool, bool fwd, core::MediaRef ref) {
  const std::string self(kSelfChat);
  if (!e_.chatDesk_->replyOK(self, re)) return Fail(ErrMsgNone());
  // A note to self is never sent anywhere: there is no one to view it once.
  ref.Once = false;
  return keepSelf({.ID = core::NewID(), .Fwd = fwd, .Re = re, .Media = std::move(ref)}, data);
}

// Stores the bytes, then the line. Unlike queueUpload, it returns a failed chat save to the
// caller, and the host is then not told of a change.
Status MediaQueue::keepSelf(core::Msg line, ByteView data) {
  const std::string self(kSelfChat);
  if (Status s = putMedia(self, line.ID, data); !s) return s;
  e_.chatDesk_->selfMsg(line);
  e_.rec_.chat(self).Add(std::move(line));
  if (Status s = e_.rec_.saveChat(self); !s) return s;
  e_.spawn([this, self] {
    if (e_.hooks_.OnChange) e_.hooks_.OnChange(self);
  });
  return {};
}

std::optional<Bytes> Engine::PhotoData(std::string_view chat, std::string_view msg) {
  const std::string key(chat);
  std::lock_guard lock(mu_);
  auto it = chats_.find(key);
  const core::Msg* m = it == chats_.end() ? nullptr : it->second.Find(msg);
  // The user's own view-once photos are never shown back.
  if (m == nullptr || !m->Photo || (m->Mine && m->IsOnce())) return std::nullopt;
  return media_->getMedia(key, msg);
}

// An empty Mime means there is no recording to show: unknown chat or line, another kind of line,
// or the user's own view-once. A Mime with Found false means the line exists but its bytes could
// not be read.
MediaBytes Engine::MediaData(std::string_view chat, std::string_view msg) {
  const std::string key(chat);
  std::lock_guard lock(mu_);
  auto it = chats_.find(key);
  const core::Msg* m = it == chats_.end() ? nullptr : it->second.Find(msg);
  if (m == nullptr || !m->Media || (m->Mine && m->IsOnce())) return {};
  MediaBytes out{.Mime = m->Media->Mime};
  if (std::optional<Bytes> data = media_->getMedia(key, msg)) {
    out.Data = std::move(*data);
    out.Found = true;
  }
  return out;
}

void Engine::PhotoClosed(std::string_view chat_key, std::string_view msg) {
  const std::string key(chat_key);
  std::lock_guard lock(mu_);
  auto it = chats_.find(key);
  if (it == chats_.end()) return;
  core::Chat& ch = it->second;
  const core::Msg* m = ch.Find(msg);
  // Only a received view-once line can be closed; for anything else the call does nothing.
  if (m == nullptr || m->Mine || !m->IsOnce()) return;
  // In a one-to-one chat the key is the author's contact ID; in a group the author comes from the
  // line. It is copied now because the sweep below may remove that line.
  std::string group, author = key;
  if (GroupOf(key)) {
    group = key.substr(1);
    author = m->From;
  }
  ch.ViewedOnce(msg);
  media_->delMedia(key, msg);
  // The sweep can return other lines as well, and their files have to go with them.
  for (const core::Msg& gone : ch.Sweep(UnixMillis(nowMs()))) {
    if (gone.HasFile()) media_->delMedia(key, gone.ID);
  }
  (void)rec_.saveChat(key);
  (void)sync_->syncChat(key, core::Sync{.Op = "once", .Ref = std::string(msg)});
  // An author no longer among the contacts gets no receipt, but the closing above still stands.
  // The author's side applies Viewed with ViewedOnce.
  if (std::shared_ptr<core::Contact> c = acc_.ContactByID(author)) {
    core::Body seen = core::NewBody("seen", clock_.Now());
    seen.G = group;
    seen.Viewed = std::vector<std::string>{std::string(msg)};
    (void)fanout_->enqueueTo(*c, "", "", seen, 0);
  }
  spawn([this, key] {
    if (OnChange) OnChange(key);
  });
}

}  // namespace zelvo::engine

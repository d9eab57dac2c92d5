// The notes-to-self chat: notes are stored at once as sent, copied to the
// own other devices (texts only) and follow their own disappearing timer.
#include <mutex>

#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/timer_texts.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "i18n/err.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// The largest photo note.
constexpr size_t kMaxSelfPhoto = 16'711'680;

}  // namespace

SelfInfo Engine::Self() {
  std::lock_guard lock(mu_);
  return chatDesk_->selfHeld();
}

// Needs the engine lock. Last is the time of the newest note that is not planned, and it keeps its
// default when there is none.
SelfInfo ChatDesk::selfHeld() {
  SelfInfo info;
  if (auto it = e_.chats_.find(kSelfChat); it != e_.chats_.end()) {
    const std::vector<core::Msg>& msgs = it->second.Msgs;
    for (auto m = msgs.rbegin(); m != msgs.rend(); ++m) {
      if (m->State == core::kPlanned) continue;
      info.Last = m->At;
      break;
    }
  }
  info.Draft = e_.rec_.cp(std::string(kSelfChat)).Draft;
  info.Timer = e_.p_.SelfTimer;
  return info;
}

// Overwrites the sender, time, state and timer fields, so callers fill in only the content. Expire
// counts from the same `now` as At, with the timer in seconds: at 1,000 ms a timer of 30 gives
// 31,000. A timer of 0 gives no expiry.
void ChatDesk::selfMsg(core::Msg& m) const {
  const int64_t now = e_.nowMs();
  m.Mine = true;
  m.At = now;
  m.State = core::kSent;
  m.TTL = e_.p_.SelfTimer;
  m.Quiet = false;
  m.Expire = e_.p_.SelfTimer > 0 ? now + e_.p_.SelfTimer * 1000 : 0;
}

// Notes never notify: `quiet` has no use here.
Status ChatDesk::sendSelfText(std::string_view text, std::string_view re, bool, bool fwd) {
  // The body serves twice: to check the text, and as the copy for the own other devices.
  core::Body b = core::NewBody("text", e_.clock_.Now());
  b.Text = std::string(text);
  b.Re = std::string(re);
  b.Fwd = fwd;
  if (!b.Validate()) return Fail(i18n::E("err.msg.tooLong"));
  core::Msg line;
  line.ID = b.ID;
  line.Text = b.Text;
  line.Re = b.Re;
  line.Fwd = fwd;
  selfMsg(line);
  const std::string key(kSelfChat);
  // The note is saved before it is synced, and the sync result is not returned, so a failed copy
  // does not undo the note.
  if (Status s = addAndSave(key, std::move(line)); !s) return s;
  core::Sync sent;
  sent.Op = "sent";
  sent.Msg = std::move(b);
  (void)e_.sync_->syncChat(key, std::move(sent));
  changedLater(key);
  return {};
}

Status ChatDesk::queueSelfPhoto(ByteView jpeg, int64_t w, int64_t h, std::string_view re, bool, bool fwd) {
  if (jpeg.size() > kMaxSelfPhoto) return Fail(i18n::E("err.photo.tooBig"));
  core::Msg line;
  line.ID = core::NewID();
  line.Photo = core::PhotoRef{.W = w, .H = h};
  line.Re = std::string(re);
  line.Fwd = fwd;
  const std::string key(kSelfChat);
  // The photo is stored before its line, so a saved line does not refer to a photo that was never
  // written. If saving the line fails, the photo is deleted again.
  if (Status s = e_.media_->putMedia(key, line.ID, jpeg); !s) return s;
  selfMsg(line);
  // Copied before the line is moved away, as the cleanup below still needs it.
  const std::string id = line.ID;
  if (Status s = addAndSave(key, std::move(line)); !s) {
    e_.media_->delMedia(key, id);
    return s;
  }
  changedLater(key);
  return {};
}

// The new value is set before saving because savePrefs takes no argument; the old one is put back
// if the save fails. Stored notes keep the Expire they have, and only later ones use the new
// timer.
Status ChatDesk::setSelfTimer(int64_t seconds) {
  const int64_t before = e_.p_.SelfTimer;
  e_.p_.SelfTimer = seconds;
  if (Status s = e_.rec_.savePrefs(); !s) {
    e_.p_.SelfTimer = before;
    return s;
  }
  core::Msg line;
  line.ID = core::NewID();
  line.Mine = true;
  line.At = e_.nowMs();
  line.SysK = TimerLine(seconds, true);
  // The line holds both the translatable form and a Russian rendering of it.
  line.Sys = i18n::Render("ru", line.SysK);
  const std::string key(kSelfChat);
  e_.rec_.chat(key).Add(std::move(line));
  (void)e_.rec_.saveChat(key);
  changedLater(key);
  return {};
}

}  // namespace zelvo::engine

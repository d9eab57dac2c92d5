// History forwarding on a linked device: the main device's "in" copies of
// what contacts sealed for the old set of devices become chat lines here as
// if the contact had sent them. Files stay on the phone: a forwarded photo
// or recording shows without a download (size -1).
#include <string_view>

#include "engine/chats/timer_texts.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/groups.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/body_line.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {
namespace {

bool Line(std::string_view t) { return t == "text" || t == "photo" || t == "voice" || t == "round"; }

// The received line of a forwarded body whose file only the phone has.
core::Msg OnPhoneLine(const core::Body& b) {
  core::Msg m = BodyLine(b);
  if (m.Photo) m.Photo = core::PhotoRef{.Size = -1, .W = m.Photo->W, .H = m.Photo->H};
  if (m.Media) m.Media = core::MediaRef{.Size = -1, .Dur = m.Media->Dur, .Mime = m.Media->Mime, .Wave = m.Media->Wave};
  return m;
}

}  // namespace

std::string DeviceDesk::applyIn(const core::Sync& s) {
  if (e_.acc_.Primary() || !s.G.empty() || !s.Msg) return {};
  std::optional<OwnSync::LocalChat> at = e_.sync_->chatOf(s.Peer, "");
  if (!at || !at->contact) return {};
  core::Contact& c = *at->contact;
  const core::Body& b = *s.Msg;
  // beforeSince also refuses a hidden chat on this device.
  if (c.Group || c.Pending() || e_.recv_->beforeSince(c, b) || ViewOnce(b)) return {};
  core::Chat& ch = e_.rec_.chat(c.ID);
  if (Line(b.T)) {
    (void)e_.recv_->addIn(c.ID, c.ID, OnPhoneLine(b));
  } else if (b.T == "del") {
    e_.recv_->applyDel(c.ID, core::Author{}, c.ID, b.Refs.get());
  } else if (b.T == "edit") {
    ch.ApplyEdit(core::Author{}, b.Ref, b.Text, UnixMillis(b.At));
  } else if (b.T == "react") {
    ch.ApplyReact(c.ID, b.Ref, b.Emo, UnixMillis(b.At));
  } else if (b.T == "timer") {
    // A copy that arrives twice changes the timer once.
    if (ch.Find(b.ID) != nullptr) return {};
    c.Timer = b.Timer.value_or(0);  // reaches the store with the batch's account write
    ch.Add(e_.rec_.sysMsg(TimerLine(c.Timer, false), b.ID, b.At));
  } else {
    return {};
  }
  (void)e_.rec_.saveChat(c.ID);
  return c.ID;
}

std::function<void()> DeviceDesk::applyInGroup(const core::Sync& s) {
  if (e_.acc_.Primary() || s.G.empty() || !s.Msg) return {};
  std::optional<OwnSync::LocalChat> at = e_.sync_->chatOf(s.Peer, "");
  const core::GroupState* g = GroupByID(e_.acc_, s.G);
  const std::string key = GroupChat(s.G);
  if (!at || !at->contact || g == nullptr || e_.rec_.cp(key).Hidden) return {};
  core::Contact& c = *at->contact;
  core::Body b = *s.Msg;
  if (b.T == "photo" || b.T == "voice" || b.T == "round") {
    core::Msg m = OnPhoneLine(b);
    m.From = c.ID;
    (void)e_.recv_->addIn(key, c.ID, std::move(m));
  } else if (b.T == "timer") {
    core::Chat& ch = e_.rec_.chat(key);
    if (ch.Find(b.ID) != nullptr) return {};
    ch.Add(e_.rec_.sysMsg(timerLineBy(e_.groupDesk_->nameOf(g, c), b.Timer.value_or(0)), b.ID, b.At));
  } else {
    return e_.groupDesk_->receiveGroup(c, b);
  }
  (void)e_.rec_.saveChat(key);
  return [this, key] {
    if (e_.hooks_.OnChange) e_.hooks_.OnChange(key);
  };
}

}  // namespace zelvo::engine

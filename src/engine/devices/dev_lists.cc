// Device lists: the main device shares its own list with every contact and
// own device that can use it, once per list version; every device writes a
// line into a contact's chat when that contact's list changes, and drops
// the outbox rows of a device that left a list.
#include <algorithm>

#include "core/devices/devroute.h"
#include "core/devices/owndevices.h"
#include "engine/devices/dev_lines.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/wire/fanout.h"
#include "engine/wire/receiver.h"
#include "engine/wire/send_loop.h"

namespace zelvo::engine {

i18n::Text newDevLine(std::string_view name) {
  return name.empty() ? i18n::T("sys.dev.new.anon") : i18n::T("sys.dev.new", "who", name);
}

i18n::Text goneDevLine(std::string_view name) {
  return name.empty() ? i18n::T("sys.dev.gone.anon") : i18n::T("sys.dev.gone", "who", name);
}

void DeviceDesk::shareDevices(core::DevID holder) {
  if (!e_.acc_.Primary() || e_.s_.Linking.v != 0) return;
  const core::Ensured own = core::EnsureDevices(e_.acc_, e_.clock_.Now());
  // A failed write is not fatal here: the list is written with the account's
  // next change.
  if (own.issued) (void)e_.rec_.saveAcc();
  if (own.list == nullptr) return;
  // shareDevicesTo never adds or removes contacts, so the walk is stable.
  for (const auto& c : e_.acc_.Contacts) {
    if (c) shareDevicesTo(*c);
  }
  shareDevicesOwn(holder);
}

void DeviceDesk::shareDevicesTo(core::Contact& c) {
  if (e_.s_.Linking.v != 0 || (e_.acc_.Own && e_.acc_.Own.get() == &c)) return;
  // DevicesDue covers a linked device, a missing list, a pending contact,
  // one below level 7 and a version already sent.
  if (!core::DevicesDue(e_.acc_, c)) return;
  std::optional<core::Body> body = core::DevicesBody(e_.acc_, e_.clock_.Now());
  if (!body || !body->Devs) return;
  const size_t before = e_.fanout_->queuedRows();
  Status sent = e_.fanout_->enqueue(c, *body, 0);
  // The mark follows the rows that carry the list. Nothing queued (the
  // account write failed and the sealed rows were dropped) leaves it for
  // the next occasion; rows kept in memory set it. It is set only after the
  // rows' own account write and written once the outbox holds them, so a
  // stop between the two writes sends this version again rather than never.
  if (e_.fanout_->queuedRows() == before) return;
  c.DevsSent = body->Devs->Ver;
  if (sent) (void)e_.rec_.saveAcc();
}

void DeviceDesk::shareDevicesOwn(core::DevID holder) {
  if (!e_.acc_.Primary() || e_.s_.Linking.v != 0 || !e_.acc_.Own) return;
  const core::DeviceList* mine = core::MyDevices(e_.acc_);
  if (mine == nullptr || e_.acc_.Own->DevsSent >= mine->Ver) return;
  std::vector<core::DevID> devs = core::Targets(e_.acc_, *e_.acc_.Own);
  if (devs.empty()) return;
  std::erase(devs, holder);
  if (devs.empty()) {
    // Every other own device holds this version already. The stored mark
    // also tells a reopened engine that the link was completed; a failed
    // write is retried with the account's next change.
    e_.acc_.Own->DevsSent = mine->Ver;
    (void)e_.rec_.saveAcc();
    return;
  }
  std::optional<core::Body> body = core::DevicesBody(e_.acc_, e_.clock_.Now());
  if (!body || !body->Devs) return;
  const size_t before = e_.fanout_->queuedRows();
  Status sent = e_.fanout_->sealAndQueue(*e_.acc_.Own, devs, "", "", *body, 0);
  // The mark follows the rows, as for a contact.
  if (e_.fanout_->queuedRows() == before) return;
  e_.acc_.Own->DevsSent = body->Devs->Ver;
  if (sent) (void)e_.rec_.saveAcc();
}

void DeviceDesk::devLines(core::Contact& c) {
  std::vector<core::Device> added = std::exchange(c.DevAdded, {});
  std::vector<core::Device> removed = std::exchange(c.DevRemoved, {});
  if (added.empty() && removed.empty()) return;
  for (const core::Device& d : removed) dropOutDev(c.ID, d.ID);
  if (c.Group) return;
  core::Chat& ch = e_.rec_.chat(c.ID);
  auto add = [&](i18n::Text text) {
    core::Msg m = e_.rec_.sysMsg(std::move(text));
    if (ch.Find(m.ID) == nullptr) ch.Add(std::move(m));
  };
  // Devices the contact already had when it was added are no news.
  const int64_t added_ms = c.Added * 1'000;
  for (const core::Device& d : added) {
    if (d.At > added_ms) add(newDevLine(c.Name));
  }
  for (size_t i = 0; i < removed.size(); ++i) add(goneDevLine(c.Name));
}

void DeviceDesk::dropOutDev(const std::string& contact, core::DevID dev) {
  if (dev.v == 0) return;
  std::vector<Outgoing> gone;
  std::vector<Outgoing> rest;
  for (Outgoing& r : e_.fanout_->out_) {
    (r.Contact == contact && r.Dev == dev ? gone : rest).push_back(std::move(r));
  }
  e_.fanout_->out_ = std::move(rest);
  for (const Outgoing& r : gone) {
    if (r.Msg.empty()) continue;
    const std::string& key = r.Chat.empty() ? r.Contact : r.Chat;
    const bool waits = std::any_of(e_.fanout_->out_.begin(), e_.fanout_->out_.end(), [&](const Outgoing& o) {
      return !o.Park && o.Msg == r.Msg && (o.Chat == key || (o.Chat.empty() && o.Contact == key));
    });
    // A message must not stay "sending" only because of a device that is
    // gone; setState writes the chat (its error ignored).
    if (!waits) e_.sender_->setState(key, r.Msg, core::kSent);
  }
  if (!gone.empty()) e_.recv_->markOutbox();
}

}  // namespace zelvo::engine

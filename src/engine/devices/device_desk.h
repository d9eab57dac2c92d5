// The devices of the account: linking a new device (the new device's side
// in link_new.cc, the main device's in link_main.cc), own devices and
// unlinking (devices.cc), device lists (dev_lists.cc), device care
// (dev_care.cc), the account pack (link_pack.cc) and history forwarding to
// a new device (fwd.cc, fwd_in.cc). The desk owns the link in progress.
//
// Every call expects the engine lock held unless its comment says
// otherwise (see life/context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/sync.h"
#include "engine/devices/devices.h"
#include "engine/devices/link_boxes.h"
#include "engine/devices/link_pack.h"

namespace zelvo::engine {

struct Context;

// A view-once photo or recording: never forwarded to another device.
inline bool ViewOnce(const core::Body& b) { return (b.Photo && b.Photo->Once) || (b.Media && b.Media->Once); }

class DeviceDesk {
 public:
  explicit DeviceDesk(Context& e) : e_(e) {}
  DeviceDesk(const DeviceDesk&) = delete;
  DeviceDesk& operator=(const DeviceDesk&) = delete;

  // link_main.cc, devices.cc); mu_ held unless a line says otherwise.
  struct LinkPend;
  // Marks this linked device unlinked (stored only for kPhone) and starts
  // OnUnlinked once per cause: the phone's word after the relay's is told
  // again, since only the phone's erases; nothing on a main device.
  void unlinkedNow(UnlinkCause why);
  // The relay alone says `box` has stayed gone past its grace: the word
  // stands on it, and is told as unlinkedNow(kBoxGone) tells it.
  void boxGone(GoneBox box);
  // `box` answered (a read of the own mailbox, a copy the phone's took):
  // once the word stands on no mailbox, the relay's cause is forgotten and
  // OnBoxBack starts. Nothing for a mailbox the word did not stand on.
  void boxAnswered(GoneBox box);
  // Without mu_: the new device's exchange after the join.
  Status linkTake(std::stop_token ctx, TempBox& cbox, core::LinkSess& sess, const Secret& box_sec,
                  const core::LinkCode& code, const core::Device& dev, const std::function<void()>& allowed,
                  const std::function<Result<std::function<void()>>()>& commit);
  // Without mu_: joins the pending link and waits for its offer.
  Result<LinkAsk> linkAnswer(const std::shared_ptr<LinkPend>& pend);
  // Without mu_: builds, uploads and announces the pack, waits for "done".
  Status linkSend(const std::shared_ptr<LinkPend>& pend);
  void linkRollback(core::DevID dev);
  void linkRecover();
  // Takes mu_: drops a request the user left unanswered.
  void linkTick();
  void dropLink(std::shared_ptr<LinkPend> pend);
  Status unlinkLocked(core::DevID id, bool tell);
  // Takes mu_ only between relay calls.
  void closeDue(std::stop_token ctx);
  // "state" written with its error.
  Status putState();
  std::shared_ptr<LinkPend> link_;
  int64_t linkDays_ = 0;
  bool linkLate_ = false;
  UnlinkCause unlinkBy_ = UnlinkCause::kNone;
  std::set<GoneBox> goneOn_;  // the mailboxes the relay's word stands on

  // no link in progress) issues the first own list when there is none and
  // sends the list to every contact and to the own devices that have not
  // been sent its version yet; shareDevicesTo and shareDevicesOwn do one
  // of those. The sent version is marked only once rows carrying it are
  // queued, and is not reported. devLines turns the contact's
  // DevAdded and DevRemoved into chat lines (none for a group-only
  // contact) and drops the removed devices' rows; the caller writes the
  // chat. dropOutDev removes the rows of `contact` for device `dev` (never
  // device 0), marks sent each message no other unparked row waits for,
  // and writes the outbox (or marks the running batch). `holder` (not 0)
  // is an own device that already holds the current list: the device just
  // linked, which took it with the account pack. It is not sent the list
  // again, since it would refuse a version it holds, and with it the
  // session the phone's first envelope opens.
  void shareDevices(core::DevID holder = {});
  void shareDevicesTo(core::Contact& c);
  void shareDevicesOwn(core::DevID holder = {});
  void devLines(core::Contact& c);
  void dropOutDev(const std::string& contact, core::DevID dev);

  // Device care (dev_care.cc). markSeen and netOK (main device) stamp the
  // state, written at most hourly (netOK also when an outage of more than
  // a day moves SeenBase); mu_ held. devCare takes mu_: on a linked device
  // the daily "alive" to the main device, on the main device phoneCare,
  // which unlinks a linked device silent for more than 30 days unless a
  // link is in progress or the relay was out of reach for over a day.
  // unlinkBye takes mu_: a "bye" unlinks the device without telling it, or
  // waits in ByeLater while a link is in progress; byeDue (mu_ held) runs
  // the waiting ones once the link has ended. Failures are logged.
  void markSeen(core::DevID dev);
  void netOK(int64_t now);
  void devCare(int64_t now);
  void phoneCare(int64_t now);
  void unlinkBye(core::DevID dev);
  void byeDue();
  // The account pack (link_pack.cc). buildLink (main device; takes mu_
  // for each snapshot) tries 90, 30 and 7 days of history and gives the
  // first pack that fits 15 MiB before thumbnails, with its days;
  // err.link.tooBig when none does, else the first other error. snapLink
  // (mu_ held) copies the account, the visible chats' history since
  // `since` and the carried settings; err.core.notPrimary on a linked
  // device, err.link.pack as soon as the chats alone pass 15 MiB. packLink
  // (without mu_, which it takes only to read photos) writes the pack into
  // one buffer reserved for the largest, thumbnails last, newest photo
  // first, within their limits, wiping and freeing each of the snapshot's
  // chat records once written; err.link.pack as soon as it is too big
  // before thumbnails. adoptLink (new device; checks the whole pack before
  // it writes anything, then takes mu_ and reads it again, decoding and
  // saving one chat at a time) takes the account copy, the chats of its
  // contacts and groups, their thumbnails and the settings, and writes
  // them; err.core.link for a pack of the wrong form, the core's and the
  // store's errors unchanged. hiddenGroups
  // (mu_ held): the hidden group chats' IDs, ascending.
  Result<BuiltLink> buildLink(ByteView key);
  Result<std::unique_ptr<LinkSnap>> snapLink(int64_t since, int days);
  Result<Bytes> packLink(LinkSnap& snap, ByteView key);
  Status adoptLink(ByteView pack, ByteView key);
  std::vector<std::string> hiddenGroups() const;
  // Makes a pack photo's thumbnail; tests replace it.
  std::function<Result<Bytes>(ByteView)> thumbOf_ = LinkThumb;

  // History forwarding on the main device (fwd.cc); mu_ held, inside the
  // receive batch of the received body. fwdStart opens (or reopens) a
  // 24-hour window for a newly linked device first listed in version
  // `ver`; the caller writes the state. fwdWindow gives the devices a body
  // must be copied to (those whose window is open and whose list version
  // the sender did not know yet) and prunes ended windows and unlisted
  // devices, writing the state then. fwdIn copies a contact's one-to-one
  // body (level 7 or more, not hidden, not view-once, a forwardable kind);
  // fwdInGroup a group body, to every other own device when the member is
  // below level 7. fwdSeal seals the "in" copy for the devices and queues
  // it; a failure is only logged.
  void fwdStart(core::DevID dev, int64_t ver);
  std::vector<core::DevID> fwdWindow(const core::Body& b);
  void fwdIn(const core::Contact& c, const core::Body& b);
  void fwdInGroup(const core::Contact& c, const core::Body& b);
  void fwdSeal(const core::Contact& c, const std::vector<core::DevID>& devs, const core::Body& b);
  // History forwarding on a linked device (fwd_in.cc); mu_ held, inside the
  // receive batch of the main device's "in" record. applyIn applies a
  // one-to-one copy to the contact's chat as if the contact had sent it and
  // gives the chat's key, or "" when nothing changed (no such settled
  // contact, a group-only one, a hidden chat, a body before the chat's
  // history cut, a view-once file, a timer copy already applied).
  // applyInGroup does the same for a group copy and gives the action to run
  // after the batch, or none. Forwarded files stay on the phone (size -1).
  std::string applyIn(const core::Sync& s);
  std::function<void()> applyInGroup(const core::Sync& s);

 private:
  Context& e_;
};

}  // namespace zelvo::engine

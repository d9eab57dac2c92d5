// The account's own devices as the pages see them, unlinking a device on
// the main device, and the queue of relay mailboxes still to be closed.
#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {
namespace {

// A removed device that was told keeps its mailbox this long, so that the
// notice can be read.
constexpr int64_t kToldCloseMs = 120'000;
// A mailbox whose close failed is tried again after its last wait, doubled and held between these
// bounds in milliseconds: 1,000 is followed by 2,000, and 32,000 by 60,000 rather than 64,000.
constexpr int64_t kCloseWaitMin = 1'000;
constexpr int64_t kCloseWaitMax = 60'000;

}  // namespace

std::vector<DeviceInfo> Engine::Devices() {
  std::lock_guard lock(mu_);
  const core::DeviceList* list = core::MyDevices(acc_);
  // Without a list the page still gets one row, with only This set and the rest at their defaults.
  if (!list) return {DeviceInfo{.This = acc_.Primary()}};
  std::vector<DeviceInfo> rows;
  for (const core::Device& d : list->Devs) {
    DeviceInfo row{.ID = d.ID, .Name = d.Name, .Kind = d.Kind, .At = d.At, .This = d.ID == acc_.DevID};
    if (row.This) {
      row.Seen = nowMs();
    } else if (auto it = s_.Seen.find(d.ID); it != s_.Seen.end()) {
      row.Seen = it->second;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool Engine::Linked() {
  std::lock_guard lock(mu_);
  return !acc_.Primary();
}

int64_t Engine::LinkDays() {
  std::lock_guard lock(mu_);
  return acc_.Primary() ? devs_->linkDays_ : p_.LinkDays;
}

Status Engine::Unlink(core::DevID id) {
  std::lock_guard lock(mu_);
  return devs_->unlinkLocked(id, true);
}

Status DeviceDesk::unlinkLocked(core::DevID id, bool tell) {
  if (!e_.acc_.Primary()) return Fail(core::ErrNotPrimary());
  if (e_.s_.Linking.v != 0) return Fail(ErrLinkBusy());
  const core::DeviceList* list = core::MyDevices(e_.acc_);
  if (id.v == 0 || !list || !core::Find(*list, id)) return Fail(core::ErrDevList());

  // Every change below is taken back whole when the list or a write fails,
  // so that memory never holds a device list the store does not.
  const core::Contact own_before = *e_.acc_.Own;
  const State state_before = e_.s_;
  const std::vector<Outgoing> out_before = e_.fanout_->out_;
  // Puts back the three copies taken above and writes the outbox again, since dropping or queueing
  // rows may already have changed the stored one. The caller gets the error that led here; a
  // failure of this write is ignored.
  auto undo = [&](const Error& err) -> Status {
    *e_.acc_.Own = own_before;
    e_.s_ = state_before;
    e_.fanout_->out_ = out_before;
    (void)e_.fanout_->saveOutbox();
    return Fail(err);
  };

  // Must come before the notice is queued: dropOutDev removes the rows for this device and would
  // take the notice with them.
  dropOutDev(std::string(core::kOwnID), id);
  int64_t due = e_.nowMs();
  if (tell) {
    core::Body notice = core::NewBody("sync", e_.clock_.Now());
    notice.Sync = core::Sync{.Op = "unlink"};
    // Sealed while the list still holds the device. If sealing or queueing fails, the unlinking
    // goes on without the notice, and the mailbox keeps its longer wait all the same.
    Result<std::vector<Outgoing>> rows = e_.fanout_->sealFor(*e_.acc_.Own, {id}, "", "", notice, 0);
    Status queued = rows ? e_.fanout_->queueOut(std::move(*rows)) : Status(Fail(rows.error()));
    if (!queued) Log("zelvo: «вас отвязали» не ушло: " + queued.error().Message());
    due += kToldCloseMs;
  }
  Result<core::Unlinking> gone = core::UnlinkDevice(e_.acc_, id, e_.clock_.Now());
  if (!gone) return undo(gone.error());
  std::erase_if(e_.s_.LinkFwd, [&](const LinkWindow& w) { return w.Dev == id; });
  e_.s_.Seen.erase(id);
  // At 1,000,000 ms a told device's mailbox is due at 1,120,000, an untold one's at once. A secret
  // that is not 32 bytes long queues nothing.
  if (gone->box.size() == 32) e_.s_.Closing.push_back(ClosingBox{.Sec = gone->box, .At = due});
  if (Status s = e_.rec_.saveAcc(); !s) return undo(s.error());
  if (Status s = putState(); !s) {
    // The account write above already stored the changed list, so after the undo the account is
    // written once more to match memory.
    Status back = undo(s.error());
    (void)e_.rec_.saveAcc();
    return back;
  }
  shareDevices();
  e_.kick_.Raise();
  e_.spawn([this] {
    if (e_.hooks_.OnChange) e_.hooks_.OnChange("");
  });
  return {};
}

// Copies the due secrets under mu_ and calls the relay without it, so a slow relay does not hold
// up the engine. The lock is taken again after each call to settle that one job.
void DeviceDesk::closeDue(std::stop_token ctx) {
  std::vector<Secret> due;
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(e_.mu_);
    const int64_t now = e_.nowMs();
    for (const ClosingBox& job : e_.s_.Closing) {
      if (job.At <= now) due.push_back(job.Sec);
    }
    if (due.empty()) return;
    relay = e_.client("");
  }
  for (Secret& sec : due) {
    if (ctx.stop_requested()) return;
    Status closed = relay->BoxClose(ctx, sec.view());
    if (!closed && ctx.stop_requested()) return;  // cut short, not failed
    // A mailbox already gone counts as closed, so its job is dropped instead of retried.
    const bool failed = !closed && !closed.error().Is(core::ErrBoxGone());
    std::lock_guard lock(e_.mu_);
    const int64_t now = e_.nowMs();
    std::vector<ClosingBox> kept;
    for (ClosingBox& job : e_.s_.Closing) {
      // The queue may have changed while mu_ was free, so the job is found again by its secret,
      // and jobs added meanwhile are kept.
      if (!ConstantTimeEqual(job.Sec.view(), sec.view())) {
        kept.push_back(std::move(job));
      } else if (failed) {
        job.Wait = std::clamp(job.Wait * 2, kCloseWaitMin, kCloseWaitMax);
        job.At = now + job.Wait;
        kept.push_back(std::move(job));
      }
    }
    e_.s_.Closing = std::move(kept);
    e_.saveState();
  }
}

}  // namespace zelvo::engine

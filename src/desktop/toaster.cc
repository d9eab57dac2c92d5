/*
 * Turns toast requests into notifications on a single worker thread. Offer puts a request in a
 * bounded queue under mu_ and wakes the worker; run takes requests out in order, and serve words
 * them through DescribeToast and hands them to the shower. Failures to show or clear are only
 * logged.
 */
#include "desktop/toaster.h"

#include <utility>

#include "base/log.h"

namespace zelvo::desktop {

ToastDesc DescribeToast(const ToastReq& req, const Translate& tr) {
  ToastDesc t;
  t.Title = "Zelvo";
  t.Launch = "open";
  t.Silent = req.Quiet;
  switch (req.Kind) {
    case ToastKind::Ringing: {
      const std::string ring = "ring:" + std::to_string(req.Call.No);
      // Group is tested before Video, so a group video call gets the group wording.
      t.Body = tr(req.Call.Group ? "win.toastGroup" : req.Call.Video ? "win.toastVideo" : "win.toastCall");
      // Nobody is named: the screen may be locked with others around.
      t.Launch = ring + ":open";
      // The call number travels in each argument, so call 7 gives "ring:7:answer" and
      // "ring:7:decline".
      t.Actions = {{ring + ":answer", tr("win.answer")}, {ring + ":decline", tr("win.decline")}};
      // The page rings itself; a second sound would only clash with it.
      t.Silent = true;
      t.Critical = true;
      break;
    }
    case ToastKind::Background:
      t.Body = tr("win.toastBg");
      break;
    default:
      t.Body = tr("win.toastMsg");
      break;
  }
  return t;
}

Toaster::Toaster(ToastShower& shower, Translate tr)
    : shower_(shower), tr_(std::move(tr)), thread_([this](std::stop_token stop) { run(stop); }) {}

Toaster::~Toaster() {
  // The thread is joined by the jthread member's destructor; being declared last it is destroyed
  // first, while the queue and mutex still exist.
  thread_.request_stop();
  cv_.notify_all();
}

bool Toaster::Offer(const ToastReq& req) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= kToastQueue) return false;
    queue_.push_back(req);
  }
  cv_.notify_one();
  return true;
}

void Toaster::run(std::stop_token stop) {
  for (;;) {
    ToastReq req;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      req = queue_.front();
      queue_.pop_front();
    }
    // Served without the lock, so a slow notification system does not hold up Offer.
    serve(req);
  }
}

void Toaster::serve(const ToastReq& req) {
  if (req.Kind == ToastKind::Clear) {
    // Nothing rang since the last clear: the message toasts stay.
    if (!ring_shown_) return;
    // Reset before the attempt, so a failed clear is not repeated by the next Clear request.
    ring_shown_ = false;
    if (auto s = shower_.ClearAll(); !s) LogAs("уведомления: убрать", s.error().Message());
    return;
  }
  if (auto s = shower_.Show(DescribeToast(req, tr_)); !s) {
    LogAs("уведомление", s.error().Message());
    return;
  }
  if (req.Kind == ToastKind::Ringing) ring_shown_ = true;
}

}  // namespace zelvo::desktop

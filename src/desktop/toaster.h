// Toasts: what each request shows (worded apart from any notification
// system) and the toaster, a queue of 8 requests served in order on a
// thread of its own, so a caller never waits. A message toast never names
// the sender or shows any content, and a ringing toast names nobody.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "desktop/native.h"

namespace zelvo::desktop {

enum class ToastKind : uint8_t { Message = 0, Ringing = 1, Background = 2, Clear = 3 };

struct ToastReq {
  ToastKind Kind = ToastKind::Message;
  bool Quiet = false;
  RingCall Call;
};

struct ToastAction {
  std::string Id;     // the activation argument, "ring:N:answer"
  std::string Label;  // the button text
  bool operator==(const ToastAction&) const = default;
};

// One toast as the notification system is asked to show it.
struct ToastDesc {
  std::string Title;  // always "Zelvo"
  std::string Body;   // plain text
  std::string Launch;  // "open", or "ring:N:open" for a call
  std::vector<ToastAction> Actions;
  bool Silent = false;
  // A ringing call: shown until taken away, above other notifications.
  bool Critical = false;
};

// Words a key of the translation tables in the program language.
using Translate = std::function<std::string(std::string_view key)>;

// The toast for a request of kind 0, 1 or 2.
ToastDesc DescribeToast(const ToastReq& req, const Translate& tr);

// The notification system as the toaster uses it.
class ToastShower {
 public:
  virtual ~ToastShower() = default;
  virtual Status Show(const ToastDesc& toast) = 0;
  // Takes away every toast this program showed since the last clear.
  virtual Status ClearAll() = 0;
};

inline constexpr size_t kToastQueue = 8;

class Toaster {
 public:
  // Serves requests through `shower` (which must outlive the toaster).
  Toaster(ToastShower& shower, Translate tr);
  // Drops what is still queued and waits for the toast being shown.
  ~Toaster();
  Toaster(const Toaster&) = delete;
  Toaster& operator=(const Toaster&) = delete;

  // Queues a request without waiting; false when the queue is full and the
  // request was dropped. Safe for concurrent use.
  bool Offer(const ToastReq& req);

 private:
  void run(std::stop_token stop);
  void serve(const ToastReq& req);

  ToastShower& shower_;
  Translate tr_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<ToastReq> queue_;
  bool ring_shown_ = false;  // the toaster thread's own
  std::jthread thread_;      // last: started after the rest is built
};

}  // namespace zelvo::desktop

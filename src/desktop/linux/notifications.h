// Toasts as desktop notifications through libnotify (the freedesktop
// notification service on the session bus). libnotify belongs to the main
// loop's thread: Show and ClearAll hand their work to the loop and return
// at once; a click on a notification or one of its buttons comes back on
// that thread to the activation function with the toast's argument
// ("open", "ring:N:open", "ring:N:answer", "ring:N:decline").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/toaster.h"
#include "desktop/work_loop.h"

typedef struct _NotifyNotification NotifyNotification;

namespace zelvo::desktop {

class DesktopNotifications final : public ToastShower {
 public:
  // `app_id` names the program to the service ("desktop-entry"); `icon` is
  // the icon file's path or empty. `loop` must outlive this object, which
  // must be destroyed on the loop's thread.
  DesktopNotifications(WorkLoop& loop, std::string app_id, std::string icon,
                       std::function<void(std::string)> activate);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  Status Show(const ToastDesc& toast) override;
  // Closes every notification shown since the last clear.
  Status ClearAll() override;

 private:
  void show(const ToastDesc& toast);  // loop thread
  // Whether the service reads markup in bodies (asked once; loop thread).
  bool markup();
  void clear();                       // loop thread
  static void onAction(NotifyNotification* n, char* action, void* self);

  WorkLoop& loop_;
  const std::string app_id_;
  const std::string icon_;
  std::function<void(std::string)> activate_;
  std::vector<NotifyNotification*> shown_;  // loop thread
  std::optional<bool> markup_;              // loop thread
};

}  // namespace zelvo::desktop

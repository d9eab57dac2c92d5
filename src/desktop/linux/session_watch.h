// The user's desktop session as the auto-lock sees it: a lock of the
// session (logind's Lock signal or LockedHint, the screensaver's
// ActiveChanged(true)), suspend (logind's PrepareForSleep(true)) and
// log-off or shutdown (PrepareForShutdown(true)). Signals arrive on the
// thread-default main context of the thread that makes the watch.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/window_logic.h"

namespace zelvo::desktop {

class SessionWatch {
 public:
  // Subscribes on the system bus (logind) and the session bus (the
  // screensaver); a bus that cannot be reached is left out. The session is
  // the one XDG_SESSION_ID names, else the one of this process.
  explicit SessionWatch(std::function<void(SessionEvent)> on_event);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  // The logind session path followed, or empty.
  const std::string& session_path() const { return session_; }

 private:
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                       const gchar* name, GVariant* params, gpointer self);
  void subscribe(GDBusConnection* bus, const char* sender, const char* iface, const char* member,
                 const char* path);

  std::function<void(SessionEvent)> on_event_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_bus_ = nullptr;
  std::string session_;
  std::vector<std::pair<GDBusConnection*, guint>> subs_;
};

}  // namespace zelvo::desktop

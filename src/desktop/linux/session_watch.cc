/*
 * Turns D-Bus signals from logind and the screensavers into session events for one callback. The
 * constructor connects to each bus, finds the session's object path and subscribes with the watch
 * itself as user data; a single static handler then picks the event by signal name. One real lock
 * can come in by several routes, so the callback must accept repeated Lock events. The
 * subscriptions last until the destructor.
 */
#include "desktop/linux/session_watch.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zelvo::desktop {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Asks logind by session id first, then by process id when the variable is unset or empty or that
// lookup fails. Each call waits at most 2,000 ms, so two timeouts take about 4 s; the result is
// then empty.
std::string SessionPath(GDBusConnection* bus) {
  GVariant* r = nullptr;
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
    r = g_dbus_connection_call_sync(bus, kLogind, kManagerPath, kManager, "GetSession", g_variant_new("(s)", id),
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  }
  if (!r) {
    r = g_dbus_connection_call_sync(bus, kLogind, kManagerPath, kManager, "GetSessionByPID",
                                    g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  }
  if (!r) return "";
  const gchar* path = nullptr;
  g_variant_get(r, "(&o)", &path);
  // The "&o" format lends a pointer into r, so the path is copied before the unref.
  std::string out = path;
  g_variant_unref(r);
  return out;
}

bool FirstBool(GVariant* params) {
  // The type is checked first, since g_variant_get needs a matching format; other shapes count as
  // false.
  return g_variant_n_children(params) > 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)")) &&
         [&] {
           gboolean b = FALSE;
           g_variant_get(params, "(b)", &b);
           return b != FALSE;
         }();
}

}  // namespace

SessionWatch::SessionWatch(std::function<void(SessionEvent)> on_event) : on_event_(std::move(on_event)) {
  system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (system_) {
    subscribe(system_, kLogind, kManager, "PrepareForSleep", kManagerPath);
    subscribe(system_, kLogind, kManager, "PrepareForShutdown", kManagerPath);
    session_ = SessionPath(system_);
    // The path filter keeps other sessions' locks out; without a path neither signal is
    // subscribed.
    if (!session_.empty()) {
      subscribe(system_, kLogind, "org.freedesktop.login1.Session", "Lock", session_.c_str());
      subscribe(system_, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", session_.c_str());
    }
  }
  session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session_bus_) {
    subscribe(session_bus_, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr);
    subscribe(session_bus_, nullptr, "org.gnome.ScreenSaver", "ActiveChanged", nullptr);
  }
}

SessionWatch::~SessionWatch() {
  // A subscription id has meaning only on its own connection, hence the pairs, and is removed
  // while that connection is still referenced.
  for (auto& [bus, id] : subs_) g_dbus_connection_signal_unsubscribe(bus, id);
  if (system_) g_object_unref(system_);
  if (session_bus_) g_object_unref(session_bus_);
}

void SessionWatch::subscribe(GDBusConnection* bus, const char* sender, const char* iface, const char* member,
                             const char* path) {
  subs_.emplace_back(bus, g_dbus_connection_signal_subscribe(bus, sender, iface, member, path, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, &SessionWatch::onSignal,
                                                             this, nullptr));
}

void SessionWatch::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GVariant* params, gpointer p) {
  auto* self = static_cast<SessionWatch*>(p);
  if (!self->on_event_) return;
  if (std::strcmp(name, "Lock") == 0) {
    self->on_event_(SessionEvent::Lock);
  } else if (std::strcmp(name, "ActiveChanged") == 0) {
    if (FirstBool(params)) self->on_event_(SessionEvent::Lock);
  } else if (std::strcmp(name, "PrepareForSleep") == 0) {
    // logind sends true before the sleep and false after waking; the false is dropped.
    if (FirstBool(params)) self->on_event_(SessionEvent::Suspend);
  } else if (std::strcmp(name, "PrepareForShutdown") == 0) {
    if (FirstBool(params)) self->on_event_(SessionEvent::LogOff);
  } else if (std::strcmp(name, "PropertiesChanged") == 0) {
    // (interface, changed {name: value}, invalidated): LockedHint turning on.
    GVariant* changed = g_variant_get_child_value(params, 1);
    gboolean locked = FALSE;
    // The lookup fails when LockedHint is absent or not a boolean, so changes to other properties
    // pass silently.
    if (g_variant_lookup(changed, "LockedHint", "b", &locked) && locked) self->on_event_(SessionEvent::Lock);
    g_variant_unref(changed);
  }
}

}  // namespace zelvo::desktop

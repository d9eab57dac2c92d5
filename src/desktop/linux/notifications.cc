/*
 * Turns each toast into a libnotify notification and routes clicks back to one callback. The
 * public calls only queue closures on the loop; the private ones do the work there, so the list of
 * shown notifications and the cached markup answer need no lock. A notification that was shown
 * keeps one reference in that list until a clear or the destructor drops it.
 */
#include "desktop/linux/notifications.h"

#include <libnotify/notify.h>

#include <string_view>
#include <utility>

#include "base/log.h"

namespace zelvo::desktop {
namespace {

// The argument each action carries, kept with the notification.
struct ActionArg {
  void* owner;
  std::string arg;
};

}  // namespace

DesktopNotifications::DesktopNotifications(WorkLoop& loop, std::string app_id, std::string icon,
                                           std::function<void(std::string)> activate)
    : loop_(loop), app_id_(std::move(app_id)), icon_(std::move(icon)), activate_(std::move(activate)) {
  // libnotify is initialised once per process, so a second object skips it.
  if (!notify_is_initted()) notify_init("Zelvo");
}

DesktopNotifications::~DesktopNotifications() {
  // Drops the references only; nothing is closed here, unlike in clear().
  for (NotifyNotification* n : shown_) g_object_unref(n);
}

Status DesktopNotifications::Show(const ToastDesc& toast) {
  // The toast is copied into the closure, because the caller's may be gone when the loop runs it.
  loop_.Do([this, toast] { show(toast); });
  return {};
}

Status DesktopNotifications::ClearAll() {
  loop_.Do([this] { clear(); });
  return {};
}

bool DesktopNotifications::markup() {
  if (!markup_) {
    bool found = false;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c != nullptr; c = c->next) {
      if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") found = true;
    }
    g_list_free_full(caps, g_free);
    markup_ = found;
  }
  return *markup_;
}

void DesktopNotifications::show(const ToastDesc& t) {
  // A server that reads markup in the body would take a translation's "&"
  // or "<" as markup: the body goes as text.
  std::string body = t.Body;
  if (markup()) {
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  NotifyNotification* n =
      notify_notification_new(t.Title.c_str(), body.c_str(), icon_.empty() ? nullptr : icon_.c_str());
  notify_notification_set_app_name(n, "Zelvo");
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(app_id_.c_str()));
  if (t.Silent) notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
  if (t.Critical) {
    notify_notification_set_urgency(n, NOTIFY_URGENCY_CRITICAL);
    notify_notification_set_timeout(n, NOTIFY_EXPIRES_NEVER);
  }
  // Each action gets its own ActionArg, which libnotify owns and frees through the last callback.
  const auto add = [&](const std::string& id, const std::string& label, const std::string& arg) {
    notify_notification_add_action(
        n, id.c_str(), label.c_str(), &DesktopNotifications::onAction, new ActionArg{this, arg},
        [](gpointer p) { delete static_cast<ActionArg*>(p); });
  };
  // "default" is a click on the notification itself (libnotify wants a
  // label even for it).
  add("default", t.Title, t.Launch);
  // A button's id doubles as its argument, while a click on the notification carries Launch.
  for (const ToastAction& a : t.Actions) add(a.Id, a.Label, a.Id);
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) {
    LogAs("уведомление", err ? err->message : "not shown");
    if (err) g_error_free(err);
    // Not in shown_ yet, so the reference is dropped here.
    g_object_unref(n);
    return;
  }
  shown_.push_back(n);
}

void DesktopNotifications::clear() {
  for (NotifyNotification* n : shown_) {
    GError* err = nullptr;
    // A failed close is logged and the reference still dropped, so one failure does not keep the
    // rest open.
    if (!notify_notification_close(n, &err)) {
      LogAs("уведомления: убрать", err ? err->message : "not closed");
      if (err) g_error_free(err);
    }
    g_object_unref(n);
  }
  shown_.clear();
}

void DesktopNotifications::onAction(NotifyNotification*, char*, void* p) {
  auto* a = static_cast<ActionArg*>(p);
  auto* self = static_cast<DesktopNotifications*>(a->owner);
  if (self->activate_) self->activate_(a->arg);
}

}  // namespace zelvo::desktop

#include "desktop/linux/tray_indicator.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>

#include "base/atomic_file.h"
#include "base/log.h"

namespace zelvo::desktop {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
// The waits before offering the item again, doubling from the first to
// the last: a loaded computer may take a while over an offer that comes.
constexpr unsigned kFirstWaitS = 2;
constexpr unsigned kLastWaitS = 64;

// Where the library puts the item: its path and the ID with every
// character but ASCII letters and digits made "_".
std::string ItemPath(const std::string& id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : id) path += g_ascii_isalnum(c) ? c : '_';
  return path;
}

}  // namespace

IndicatorTray::IndicatorTray(WorkLoop& loop, const std::string& id, const pic::Image& icon,
                             const std::filesystem::path& folder, TrayMenu menu)
    : loop_(loop), menu_(std::move(menu)), path_(ItemPath(id)), wait_s_(kFirstWaitS) {
  const TrayPictures pics = MakeTrayPictures(icon);
  const pic::Image* each[3] = {&pics.plain, &pics.dot, &pics.locked};
  const char* names[3] = {"zelvo-tray", "zelvo-tray-dot", "zelvo-tray-locked"};
  for (int i = 0; i < 3; ++i) {
    names_[i] = names[i];
    auto png = EncodePNG(*each[i]);
    if (!png) continue;
    if (auto w = WriteFileAtomic(folder / (names_[i] + ".png"), *png); !w) LogAs("tray", w.error().Message());
  }
  ind_ = app_indicator_new_with_path(id.c_str(), names_[0].c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS,
                                     folder.c_str());
  // Without a StatusNotifierItem host the library falls back to an old
  // XEmbed status icon after a while, and that path crashed the program on
  // a desktop with no tray at all. The item stays registered-ready instead
  // and shows as soon as a host appears.
  AppIndicatorClass* kind = APP_INDICATOR_GET_CLASS(ind_);
  kind->fallback = nullptr;
  kind->unfallback = nullptr;
  gtk_menu_ = gtk_menu_new();
  const auto item = [&](std::function<void()>* fn) {
    GtkWidget* w = gtk_menu_item_new_with_label("");
    g_signal_connect(w, "activate", G_CALLBACK(&IndicatorTray::onItem), fn);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu_), w);
    gtk_widget_show(w);
    return w;
  };
  open_ = item(&menu_.open);
  lock_ = item(&menu_.lock);
  update_ = item(&menu_.update);
  GtkWidget* sep = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu_), sep);
  gtk_widget_show(sep);
  quit_ = item(&menu_.quit);
  gtk_widget_hide(update_);
  app_indicator_set_menu(ind_, GTK_MENU(gtk_menu_));
  // A middle click (the closest a StatusNotifierItem host comes to a plain
  // click) opens the window.
  app_indicator_set_secondary_activate_target(ind_, open_);
  app_indicator_set_status(ind_, APP_INDICATOR_STATUS_ACTIVE);
  g_signal_connect(ind_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&IndicatorTray::onTaken), this);
  gone_ = g_cancellable_new();
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                            &IndicatorTray::onWatcher, &IndicatorTray::onNoWatcher, this, nullptr);
}

IndicatorTray::~IndicatorTray() {
  g_bus_unwatch_name(watch_);
  if (offer_) g_source_remove(offer_);
  // An offer on its way ends with its callback told so, without the tray.
  g_cancellable_cancel(gone_);
  g_object_unref(gone_);
  if (ind_) {
    g_signal_handlers_disconnect_by_data(ind_, this);
    app_indicator_set_status(ind_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(ind_);
  }
}

void IndicatorTray::armOffer() {
  if (offer_ || offering_ || taken_ || !watcher_) return;
  offer_ = g_timeout_add_seconds(wait_s_, &IndicatorTray::onOfferDue, this);
}

void IndicatorTray::offerLater() {
  offering_ = false;
  wait_s_ = std::min(wait_s_ * 2, kLastWaitS);
  armOffer();
}

void IndicatorTray::onTaken(AppIndicator*, int taken, void* self) {
  auto* t = static_cast<IndicatorTray*>(self);
  t->taken_ = taken;
  if (taken) t->wait_s_ = kFirstWaitS;
  t->armOffer();
}

void IndicatorTray::onWatcher(GDBusConnection*, const char*, const char*, void* self) {
  auto* t = static_cast<IndicatorTray*>(self);
  t->watcher_ = true;
  t->armOffer();
}

void IndicatorTray::onNoWatcher(GDBusConnection*, const char*, void* self) {
  auto* t = static_cast<IndicatorTray*>(self);
  t->watcher_ = false;
  t->taken_ = false;
}

int IndicatorTray::onOfferDue(void* self) {
  auto* t = static_cast<IndicatorTray*>(self);
  t->offer_ = 0;
  if (t->taken_ || !t->watcher_) return G_SOURCE_REMOVE;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return G_SOURCE_REMOVE;
  t->offering_ = true;
  g_dbus_connection_call(bus, g_dbus_connection_get_unique_name(bus), t->path_.c_str(),
                         "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItem, "Id"), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, t->gone_, &IndicatorTray::onItemThere, t);
  g_object_unref(bus);
  return G_SOURCE_REMOVE;
}

void IndicatorTray::onItemThere(GObject* bus, GAsyncResult* res, void* self) {
  GError* error = nullptr;
  GVariant* id = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* t = static_cast<IndicatorTray*>(self);
  if (!id) {
    // Not on the bus yet: the library has not had its connection.
    g_error_free(error);
    t->offerLater();
    return;
  }
  g_variant_unref(id);
  g_dbus_connection_call(G_DBUS_CONNECTION(bus), kWatcher, "/StatusNotifierWatcher", kWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", t->path_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, t->gone_, &IndicatorTray::onOffered, t);
}

void IndicatorTray::onOffered(GObject* bus, GAsyncResult* res, void* self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* t = static_cast<IndicatorTray*>(self);
  if (reply) {
    g_variant_unref(reply);
    t->offering_ = false;
    t->taken_ = true;
    t->wait_s_ = kFirstWaitS;
    return;
  }
  LogAs("tray", std::string("the tray host refused the icon: ") + error->message);
  g_error_free(error);
  t->offerLater();
}

void IndicatorTray::onItem(GtkWidget*, void* fn) {
  auto* f = static_cast<std::function<void()>*>(fn);
  if (*f) (*f)();
}

void IndicatorTray::SetLook(TrayPicture picture, const std::string& tooltip) {
  loop_.Do([this, picture, tooltip] {
    app_indicator_set_icon_full(ind_, names_[static_cast<int>(picture)].c_str(), tooltip.c_str());
    app_indicator_set_title(ind_, tooltip.c_str());
  });
}

void IndicatorTray::SetLabels(const TrayLabels& l) {
  loop_.Do([this, l] {
    gtk_menu_item_set_label(GTK_MENU_ITEM(open_), l.Open.c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(lock_), l.Lock.c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(update_), l.Update.c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(quit_), l.Quit.c_str());
  });
}

void IndicatorTray::ShowUpdateItem(bool on) {
  loop_.Do([this, on] { gtk_widget_set_visible(update_, on); });
}

}  // namespace zelvo::desktop

#include "desktop/linux/tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "base/atomic_file.h"
#include "base/log.h"

namespace zelvo::desktop {

IndicatorTray::IndicatorTray(WorkLoop& loop, const std::string& id, const pic::Image& icon,
                             const std::filesystem::path& folder, TrayMenu menu)
    : loop_(loop), menu_(std::move(menu)) {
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
}

IndicatorTray::~IndicatorTray() {
  if (ind_) {
    app_indicator_set_status(ind_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(ind_);
  }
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

// The tray icon as a StatusNotifierItem through libayatana-appindicator,
// with its menu (Open, Lock, Update, Quit). GTK belongs to the main loop's
// thread: the TrayView calls, which come from any thread, are handed to the
// loop; menu choices run on it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/tray_icons.h"
#include "desktop/tray_state.h"
#include "desktop/work_loop.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace zelvo::desktop {

struct TrayMenu {
  std::function<void()> open, lock, update, quit;
};

class IndicatorTray final : public TrayView {
 public:
  // Writes the three pictures of `icon` as PNGs into `folder` (the data
  // root) for the tray to show, and registers the item as `id`. Needs GTK
  // initialised; must be made and destroyed on the loop's thread, which
  // must outlive it.
  IndicatorTray(WorkLoop& loop, const std::string& id, const pic::Image& icon, const std::filesystem::path& folder,
                TrayMenu menu);
  ~IndicatorTray() override;
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  void SetLook(TrayPicture picture, const std::string& tooltip) override;
  void SetLabels(const TrayLabels& labels) override;
  void ShowUpdateItem(bool on) override;

 private:
  static void onItem(GtkWidget* item, void* fn);

  WorkLoop& loop_;
  TrayMenu menu_;
  std::string names_[3];  // icon names in the theme path, by TrayPicture
  AppIndicator* ind_ = nullptr;
  GtkWidget* gtk_menu_ = nullptr;
  GtkWidget* open_ = nullptr;
  GtkWidget* lock_ = nullptr;
  GtkWidget* update_ = nullptr;
  GtkWidget* quit_ = nullptr;
};

}  // namespace zelvo::desktop

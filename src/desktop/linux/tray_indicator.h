// The tray icon as a StatusNotifierItem through libayatana-appindicator,
// with its menu (Open, Lock, Update, Quit). GTK belongs to the main loop's
// thread: the TrayView calls, which come from any thread, are handed to the
// loop; menu choices run on it.
//
// While a tray host's watcher is on the bus and has not taken the item,
// the item is offered to it again after a while, the wait doubling each
// time: the library gets its bus connection and looks for the watcher side
// by side, and when the watcher's answer comes first it never offers the
// item (until the watcher restarts); a watcher may also refuse an offer.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/tray_icons.h"
#include "desktop/tray_state.h"
#include "desktop/work_loop.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GObject GObject;

namespace zelvo::desktop {

struct TrayMenu {
  std::function<void()> open, lock, update, quit;
};

class IndicatorTray final : public TrayView {
 public:
  // Writes the three pictures of `icon` as PNGs into `folder` (the data
  // root) for the tray to show, and registers the item as `id`. Needs GTK
  // initialised; must be made and destroyed on the loop's thread (whose
  // default context runs the library's callbacks and the offers), which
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
  // An offer after the current wait, unless one is armed or not needed.
  void armOffer();
  // The offer failed: the next one after a wait twice as long.
  void offerLater();
  static void onTaken(AppIndicator* ind, int taken, void* self);
  static void onWatcher(GDBusConnection* bus, const char* name, const char* owner, void* self);
  static void onNoWatcher(GDBusConnection* bus, const char* name, void* self);
  static int onOfferDue(void* self);
  // The steps of an offer: the item answers on the bus, then the watcher
  // takes it.
  static void onItemThere(GObject* bus, GAsyncResult* res, void* self);
  static void onOffered(GObject* bus, GAsyncResult* res, void* self);

  WorkLoop& loop_;
  TrayMenu menu_;
  std::string names_[3];  // icon names in the theme path, by TrayPicture
  std::string path_;      // the item's object path on the session bus
  AppIndicator* ind_ = nullptr;
  bool taken_ = false;    // the watcher has the item
  bool watcher_ = false;  // a watcher is on the bus
  unsigned watch_ = 0;
  unsigned offer_ = 0;    // the armed offer's source
  bool offering_ = false;
  unsigned wait_s_;       // the wait before the next offer
  GCancellable* gone_ = nullptr;  // cancelled when the tray goes
  GtkWidget* gtk_menu_ = nullptr;
  GtkWidget* open_ = nullptr;
  GtkWidget* lock_ = nullptr;
  GtkWidget* update_ = nullptr;
  GtkWidget* quit_ = nullptr;
};

}  // namespace zelvo::desktop

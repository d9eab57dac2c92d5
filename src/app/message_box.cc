/*
 * Runs a modal GTK dialog and waits for its answer, unless an installed recorder supplies the
 * answer before GTK is touched.
 */
#include "app/message_box.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace zelvo::app {
namespace {

std::function<bool(const MessageBoxCall&)>& recorder() {
  static std::function<bool(const MessageBoxCall&)> record;
  return record;
}

}  // namespace

void RecordMessageBoxes(std::function<bool(const MessageBoxCall&)> record) { recorder() = std::move(record); }

bool MessageBox(const std::string& text, bool yes_no, bool error) {
  if (recorder()) return recorder()({text, yes_no, error});
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Zelvo: %s\n", text.c_str());
    return false;
  }
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING,
                                        yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Zelvo");
  const int answer = gtk_dialog_run(GTK_DIALOG(d));
  // Destroying the dialog leaves events queued; draining them below lets the box vanish even if no
  // main loop runs afterwards.
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration();
  // Closing the box from its window frame gives another response code, so it counts as No.
  return answer == GTK_RESPONSE_YES;
}

}  // namespace zelvo::app

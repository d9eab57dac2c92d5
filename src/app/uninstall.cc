/*
 * Carries an uninstall from the instance check to the exit status. Taking the instance lock comes
 * first, so no running program is using the data when it is erased. After a Yes the keys and data
 * are wiped, the desktop integration is removed and the folder goes last; a failed step is logged
 * and the next one still runs.
 */
#include "app/uninstall.h"

#include <vector>

#include "app/account_host.h"
#include "app/message_box.h"
#include "base/log.h"
#include "desktop/linux/install.h"
#include "desktop/linux/key_platform.h"
#include "desktop/linux/single_instance.h"
#include "desktop/prefs.h"
#include "i18n/render.h"

namespace zelvo::app {

int RunUninstall(const std::filesystem::path& root) {
  using namespace zelvo::desktop;
  std::unique_ptr<Prefs> prefs = LoadPrefs(root / "desktop.json");
  auto tr = [&](std::string_view key) {
    return i18n::Render(ProgramLang(prefs.get()), i18n::Text{std::string(key), {}, {}});
  };
  // Without its data root no instance can be running (the lock lives there).
  std::error_code ec;
  if (std::filesystem::is_directory(root, ec)) {
    Result<bool> first = SingleInstance();
    if (!first) {
      MessageBox(tr("win.startFail") + first.error().Message(), false, true);
      return 1;
    }
    // A successful result holding false means another instance has the lock; it is woken, and
    // nothing is erased.
    if (!*first) {
      if (Status w = WakeFirst(); !w) Log(w.error().Message());
      MessageBox(tr("win.quitFirst"), false, false);
      return 0;
    }
  }
  // Without a display this returns false, so an unattended run erases nothing.
  if (!MessageBox(tr("win.uninstallAsk"), true, false)) {
    ReleaseInstance();
    return 0;
  }
  std::vector<Error> errors;
  if (std::filesystem::is_directory(root, ec)) {
    if (Status s = keys::wipeAll(WipeSetupFor(LinuxKekPlatform(root)), root); !s) errors.push_back(s.error());
  }
  if (Status s = Uninstall(); !s) errors.push_back(s.error());
  if (!errors.empty()) LogAs("uninstall", Join(std::move(errors)).Message());
  MessageBox(tr("win.uninstalled"), false, false);
  // The lock sits inside the folder removed next, so it is given up first.
  ReleaseInstance();
  if (std::filesystem::is_directory(root, ec)) {
    if (Status s = removeProgram(root); !s) LogAs("uninstall", s.error().Message());
  }
  return 0;
}

}  // namespace zelvo::app

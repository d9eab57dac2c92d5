// What a test build lets the environment change, so tests and the run
// command can drive the real program. Compiled in only with the CMake option
// ZELVO_TEST_HOOKS, and even then active only when ZELVO_ROOT is set; a
// build without the option reads none of these variables and opens no port.
//
//   ZELVO_TEST_FAKE_MEDIA=1  the browser's fake camera and microphone
//   ZELVO_TEST_DEVTOOLS=1    a DevTools port on loopback, its number written
//                            to "devtools-port.txt" in the data root
//   ZELVO_RELAY              the relay base in place of the built-in one
//   ZELVO_RELAY_ROOT         a PEM file: the relay's root in place of the
//                            built-in one
//   ZELVO_TEST_INSTALL=1     install and update as outside test mode (the
//                            program installs nothing in test mode otherwise)
//   ZELVO_TEST_TPM           the TPM's TCTI configuration (a software TPM,
//                            "swtpm:path=SOCKET"), then counted as
//                            present; "none": no TPM on this machine
//   ZELVO_TEST_LOG=1         the program's log lines go to standard error
//                            (the program discards them otherwise)
//   ZELVO_TEST_MESSAGE_BOXES a file: each message box is appended to it as
//                            one line, "<error|warning> <ok|yes-no>: TEXT",
//                            instead of being shown, and answered Yes when
//                            ZELVO_TEST_MESSAGE_ANSWER is "yes", else No
// Every link address the session shows goes to "dev-link.txt" in the data
// root, for a phone driver to scan.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/linux/tpm_chip.h"

namespace zelvo::app {

struct TestHooks {
  bool active = false;
  bool fakeMedia = false;
  bool devtools = false;
  std::string relayBase;     // empty: the built-in base
  std::string relayRootPem;  // empty: the built-in root
  std::string tpm;           // empty: the machine's own TPM
  bool install = false;
  bool log = false;
  std::string messageBoxes;  // empty: message boxes are shown
  bool answerYes = false;
};

// The hooks of this build and environment. An unreadable ZELVO_RELAY_ROOT
// is an error.
Result<TestHooks> ReadTestHooks();

// The TPM the program uses: the machine's own, or the one the hooks name.
desktop::TpmOptions HookTpm(const TestHooks& hooks);

// Sends the message boxes where the hooks say (nothing when they name no
// file).
void RecordHookMessageBoxes(const TestHooks& hooks);

// The browser switches the hooks add.
std::vector<std::string> HookSwitches(const TestHooks& hooks);

// Writes the browser's DevTools port (from its "DevToolsActivePort" file in
// `profile`) to "devtools-port.txt" in `root`.
Status PublishDevToolsPort(const std::filesystem::path& profile, const std::filesystem::path& root);

// Writes one link address to "dev-link.txt" in `root`.
Status WriteDevLink(const std::filesystem::path& root, std::string_view address);

}  // namespace zelvo::app

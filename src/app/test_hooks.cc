/*
 * Gathers the test settings from the environment into one TestHooks value, which other functions
 * here turn into TPM options, a message box recorder and browser switches. Two more functions
 * write small text files into the data root for outside test drivers. With the hooks compiled out,
 * the value keeps its defaults, and those defaults add no switches and install no recorder.
 */
#include "app/test_hooks.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/message_box.h"
#include "base/atomic_file.h"

namespace zelvo::app {
namespace {

#ifdef ZELVO_TEST_HOOKS
// Only the exact value "1" switches a hook on; "true" or "yes" leaves it off.
bool on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "1";
}

// Unset and empty variables look the same to the caller, and no string is built from a null
// pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}
#endif

}  // namespace

Result<TestHooks> ReadTestHooks() {
  TestHooks h;
#ifdef ZELVO_TEST_HOOKS
  if (env("ZELVO_ROOT").empty()) return h;
  h.active = true;
  h.fakeMedia = on("ZELVO_TEST_FAKE_MEDIA");
  h.devtools = on("ZELVO_TEST_DEVTOOLS");
  h.relayBase = env("ZELVO_RELAY");
  h.tpm = env("ZELVO_TEST_TPM");
  h.install = on("ZELVO_TEST_INSTALL");
  h.log = on("ZELVO_TEST_LOG");
  h.messageBoxes = env("ZELVO_TEST_MESSAGE_BOXES");
  h.answerYes = env("ZELVO_TEST_MESSAGE_ANSWER") == "yes";
  if (std::string root = env("ZELVO_RELAY_ROOT"); !root.empty()) {
    std::ifstream in(root, std::ios::binary);
    h.relayRootPem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file fails too: an empty relayRootPem means the built-in root, so going on would
    // quietly test against the wrong certificate.
    if (h.relayRootPem.empty()) return Fail(Error::New("ZELVO_RELAY_ROOT: cannot read " + root));
  }
#endif
  return h;
}

desktop::TpmOptions HookTpm(const TestHooks& hooks) {
  if (hooks.tpm.empty()) return {};
  // A device path that cannot exist: the machine reports no TPM.
  if (hooks.tpm == "none") return {"device:/nonexistent/tpmrm0", "/nonexistent/tpmrm0"};
  return {hooks.tpm, ""};
}

void RecordHookMessageBoxes(const TestHooks& hooks) {
  if (hooks.messageBoxes.empty()) return;
  // The file name and answer are captured by value because the recorder stays installed after this
  // call returns.
  RecordMessageBoxes([file = hooks.messageBoxes, yes = hooks.answerYes](const MessageBoxCall& box) {
    std::ofstream out(file, std::ios::app);
    out << (box.error ? "error" : "warning") << (box.yes_no ? " yes-no: " : " ok: ") << box.text << "\n";
    // An OK box yields false even when the answer is set to yes, just as the real dialog does.
    return box.yes_no && yes;
  });
}

std::vector<std::string> HookSwitches(const TestHooks& hooks) {
  std::vector<std::string> out;
  if (hooks.fakeMedia) {
    out.emplace_back("--use-fake-device-for-media-stream");
    out.emplace_back("--use-fake-ui-for-media-stream");
  }
  if (hooks.devtools) {
    out.emplace_back("--remote-debugging-address=127.0.0.1");
    // Port 0 lets the system pick a free port, which is why PublishDevToolsPort has to read the
    // number back from the profile.
    out.emplace_back("--remote-debugging-port=0");
  }
  return out;
}

Status PublishDevToolsPort(const std::filesystem::path& profile, const std::filesystem::path& root) {
  std::ifstream in(profile / "DevToolsActivePort");
  std::string port;
  // Only the first line counts, and it must be all digits: "41234" passes, while an empty line or
  // "41234 " is refused.
  if (!std::getline(in, port) || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    return Fail(Error::New("the browser wrote no DevTools port"));
  }
  return WriteFileAtomic(root / "devtools-port.txt", AsBytes(port + "\n"));
}

Status WriteDevLink(const std::filesystem::path& root, std::string_view address) {
  return WriteFileAtomic(root / "dev-link.txt", AsBytes(std::string(address) + "\n"));
}

}  // namespace zelvo::app

/*
 * Builds the desktop entry texts in memory and writes them through one helper. A path first passes
 * ExecArg, whose failure stops the write, so an old entry stays as it was. The application entry
 * doubles as the record of the installed build: writeEntries stores the number and InstalledBuild
 * parses it back.
 */
#include "desktop/linux/desktop_entry.h"

#include <sys/stat.h>

#include <charconv>
#include <system_error>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "desktop/linux/data_root.h"

namespace zelvo::desktop {
namespace {

Status writeEntry(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  // A fresh account may have neither an applications nor an autostart folder yet; folders already
  // there are no error.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Fail(Error::New("entry: " + path.parent_path().string() + ": " + ec.message()));
  if (Status s = WriteFileAtomic(path, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())); !s) {
    return s;
  }
  // Desktop files are not secret; the menus of the session read them.
  ::chmod(path.c_str(), 0644);
  return {};
}

}  // namespace

// Two passes, in this order: the first quotes for the command line, the second escapes the result
// for the file. For example, a$b becomes "a\$b" and then "a\\$b"; one backslash ends up as four,
// and 50% as "50%%".
Result<std::string> ExecArg(std::string_view arg) {
  if (!IsValidUtf8(arg)) return Fail(Error::New("entry: the path is not valid UTF-8"));
  std::string quoted = "\"";
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7f) return Fail(Error::New("entry: the path holds a control character"));
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += static_cast<char>(c);
  }
  quoted += '"';
  // The Exec value is then a string value of the file: its backslashes are
  // escaped once more, and a per cent sign would start a field code.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

std::filesystem::path ApplicationEntry() { return ApplicationsDir() / (AppId() + ".desktop"); }
std::filesystem::path AutostartEntry() { return AutostartDir() / (AppId() + ".desktop"); }

Status writeEntries(const std::filesystem::path& installed, std::string_view version, int64_t build) {
  Result<std::string> exec = ExecArg(installed.string());
  if (!exec) return Fail(exec.error());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zelvo\n"
      "Comment=End-to-end encrypted messenger\n"
      "Exec=" + *exec + "\n"
      "Terminal=false\n"
      "Categories=Network;InstantMessaging;\n"
      "StartupNotify=true\n"
      "Actions=uninstall;\n"
      "X-Zelvo-Version=" + std::string(version) + "\n"
      "X-Zelvo-Build=" + std::to_string(build) + "\n"
      "\n"
      "[Desktop Action uninstall]\n"
      "Name=Uninstall Zelvo\n"
      "Exec=" + *exec + " --uninstall\n";
  return writeEntry(ApplicationEntry(), text);
}

int64_t InstalledBuild() {
  Result<std::optional<Bytes>> read = ReadFileIfPresent(ApplicationEntry());
  if (!read || !*read) return 0;
  std::string_view text(reinterpret_cast<const char*>((*read)->data()), (*read)->size());
  // The leading newline ties the match to the start of a line, so the same text inside another
  // value is not taken.
  constexpr std::string_view key = "\nX-Zelvo-Build=";
  size_t at = text.find(key);
  if (at == std::string_view::npos) return 0;
  text.remove_prefix(at + key.size());
  int64_t build = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), build);
  // The number must fill the line: "12\n" gives 12, while "12a", an empty value or one too large
  // for int64_t gives 0, as if nothing were installed.
  if (ec != std::errc() || (end != text.data() + text.size() && *end != '\n')) return 0;
  return build;
}

Status SetAutostart(bool on) {
  if (!on) {
    std::error_code ec;
    // A missing file is reported by the return value of remove, not through ec.
    std::filesystem::remove(AutostartEntry(), ec);
    if (ec) return Fail(Error::New("autostart: " + ec.message()));
    return {};
  }
  Result<std::string> exec = ExecArg(Installed().string());
  if (!exec) return Fail(exec.error());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zelvo\n"
      "Exec=" + *exec + " --tray\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return writeEntry(AutostartEntry(), text);
}

}  // namespace zelvo::desktop

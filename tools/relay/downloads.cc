/*
 * Checks a requested name against a short list of allowed characters, then opens it and passes the
 * descriptor and its size on as a FileBody.
 */
#include "relay/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zelvo::relay {

bool ValidDownloadName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

std::shared_ptr<const FileBody> OpenDownload(const std::filesystem::path& folder, std::string_view name) {
  if (folder.empty() || !ValidDownloadName(name)) return nullptr;
  int fd = ::open((folder / std::string(name)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file that will be
  // read. A directory also opens read-only and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return FileBodyFromDescriptor(fd, static_cast<int64_t>(st.st_size));
}

}  // namespace zelvo::relay

/*
 * Walks folders and searches their regular files for byte strings, and builds the spellings a key
 * may take so that they can be searched for too. A file is held in memory whole and searched once
 * per needle, so it gives at most one entry per needle, however often that occurs.
 */
#include "demo/leaks.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "base/encoding.h"

namespace zelvo::demo {

std::vector<std::string> FindLeaks(const std::vector<std::filesystem::path>& roots, const std::vector<Needle>& needles) {
  std::vector<std::string> found;
  for (const std::filesystem::path& root : roots) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        found.push_back(it->path().string() + ": unreadable");
        continue;
      }
      for (const Needle& n : needles) {
        // std::search finds an empty pattern in any range, so an empty needle would be reported
        // for each file.
        if (n.bytes.empty()) continue;
        const ByteView hay = AsBytes(body);  // bytes compared unsigned, as the needles are
        if (std::search(hay.begin(), hay.end(), n.bytes.begin(), n.bytes.end()) != hay.end()) {
          found.push_back(it->path().string() + ": " + n.label);
        }
      }
    }
    // A walk that fails is itself a finding, so a missing folder does not pass for one without
    // leaks.
    if (ec) found.push_back(root.string() + ": " + ec.message());
  }
  return found;
}

std::vector<Needle> KeyForms(const std::string& label, ByteView key) {
  std::string upper = Hex(key);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return {{label + " (bytes)", ToBytes(key)},
          {label + " (hex)", ToBytes(Hex(key))},
          {label + " (HEX)", ToBytes(upper)},
          {label + " (base64)", ToBytes(Base64(key))},
          {label + " (base64url)", ToBytes(Base64Url(key))}};
}

}  // namespace zelvo::demo

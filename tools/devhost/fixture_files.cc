/*
 * Reads a folder tree into memory as pairs of name and bytes, sorted by name, and gives up with an
 * error on a failed read or step instead of returning part of the list.
 */
#include "devhost/fixture_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zelvo::devhost {

Result<std::vector<FixtureFile>> ReadFixtures(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(Error::New("devhost: no fixture folder " + dir));
  std::vector<FixtureFile> out;
  // A failed step ends the loop just as the last entry does; only the check of ec after the loop
  // tells the two apart.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) return std::unexpected(Error::New("devhost: cannot read " + it->path().string()));
    // The file a/b.html under dir becomes "fixtures/a/b.html".
    out.push_back({"fixtures/" + fs::relative(it->path(), dir).generic_string(), std::move(bytes)});
  }
  if (ec) return std::unexpected(Error::New("devhost: cannot list " + dir + ": " + ec.message()));
  std::ranges::sort(out, {}, &FixtureFile::name);
  return out;
}

}  // namespace zelvo::devhost

/*
 * Reads a whole fixture from under build_paths::kFuzzDir into a string, aborting with a hint when
 * the file can't be opened.
 */
#include "support/fixtures.h"

#include <fstream>
#include <sstream>

#include "build_paths.h"

namespace zelvo::fuzz {

std::string Fixture(std::string_view name) {
  std::string path = std::string(build_paths::kFuzzDir) + "/fixtures/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz: missing fixture %s (run scripts/fuzz --seeds)\n", path.c_str());
    std::abort();
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zelvo::fuzz

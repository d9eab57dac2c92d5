// Test pages read from a folder and served beside the program's own pages.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zelvo::devhost {

struct FixtureFile {
  std::string name;   // "fixtures/" followed by the path inside the folder
  std::string bytes;
};

// Every regular file under `dir` (depth first, sorted by path), named
// "fixtures/<relative path>".
Result<std::vector<FixtureFile>> ReadFixtures(const std::string& dir);

}  // namespace zelvo::devhost

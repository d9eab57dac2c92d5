// Plain byte searches over folders: where any of the given byte strings
// occurs in any regular file below them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace zelvo::demo {

struct Needle {
  std::string label;  // what the report names (never the bytes themselves)
  Bytes bytes;
};

// "PATH: LABEL" for every file below `roots` that holds a needle; files
// that cannot be read are reported as such.
std::vector<std::string> FindLeaks(const std::vector<std::filesystem::path>& roots, const std::vector<Needle>& needles);

// The forms a key's bytes would take in a log: raw, lower- and upper-case
// hex, standard and URL-safe base64.
std::vector<Needle> KeyForms(const std::string& label, ByteView key);

}  // namespace zelvo::demo

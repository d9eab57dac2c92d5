// The whole of a file a test wrote or expects, as text.
#pragma once

#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "base/bytes.h"

namespace zelvo::store::testkit {

// Throws, which fails the test, when the file cannot be read.
inline std::string FileText(const std::filesystem::path& p) { return AsString(ReadFile(p).value()); }

}  // namespace zelvo::store::testkit

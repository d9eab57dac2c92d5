// Tables read from files held in memory, for tests that need a table set of
// their own (a damaged or missing one included).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "i18n/tables.h"

namespace zelvo::i18n::test {

// A reader of "i18n/<code>.json" files whose contents are given by code;
// a code without contents cannot be read.
inline TableReader MemoryTables(std::map<std::string, std::string> byCode) {
  return [files = std::move(byCode)](std::string_view name) -> Result<std::string> {
    std::string_view code = name;
    code.remove_prefix(std::string_view("i18n/").size());
    code.remove_suffix(std::string_view(".json").size());
    if (auto it = files.find(std::string(code)); it != files.end()) return it->second;
    return Fail(Error::New("open " + std::string(name) + ": file does not exist"));
  };
}

}  // namespace zelvo::i18n::test

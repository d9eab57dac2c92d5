// The rule every record name follows.
#pragma once

#include <string_view>

namespace zelvo::store {

// True when the whole name is 1 to 80 lower-case ASCII letters, digits and
// hyphens and does not begin with a hyphen. Nothing may follow, not even a
// line end: names become file names.
bool ValidRecordName(std::string_view name);

}  // namespace zelvo::store

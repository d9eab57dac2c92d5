/*
 * Accepts names of 1 to 80 lowercase ASCII letters, digits and dashes.
 */
#include "store/record_name.h"

namespace zelvo::store {
namespace {

bool NameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

bool ValidRecordName(std::string_view name) {
  // A dash may end a name but not start it.
  if (name.empty() || name.size() > 80 || name.front() == '-') return false;
  for (char c : name) {
    if (!NameChar(c)) return false;
  }
  return true;
}

}  // namespace zelvo::store

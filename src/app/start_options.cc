/*
 * Turns arguments into flags by exact comparison, in any order; a repeated flag changes nothing,
 * and the first unknown argument, even an empty one, ends parsing with an error.
 */
#include "app/start_options.h"

namespace zelvo::app {

Result<StartOptions> ParseStartOptions(const std::vector<std::string>& args) {
  StartOptions o;
  for (const std::string& a : args) {
    if (a == "--tray") {
      o.tray = true;
    } else if (a == "--uninstall") {
      o.uninstall = true;
    } else if (a == "--portable") {
      o.portable = true;
    } else if (a == "--updated") {
      o.updated = true;
    } else {
      return Fail(Error::New("unknown option: " + a));
    }
  }
  return o;
}

}  // namespace zelvo::app

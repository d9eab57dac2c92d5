// zelvo-phone: the headless phone (see README.md).
//
//   zelvo-phone [--linked --name NAME] --dir FOLDER --base URL [--default-host HOST] [--test-relay]
//               [--root FILE]
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "phone/phone.h"

// Turns the arguments into a PhoneConfig, then hands it to RunPhone with the standard streams and
// returns its status. Bad arguments and an unusable root file end with status 2 before RunPhone
// starts, which keeps them apart from its own 0 and 1. A repeated option replaces the earlier
// value.
int main(int argc, char** argv) {
  zelvo::phone::PhoneConfig config;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but stands last matches no branch and ends in the usage text.
    const bool has_value = i + 1 < argc;
    if (arg == "--dir" && has_value) {
      config.dir = argv[++i];
    } else if (arg == "--base" && has_value) {
      config.base = argv[++i];
    } else if (arg == "--default-host" && has_value) {
      config.hosts.Default = argv[++i];
    } else if (arg == "--linked") {
      config.linked = true;
    } else if (arg == "--name" && has_value) {
      config.name = argv[++i];
    } else if (arg == "--test-relay") {
      config.relay.test_mode = true;
    } else if (arg == "--root" && has_value) {
      // The local relay's own root: trusted in place of the system's roots.
      std::ifstream file(argv[++i], std::ios::binary);
      config.relay.trust.roots_pem.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      // A missing file and an empty one both leave no bytes, so this one test covers the two.
      if (config.relay.trust.roots_pem.empty()) {
        std::cerr << "zelvo-phone: cannot read the root certificate " << argv[i] << "\n";
        return 2;
      }
    } else {
      std::cerr << "usage: zelvo-phone [--linked --name NAME] --dir FOLDER --base URL [--default-host HOST] "
                   "[--test-relay] [--root FILE]\n";
      return 2;
    }
  }
  if (config.dir.empty() || config.base.empty()) {
    std::cerr << "zelvo-phone: --dir and --base are needed\n";
    return 2;
  }
  // True when the two disagree: --linked without a name compares true with true, a name without
  // --linked false with false.
  if (config.linked == config.name.empty()) {
    std::cerr << "zelvo-phone: --name goes with --linked (the device name the phone shows)\n";
    return 2;
  }
  return zelvo::phone::RunPhone(config, std::cin, std::cout, std::cerr);
}

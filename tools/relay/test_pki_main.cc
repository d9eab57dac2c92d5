// zelvo-test-pki FOLDER: writes a fresh private root and a loopback leaf
// into FOLDER (root.pem, leaf.pem with the chain, leaf.key), for running a
// local HTTPS relay and the drivers that trust it.
#include <filesystem>
#include <iostream>

#include "relay/test_pki.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zelvo-test-pki FOLDER\n";
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  if (ec) {
    std::cerr << "zelvo-test-pki: cannot make " << argv[1] << ": " << ec.message() << "\n";
    return 1;
  }
  zelvo::relay::WriteTestPki(zelvo::relay::MakeTestPki(), argv[1]);
  return 0;
}

/*
 * Loads the fixture's accounts once into a shared constant and hands out separate copies, so an
 * input that changes a device leaves the starting state intact for the next. The opening steps are
 * put together independently of that state.
 */
#include "support/world.h"

#include "base/json.h"
#include "core/account/accept.h"
#include "core/account/hello.h"
#include "core/devices/steps.h"
#include "core/groups/groupacc.h"
#include "support/fixtures.h"

namespace zelvo::fuzz {

namespace {

struct WorldFile {
  std::vector<json::RawJson> accounts;
  int64_t now = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("accounts", &WorldFile::accounts), json::F("now", &WorldFile::now)};
  }
};

}  // namespace

const LoadedWorld& World() {
  static const LoadedWorld world = [] {
    Result<WorldFile> file = json::Decode<WorldFile>(Fixture("world.json"));
    // The count must be checked first, since the loop below indexes exactly kWorldDevices entries.
    Check(file.has_value() && file->accounts.size() == kWorldDevices, "world.json holds four devices");
    LoadedWorld w{{}, {}, UnixMillis(file->now)};
    for (size_t i = 0; i < kWorldDevices; ++i) {
      Result<core::Account> a = core::UnmarshalAccount(AsBytes(file->accounts[i].text));
      Check(a.has_value(), "world.json's accounts read");
      w.accounts[i] = std::move(*a);
      // Encoded from the loaded account, so comparisons don't depend on how the fixture's text was
      // laid out.
      w.json[i] = json::Encode(w.accounts[i]);
    }
    return w;
  }();
  return world;
}

core::Account CopyAccount(const core::Account& from) {
  core::Account a = from;
  // The plain copy above shares these pointers, so each pointee is cloned. Contacts and groups are
  // dereferenced unchecked and must not be null; only Own may be.
  for (auto& c : a.Contacts) c = std::make_shared<core::Contact>(*c);
  for (auto& g : a.Groups) g = std::make_shared<core::GroupState>(*g);
  if (a.Own) a.Own = std::make_shared<core::Contact>(*a.Own);
  return a;
}

core::Account CopyDevice(size_t i) { return CopyAccount(World().accounts[i]); }

core::OpenSteps EngineSteps() {
  core::OpenSteps s;
  s.openGroup = core::openGroup;
  s.openIntro = core::openIntro;
  s.takeHelloSig = core::takeHelloSig;
  s.takeSigKey = core::takeSigKey;
  core::InstallDeviceSteps(s);
  return s;
}

}  // namespace zelvo::fuzz

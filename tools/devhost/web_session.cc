/*
 * Builds an account session whose state lives in one data folder, together with the dispatcher
 * that passes page calls to it. OpenWebSession prepares the folder and its key file, lets
 * RootSession bundle the storage hooks, and adds the hub and engine options before the guest is
 * made from them. The open, wipe and replace hooks share the disk opened last, under a mutex, so a
 * replace goes to the disk that the latest successful open loaded.
 */
#include "devhost/web_session.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>

#include "phone/key_vault.h"
#include "webhost/calls_hub.h"
#include "webhost/file_idb.h"
#include "webhost/guest_calls.h"
#include "webhost/lock_box.h"
#include "webhost/save_watch.h"
#include "webhost/support/fake_keeper.h"
#include "webhost/web_disk.h"

namespace zelvo::devhost {
namespace fs = std::filesystem;

namespace {

// The web disk the session opened last: `replace` writes through it.
struct OpenDisk {
  std::mutex mu;
  std::shared_ptr<webhost::WebDisk> disk;
};

// The authority ("host[:port]") of a relay base: the default relay host that
// link addresses name, as the program takes it from its own base. Without it
// a link address would carry no host at all ("https:///l#...").
std::string AuthorityOf(std::string_view base) {
  const size_t scheme = base.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view rest = base.substr(scheme + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace

Result<webhost::GuestOptions> RootSession(const fs::path& root, std::shared_ptr<store::Vault> vault,
                                          std::shared_ptr<webhost::Keeper> keeper, webhost::Poster emit) {
  Result<std::shared_ptr<webhost::FileBox>> box = webhost::FileBox::Make(root / "lock.bin");
  if (!box) return Fail(box.error());
  auto current = std::make_shared<OpenDisk>();
  // The watch takes emit before the next lines move it into the options, so this order matters.
  auto watch = std::make_shared<webhost::SaveWatch>(emit);
  webhost::GuestOptions o;
  o.emit = std::move(emit);
  // The hooks capture shared pointers by value because they run after this function has returned.
  o.open = [root, vault, current, watch]() -> Result<webhost::OpenedStore> {
    Result<std::shared_ptr<webhost::FileIdb>> idb = webhost::OpenFileIdb(root);
    if (!idb) return Fail(idb.error());
    Result<std::shared_ptr<webhost::WebDisk>> disk =
        webhost::LoadWebDisk(*idb, [watch](const Status& s) { watch->Done(s); });
    if (!disk) return Fail(disk.error());
    // The disk is published only once it has loaded, so a failed open leaves the earlier one in
    // place.
    std::lock_guard lock(current->mu);
    current->disk = *disk;
    return webhost::OpenedStore{*disk, vault};
  };
  o.wipeStore = [root, current, watch]() -> Status {
    {
      // Dropping the disk first makes a later replace fail until the next open, instead of writing
      // through a disk whose records are gone.
      std::lock_guard lock(current->mu);
      current->disk.reset();
    }
    watch->Reset();
    webhost::FileIdb folder(root);
    if (Status s = folder.WipeRecords(); !s) return s;
    std::error_code ec;
    // Removing a file that does not exist sets no error, so a wipe without a lock.bin still
    // succeeds. If wiping the records fails, this point is not reached and lock.bin stays.
    fs::remove(root / "lock.bin", ec);
    if (ec) return Fail(Error::New("devhost: cannot remove lock.bin: " + ec.message()));
    return {};
  };
  o.replace = [current](const webhost::Records& records) -> Status {
    std::lock_guard lock(current->mu);
    if (!current->disk) return Fail(Error::New("devhost: no record folder is open"));
    // The disk is detached: the next open reads the new set from the folder.
    current->disk->OnWrite(nullptr);
    return current->disk->ReplaceAll(records);
  };
  o.lbox = std::move(*box);
  o.keeper = std::move(keeper);
  return o;
}

Result<WebSessionHandle> OpenWebSession(const WebSession& s, webhost::Poster emit) {
  std::string host = AuthorityOf(s.relay);
  if (host.empty()) return Fail(Error::New("devhost: the relay address names no host: " + s.relay));
  std::error_code ec;
  fs::create_directories(s.root, ec);
  if (ec) return Fail(Error::New("devhost: cannot make the data root " + s.root.string() + ": " + ec.message()));
  fs::permissions(s.root, fs::perms::owner_all, ec);
  Result<phone::KeyFileVault> vault = phone::KeyFileVault::Open(s.root / "vault.key");
  if (!vault) return Fail(vault.error());
  Result<webhost::GuestOptions> o =
      RootSession(s.root, std::make_shared<phone::KeyFileVault>(std::move(*vault)),
                  std::make_shared<webhost::testkit::FakeKeeper>(false), std::move(emit));
  if (!o) return Fail(o.error());
  o->hub = webhost::CallsHub();
  o->engineOptions.relay.test_mode = true;
  o->engineOptions.hosts.Default = std::move(host);
  if (!s.root_pem.empty()) {
    std::ifstream file(s.root_pem, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened and an empty one both leave pem empty, so this one test catches
    // both.
    if (pem.empty()) return Fail(Error::New("devhost: cannot read the root certificate " + s.root_pem));
    o->engineOptions.relay.trust.roots_pem = std::move(pem);
  }
  WebSessionHandle h;
  // The options are moved away here, so each of them has to be set above.
  h.guest = webhost::New(std::move(*o));
  h.calls = pagebridge::WithBase(webhost::guestCalls(h.guest), s.relay);
  return h;
}

}  // namespace zelvo::devhost

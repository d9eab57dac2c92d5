/*
 * Keeps one account session current and connects it to its store on disk, to the page bridge and
 * to the desktop's reset and quit. NewGuest gives the session callbacks into this host; through
 * them it opens the store with Open, which records the disk that DetachDisk later cuts off.
 * Erasing, replacing and quitting all detach first, so later writes to that disk are refused. mu_
 * covers the shared pointers; disk work and emitted events run outside it.
 */
#include "app/account_host.h"

#include <future>
#include <thread>

#include "base/log.h"
#include "desktop/keys/wipe.h"
#include "i18n/err.h"
#include "webhost/file_idb.h"
#include "webhost/guest_calls.h"
#include "webhost/lock_box.h"

namespace zelvo::app {
namespace {

using webhost::Guest;

class GuestSession final : public desktop::Session {
 public:
  explicit GuestSession(std::shared_ptr<Guest> g) : g_(std::move(g)) {}
  void Close() override { g_->Close(); }

 private:
  std::shared_ptr<Guest> g_;
};

class FolderForWipe final : public desktop::keys::RecordFolder {
 public:
  explicit FolderForWipe(std::shared_ptr<webhost::FileIdb> idb) : idb_(std::move(idb)) {}
  Status WipeRecords() override { return idb_->WipeRecords(); }
  Status Wipe() override { return idb_->Wipe(); }

 private:
  std::shared_ptr<webhost::FileIdb> idb_;
};

}  // namespace

desktop::keys::WipeSetup WipeSetupFor(desktop::keys::KekPlatform kek) {
  desktop::keys::WipeSetup setup;
  setup.kek = std::move(kek);
  setup.openFolder = [](const std::filesystem::path& root) -> Result<std::unique_ptr<desktop::keys::RecordFolder>> {
    Result<std::shared_ptr<webhost::FileIdb>> idb = webhost::OpenFileIdb(root);
    if (!idb) return Fail(idb.error());
    return std::unique_ptr<desktop::keys::RecordFolder>(std::make_unique<FolderForWipe>(*idb));
  };
  return setup;
}

const Error& ErrStoreGone() {
  static const Error e = i18n::E("err.web.gone");
  return e;
}

AccountHost::AccountHost(AccountHostOptions options)
    : o_(std::move(options)), keeper_(std::make_shared<desktop::keys::LazyKeeper>(o_.kek, o_.root)) {}

AccountHost::~AccountHost() {
  // Joins the threads Close gave up waiting for; with a session whose Close never returns, this
  // blocks as well.
  std::lock_guard lock(closingMu_);
  for (auto& t : closing_) {
    if (t->joinable()) t->join();
  }
}

void AccountHost::emitFrom(const Guest* from, std::string_view event, const json::RawJson& data) {
  {
    // The check needs the lock, but the emit below runs after its release, so a handler may call
    // back into this host without deadlocking.
    std::lock_guard lock(mu_);
    if (g_.get() != from) return;
  }
  if (o_.emit) o_.emit(event, data);
}

std::shared_ptr<Guest> AccountHost::NewGuest() {
  // The session's events carry who sent them; the pointer is known only
  // once the session exists, and nothing is posted before its first call.
  auto self = std::make_shared<std::atomic<const Guest*>>(nullptr);
  // self holds a bare pointer: a shared one inside the session's own callbacks would keep the
  // session alive forever. The callbacks also hold a raw this, so the host must outlive their last
  // call.
  auto saves = std::make_shared<webhost::SaveWatch>(
      [this, self](std::string_view ev, const json::RawJson& d) { emitFrom(self->load(), ev, d); });

  webhost::GuestOptions go;
  go.desk = true;
  go.emit = [this, self](std::string_view ev, const json::RawJson& d) { emitFrom(self->load(), ev, d); };
  go.open = [this] { return Open(); };
  go.wipeStore = [this] { return WipeStore(); };
  go.replace = [this](const webhost::Records& r) { return Replace(r); };
  Result<std::shared_ptr<webhost::FileBox>> box = webhost::FileBox::Make(o_.root / "lock.bin");
  if (box) {
    go.lbox = *box;
  } else {
    // Only a root path the box refuses gets here; the session then answers
    // every store call with the error of a missing box.
    LogAs("session", box.error().Message());
  }
  go.keeper = keeper_;
  go.hub = o_.hub;
  go.onLinkCode = o_.onLinkCode;
  go.engineOptions = o_.engine;
  std::shared_ptr<Guest> g = webhost::New(std::move(go));
  self->store(g.get());
  std::lock_guard lock(mu_);
  g_ = g;
  saves_ = std::move(saves);
  return g;
}

std::shared_ptr<Guest> AccountHost::Current() {
  std::lock_guard lock(mu_);
  return g_;
}

std::shared_ptr<pagebridge::Dispatcher> AccountHost::Dispatcher() {
  std::shared_ptr<Guest> g = Current();
  if (!g) return nullptr;
  return pagebridge::WithBase(webhost::guestCalls(std::move(g)), o_.relayBase);
}

Result<webhost::OpenedStore> AccountHost::Open() {
  Result<desktop::keys::OpenedKek> kek = desktop::keys::OpenKek(o_.kek, o_.root);
  if (!kek) return Fail(kek.error());
  keeper_->set(kek->inChip);
  Result<std::shared_ptr<webhost::FileIdb>> idb = webhost::OpenFileIdb(o_.root);
  if (!idb) return Fail(idb.error());
  std::shared_ptr<webhost::SaveWatch> saves;
  {
    std::lock_guard lock(mu_);
    // The write callback keeps its own copy of this watcher: after NewGuest swaps saves_, results
    // of this disk still reach the watcher that was current at opening.
    saves = saves_;
  }
  webhost::WebDisk::WriteDone done;
  if (saves) done = [saves](const Status& s) { saves->Done(s); };
  Result<std::shared_ptr<webhost::WebDisk>> disk = webhost::LoadWebDisk(*idb, std::move(done));
  if (!disk) return Fail(disk.error());
  std::lock_guard lock(mu_);
  disk_ = *disk;
  return webhost::OpenedStore{*disk, kek->vault};
}

std::shared_ptr<webhost::WebDisk> AccountHost::DetachDisk() {
  std::shared_ptr<webhost::WebDisk> disk;
  std::shared_ptr<webhost::SaveWatch> saves;
  {
    std::lock_guard lock(mu_);
    // Taking the pointer out under the lock means two concurrent callers cannot both get the disk:
    // the second sees null.
    disk = std::move(disk_);
    disk_.reset();
    saves = saves_;
  }
  if (disk) {
    disk->OnWrite([](std::string_view, ByteView, bool) -> Status { return Fail(ErrStoreGone()); });
  }
  if (saves) saves->Reset();
  return disk;
}

Status AccountHost::WipeStore() {
  DetachDisk();
  Status s = desktop::keys::wipeAll(WipeSetupFor(o_.kek), o_.root);
  if (o_.onWiped) o_.onWiped();
  return s;
}

Status AccountHost::Replace(const webhost::Records& records) {
  std::shared_ptr<webhost::WebDisk> disk = DetachDisk();
  // A second Replace without an Open in between ends here, since the first one emptied disk_.
  if (!disk) return Fail(ErrStoreGone());
  return disk->ReplaceAll(records);
}

void AccountHost::Lock() {
  if (std::shared_ptr<Guest> g = Current()) {
    Result<json::RawJson> r = g->Dispatch("lock", json::RawJson{"{}"});
    if (!r) LogAs("session", "lock: " + r.error().Message());
  }
}

void AccountHost::Quit() {
  // Locking comes first because the session can still write to its store then; after the detach
  // such writes fail.
  Lock();
  DetachDisk();
}

bool AccountHost::Close() {
  std::shared_ptr<Guest> g = Current();
  if (!g) return true;
  // The thread holds g and the promise by value, so both outlive this call when the wait runs out.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> closed = done->get_future();
  auto t = std::make_shared<std::thread>([g, done] {
    g->Close();
    done->set_value();
  });
  // With the default closeWait of 10,000 ms, a close taking 3 s is joined and gives true; one
  // taking 12 s gives false after 10 s, and its thread moves to closing_ for the destructor to
  // join.
  if (closed.wait_for(o_.closeWait) == std::future_status::ready) {
    t->join();
    return true;
  }
  LogAs("session", "the session did not close in time");
  std::lock_guard lock(closingMu_);
  closing_.push_back(std::move(t));
  return false;
}

std::shared_ptr<desktop::Session> AccountHost::NewSession() {
  return std::make_shared<GuestSession>(NewGuest());
}

}  // namespace zelvo::app

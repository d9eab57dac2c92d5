// The account move's new side: reaching the old device, the handshake and
// the staging of its snapshot on an empty disk.
#include "core/errors.h"
#include "engine/backup/backup.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/backup/transfer.h"
#include "store/put_behind.h"
#include "store/record_file.h"
#include "store/relay_errors.h"
#include "store/store.h"
#include "store/transfer_code.h"

namespace zelvo::engine {

Status StageSnapshot(store::ByteSource& r, std::shared_ptr<store::Disk> disk, store::Vault& vault) {
  Result<std::vector<std::string>> there = disk->List("");
  if (!there) return Fail(there.error());
  if (!there->empty()) return Fail(ErrRestoreBusy());
  // Run as a lambda so that each failure from here on reaches the dropRecords below, after the
  // writer and engine it holds are gone. The two returns above stay outside, since they must leave
  // the disk untouched.
  Status staged = [&]() -> Status {
    Result<std::shared_ptr<store::Store>> st = store::OpenStoreOn(disk, vault);
    if (!st) return Fail(st.error());
    bool account = false;
    store::PutBehind writes(**st);  // a failed write comes before what the reading met later
    Status read = store::ReadRecords(r, [&](std::string_view name, ByteView data) -> Status {
      account = account || name == "account";
      return writes.Put(name, data);  // the reader wipes its copy
    });
    if (Status written = writes.Finish(); !written) return written;
    if (!read) {
      if (read.error().Is(core::ErrStream()) || read.error().Is(core::ErrRecords())) return Fail(core::ErrTransfer());
      return read;
    }
    // A stream can read cleanly to its end and still hold no account, for instance when it has no
    // records at all.
    if (!account) return Fail(core::ErrTransfer());
    Result<std::unique_ptr<Engine>> e = Engine::OpenStore(*st, "", SystemClock::Instance());
    if (!e) return Fail(core::ErrTransfer());
    (*e)->Close();
    return {};
  }();
  if (!staged) dropRecords(*disk);
  return staged;
}

Status ReceiveTransfer(std::stop_token stop, std::string_view text, const std::function<void(const std::string&)>& shown,
                       std::shared_ptr<store::Disk> disk, store::Vault& vault, const std::function<Status()>& ready,
                       const std::function<void(int64_t)>& progress, const TransferSettings& settings) {
  Result<store::TransferCode> code = store::ParseTransferCode(text);
  if (!code) return Fail(code.error());
  std::optional<Fd> fd;
  // The first address that answers wins. Each try has its own limit: with the default 5 s, three
  // silent addresses cost up to 15 s.
  for (const std::string& addr : code->addrs) {
    Result<Fd> got = settings.dial(addr, code->port, settings.connect, stop);
    if (got) {
      fd.emplace(std::move(*got));
      break;
    }
    if (stop.stop_requested()) break;
  }
  if (!fd) return Fail(stop.stop_requested() ? store::ErrCancelled() : ErrXferNoReach());
  DConn d(std::move(*fd));
  // The channel calls below take no stop token; shutting the socket is what wakes them. Declared
  // after `d`, so it is unregistered before the descriptor closes.
  std::stop_callback shut(stop, [&] { Shut(d.fd()); });
  d.SetWait(settings.join_idle);
  Result<store::TransferConn> joined = store::TransferJoin(d, code->secret.view());
  // Wiped before the result is looked at, so a failed handshake leaves no secret behind either.
  code->secret.Wipe();
  if (!joined) return Fail(core::ErrTransfer());
  store::TransferConn& t = *joined;
  struct Done {
    store::TransferConn& t;
    ~Done() { t.Close(); }
  } done{t};
  if (shown) shown(t.Code());
  // By default 420 s, longer than the 300 s in which the old device's user may decide.
  d.SetWait(settings.go_wait);
  if (!t.WaitGo()) return Fail(stop.stop_requested() ? store::ErrCancelled() : ErrXferNotConfirmed());
  d.SetWait(settings.idle);
  // Leaves the handshake's bytes out, so progress starts from 0 with the snapshot.
  d.ResetCount();
  d.SetStep(progress);
  Result<store::StreamReader> data = t.ReadData();
  if (!data) return Fail(data.error());
  if (Status s = StageSnapshot(*data, disk, vault); !s) return s;
  // Runs before done is sent, so the old device never hears done for a move that failed here.
  if (ready) {
    if (Status s = ready(); !s) {
      dropRecords(*disk);
      return s;
    }
  }
  // The snapshot is staged and accepted by now, so this error leaves the records on the disk.
  if (!t.SendDone() || !t.WaitBye()) return Fail(ErrXferNoBye());
  return {};
}

}  // namespace zelvo::engine

/*
 * Opens the engine over the host's disk and vault, keeps a flag record on that disk, and wipes the
 * store. Open saves a lock record with a fresh random secret, and publishes it with its box,
 * vaults and disk in g_.rh only once the engine has opened. Wipe clears that state under the same
 * mutex.
 */
#include "base/clock.h"
#include "crypto/random.h"
#include "store/mem_disk.h"
#include "webhost/errors.h"
#include "webhost/guest_state.h"
#include "webhost/open_with.h"

namespace zelvo::webhost {
namespace {

constexpr std::string_view kDuressFlag = "duress-flag";

}  // namespace

Status WebHost::Mark(ByteView mark) { return disk_->Write(kDuressFlag, mark); }

std::optional<Bytes> WebHost::Marked() {
  // A failed read gives the same nullopt as a missing flag; the caller can't tell them apart.
  Result<std::optional<Bytes>> got = disk_->Read(kDuressFlag);
  if (!got) return std::nullopt;
  return std::move(*got);
}

Status WebHost::Unmark() { return disk_->Remove(kDuressFlag); }

Result<std::unique_ptr<engine::Engine>> WebHost::Open() {
  std::shared_ptr<LockBox> box = g_.boxFor(disk_);
  LockRec rec;
  rec.S = Secret(32);
  crypto::Rand(rec.S.span());
  // Saved before the engine starts, so no engine is opened with a secret that isn't on record.
  if (Status s = saveRec(*box, *kv_, rec); !s) return Fail(s.error());
  lv_ = std::make_shared<LayerVault>(*kv_);
  lv_->set(rec.S);
  Result<std::unique_ptr<engine::Engine>> eng = openWith(disk_, *kv_, *lv_, base_, g_.clock, g_.o.engineOptions);
  if (!eng) return eng;
  std::lock_guard lock(g_.rh.mu);
  g_.rh.rec = std::make_shared<const LockRec>(std::move(rec));
  g_.rh.rbox = box;
  g_.rh.rkv = kv_;
  g_.rh.lv = lv_;
  g_.rh.rd = disk_;
  return eng;
}

Status WebHost::Wipe() {
  if (!g_.o.wipeStore && !std::dynamic_pointer_cast<store::MemDisk>(disk_)) return Fail(ErrNoWipe());
  std::lock_guard lock(g_.rh.mu);
  // The keeper's entries are named only in the lock record, so they are dropped before it is
  // reset.
  if (g_.o.keeper && g_.rh.rec) {
    if (!g_.rh.rec->ST.empty()) g_.o.keeper->Drop(g_.rh.rec->ST);
    if (!g_.rh.rec->SB.empty()) g_.o.keeper->Drop(g_.rh.rec->SB);
  }
  if (g_.o.wipeStore) {
    if (Status s = g_.o.wipeStore(); !s) return s;
  } else {
    auto mem = std::dynamic_pointer_cast<store::MemDisk>(disk_);
    for (const auto& [name, _] : mem->All()) {
      if (Status s = mem->Remove(name); !s) return s;
    }
    memBoxFor(disk_)->clear();
  }
  // lv_ shares this vault, so resetting the pointer below would not destroy it.
  if (g_.rh.lv) g_.rh.lv->forget();
  g_.rh.rec.reset();
  g_.rh.rbox.reset();
  g_.rh.rkv.reset();
  g_.rh.lv.reset();
  g_.rh.rd.reset();
  if (g_.o.open) {
    Result<OpenedStore> fresh = g_.o.open();
    if (!fresh) return Fail(fresh.error());
    disk_ = std::move(fresh->disk);
    kv_ = std::move(fresh->vault);
  }
  return {};
}

}  // namespace zelvo::webhost

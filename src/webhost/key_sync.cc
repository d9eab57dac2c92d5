/*
 * Decides what form the lock record takes and swaps it in. Under hold.mu, syncKeeper builds a
 * record that is plain or carries the old seals over, and hands it to commitRec; when new seals
 * are due and the PIN is proved it goes to newS instead. That one seals with the mutex released,
 * so it must compare the hold with what it started from before saving. finishPrev then moves the
 * folder to the new secret and removes Prev last, once the old secret is no longer needed.
 */
#include "webhost/key_sync.h"

#include <optional>
#include <utility>

#include "base/atomic_file.h"
#include "base/log.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"
#include "engine/lock/lock_precheck.h"
#include "webhost/errors.h"

namespace zelvo::webhost {
namespace {

// The record with the layer secret in the clear.
void makePlain(LockRec& next, const LockRec& old, const Secret& cur) {
  // No seal is copied here, so commitRec finds the old ones unused and drops them.
  next.S = cur;
  next.NoPin = old.NoPin;
}

// Prev has to travel with ST: it is encrypted under the secret that ST seals, and the folder may
// still be keyed under the one inside it.
void copySeal(LockRec& next, const LockRec& old) {
  next.ST = old.ST;
  next.For = old.For;
  next.SB = old.SB;
  next.Prev = old.Prev;
}

}  // namespace

Bytes forKey(ByteView pin_hash) {
  Secret k = crypto::HKDF(pin_hash, {}, "zelvo-desk-for", 16);
  return ToBytes(k.view());
}

Status commitRec(RecHold& hold, const LockRec& old, LockRec next) {
  if (sameRec(old, next)) return {};
  // Saving comes before dropping, because after a failed save the old record is still the one in
  // use and needs its seals.
  if (Status s = saveRec(*hold.rbox, *hold.rkv, next); !s) return s;
  for (const Bytes* seal : {&old.ST, &old.SB}) {
    if (!seal->empty() && *seal != next.ST && *seal != next.SB) hold.keeper->Drop(*seal);
  }
  hold.rec = std::make_shared<const LockRec>(std::move(next));
  return {};
}

Status syncLock(RecHold& hold, engine::Engine& eng, std::string_view pin, bool proved) {
  if (!hold.keeper) return {};
  return syncKeeper(hold, eng, pin, proved);
}

Status syncKeeper(RecHold& hold, engine::Engine& eng, std::string_view pin, bool proved) {
  std::unique_lock lock(hold.mu);
  if (hold.eng != &eng || !hold.rec || !hold.lv || !hold.rbox || !hold.rkv || !hold.keeper) return {};
  const Secret cur = hold.lv->secret();
  if (cur.empty()) return {};
  const std::shared_ptr<const LockRec> old = hold.rec;
  Keeper& keeper = *hold.keeper;

  std::optional<engine::LockCfg> settings = eng.LockCopy();
  const bool on = settings && settings->On;
  const Bytes for_key = settings ? forKey(settings->Hash) : Bytes();
  const bool want_bio = on && settings->Bio && settings->DHash.empty() && keeper.CanBio();
  const bool current = !old->ST.empty() && old->For == for_key && keeper.Current(old->ST);
  const bool has_sb = !old->SB.empty();
  LockRec next;
  next.Lock = engine::NoHash(settings);
  next.Name = eng.Me().second;
  // The hashes were needed above for for_key and want_bio, so this cannot move up.
  if (settings) engine::wipeHashes(*settings);
  if (!on) {
    makePlain(next, *old, cur);
  } else if (current && (want_bio == has_sb || (want_bio && hold.bioFailed))) {
    // The PIN seal fits, and the biometric one is either as wanted or already failed, so no
    // sealing is due.
    copySeal(next, *old);
  } else if (proved) {
    std::shared_ptr<LayerVault> layer = hold.lv;
    const bool seal_bio = want_bio && !hold.bioFailed;
    lock.unlock();
    return newS(hold, eng, old, std::move(layer), std::move(next), cur, seal_bio, pin, for_key,
                has_sb && !want_bio);
  } else if (!old->ST.empty()) {
    // New seals are due but no PIN was proved, so the existing PIN seal stays as the way to the
    // secret. Clearing SB makes commitRec drop that seal.
    copySeal(next, *old);
    if (!want_bio) next.SB.clear();
  } else {
    makePlain(next, *old, cur);
  }
  return commitRec(hold, *old, std::move(next));
}

Status newS(RecHold& hold, engine::Engine& eng, std::shared_ptr<const LockRec> old,
            std::shared_ptr<LayerVault> layer, LockRec next, const Secret& cur, bool seal_bio,
            std::string_view pin, const Bytes& for_key, bool drop_bio) {
  Keeper& keeper = *hold.keeper;
  Secret fresh(32);
  crypto::Rand(fresh.span());

  Result<Bytes> st = keeper.SealPIN(fresh, pin);
  if (!st) {
    if (drop_bio) {
      std::lock_guard lock(hold.mu);
      if (hold.rec == old && hold.eng == &eng) {
        // The old PIN seal stays; the biometric one must go now. The
        // settings and name are the new ones.
        LockRec kept = std::move(next);
        kept.ST = old->ST;
        kept.For = old->For;
        kept.Prev = old->Prev;
        (void)commitRec(hold, *old, std::move(kept));
      }
    }
    return Fail(st.error());
  }
  std::optional<Bytes> sb;
  bool bio_failed = false;
  if (seal_bio) {
    if (Result<Bytes> b = keeper.SealBio(fresh); b) {
      sb = std::move(*b);
    } else {
      // Not an error for the caller, since the PIN seal is enough. The hold's flag is set later,
      // under its mutex.
      bio_failed = true;
    }
  }
  auto drop_new = [&] {
    keeper.Drop(*st);
    if (sb) keeper.Drop(*sb);
  };

  std::lock_guard lock(hold.mu);
  // Comparing pointers is enough because a changed record is a new object. If another run got in
  // during the sealing, these seals belong to a record that will not be saved.
  if (hold.rec != old || hold.lv != layer || hold.eng != &eng) {
    drop_new();
    return Fail(ErrRecMoved());
  }
  if (bio_failed) hold.bioFailed = true;
  next.ST = *st;
  next.For = for_key;
  if (sb) next.SB = *sb;
  // The folder is still keyed under cur. Saving Prev together with ST keeps a way back if the run
  // stops before the re-keying: ST gives fresh, and fresh opens Prev to give cur.
  next.Prev = sealPrev(fresh, cur);
  Status saved = saveRec(*hold.rbox, *hold.rkv, next);
  if (!saved && !saved.error().Is(ErrWrittenNotFlushed())) {
    drop_new();
    return saved;
  }
  if (saved) {
    for (const Bytes* seal : {&old->ST, &old->SB}) {
      if (!seal->empty()) keeper.Drop(*seal);
    }
  } else {
    // The new record is in place, its folder not flushed: dropping its
    // seals would leave a record nothing opens. The old seals stay too,
    // for the old record a power cut may bring back.
    Log("запись блокировки на месте, папка не сброшена: " + saved.error().Message());
  }
  // Must come before finishPrev, which works on hold.rec.
  hold.rec = std::make_shared<const LockRec>(std::move(next));
  finishPrev(hold, fresh);
  return {};
}

void finishPrev(RecHold& hold, const Secret& new_secret) {
  if (!hold.rec || hold.rec->Prev.empty() || !hold.lv || !hold.rbox || !hold.rkv) return;
  const Secret cur = hold.lv->secret();
  if (cur.empty()) return;
  // They are equal when the folder was re-keyed earlier but the save without Prev did not succeed;
  // then just that save is left to do.
  if (!ConstantTimeEqual(cur, new_secret)) {
    if (!rekeyDisk(hold.rd, *hold.rkv, *hold.lv, cur, new_secret)) return;
  }
  LockRec done = *hold.rec;
  done.Prev.clear();
  if (saveRec(*hold.rbox, *hold.rkv, done)) hold.rec = std::make_shared<const LockRec>(std::move(done));
}

}  // namespace zelvo::webhost

// Keeping the lock record in step with the engine's lock settings through
// the PIN keeper (keeper.h). While the lock is on the layer secret is sealed
// by the keeper under the current PIN (and for a biometric unlock where that
// is allowed and possible); while it is off the record holds it plainly.
// Whenever the seal must be renewed with a PIN a new layer secret is made,
// the old one is chained in Prev, the record folder is re-keyed and Prev is
// dropped, so a seal made under an old PIN or an old keeper no longer opens
// the folder.
//
// Lock order: the caller's PIN mutex, then RecHold::mu. The keeper is never
// called with RecHold::mu held for sealing (a seal may take seconds).
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "engine/engine.h"
#include "store/disk.h"
#include "store/vault.h"
#include "webhost/keeper.h"
#include "webhost/layer_vault.h"
#include "webhost/lock_box.h"
#include "webhost/lock_rec.h"

namespace zelvo::webhost {

// What the session holds of its lock record, guarded by `mu` (the session's
// record mutex). A record is never changed in place: a change puts a new
// one, so a run that let go of `mu` can tell whether it moved.
struct RecHold {
  std::mutex mu;
  std::shared_ptr<const LockRec> rec;  // the current record
  std::shared_ptr<LockBox> rbox;       // where it is saved
  std::shared_ptr<store::Vault> rkv;   // the host vault that wraps it
  std::shared_ptr<LayerVault> lv;      // the layer of the open store
  std::shared_ptr<store::Disk> rd;     // the store's disk
  const engine::Engine* eng = nullptr;  // the session's current engine
  std::shared_ptr<Keeper> keeper;
  // A biometric seal failed: not tried again until the lock settings are
  // changed (the dispatcher clears it before every setLock).
  bool bioFailed = false;
};

// Which PIN a seal belongs to: HKDF-SHA256 of the PIN hash with an empty
// salt and the label "zelvo-desk-for", 16 bytes.
Bytes forKey(ByteView pin_hash);

// The synchronisation every PIN method, unlock and start ends with: through
// the hold's keeper (syncKeeper). A hold without a keeper has no sealed
// form this program could make, and is left as it is.
Status syncLock(RecHold& hold, engine::Engine& eng, std::string_view pin, bool proved);

// Brings the record in line with `eng`'s lock settings. `pin` is the PIN
// the user just typed (or empty); `proved` says it was just verified as the
// current PIN. Does nothing unless `eng` is the hold's engine and the hold
// has a record, a box, a vault, a layer holding its secret and a keeper.
// Takes hold.mu; errors: the keeper's sealing error (the old seal stays),
// ErrRecMoved, the save's error.
Status syncKeeper(RecHold& hold, engine::Engine& eng, std::string_view pin, bool proved);

// Saves `next` (unless it equals `old`), then drops the keeper seals of `old`
// that `next` no longer uses, and makes `next` the hold's record. A save
// error is returned and nothing else changes. Requires: hold.mu is held.
Status commitRec(RecHold& hold, const LockRec& old, LockRec next);

// Seals a new layer secret under `pin` (and for a biometric unlock when
// `seal_bio`) without hold.mu, then under it checks that the record, layer
// and engine are still `old`, `layer` and `eng` (else ErrRecMoved and the
// new seals dropped), saves `next` completed with the seals and Prev, drops
// the old seals and re-keys the folder (finishPrev). When sealing with the
// PIN fails and `drop_bio`, the biometric seal is removed from the record at
// once. `cur` is the layer's secret, `for_key` forKey of the PIN's hash.
// Requires: hold.mu is not held.
Status newS(RecHold& hold, engine::Engine& eng, std::shared_ptr<const LockRec> old,
            std::shared_ptr<LayerVault> layer, LockRec next, const Secret& cur, bool seal_bio,
            std::string_view pin, const Bytes& for_key, bool drop_bio);

// When the record chains a previous secret, re-keys the folder from the
// layer's secret to `new_secret` (unless the layer holds it already) and
// saves the record without Prev. A failure leaves Prev for the next unlock.
// Requires: hold.mu is held.
void finishPrev(RecHold& hold, const Secret& new_secret);

}  // namespace zelvo::webhost

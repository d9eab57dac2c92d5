// Locking a running session and the PIN prompt's choice. A lock is real only
// when the lock record seals the layer secret: then the engine stops and
// the secret is forgotten; otherwise the pages show their lock screen only.
#include "engine/lock/lock.h"
#include "engine/lock/lock_precheck.h"
#include "i18n/err.h"
#include "webhost/args.h"
#include "webhost/dispatch.h"
#include "webhost/errors.h"
#include "webhost/open_with.h"
#include "webhost/guest_state.h"
#include "webhost/method_kit.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {

// False when there is no keeper, so a caller need not test for one first.
bool canBio(Guest::State& g) { return g.o.keeper && g.o.keeper->CanBio(); }

// Fails when there is no keeper or its Chip() is false. With no record, a sealed one or one that
// already says so, it succeeds and writes nothing.
Status setNoPin(Guest::State& g) {
  if (!g.o.keeper || !g.o.keeper->Chip()) return Fail(i18n::E("err.web.pinNeeded"));
  std::lock_guard lock(g.rh.mu);
  const LockRec* rec = g.rh.rec.get();
  if (!rec || sealed(*rec) || rec->NoPin || !g.rh.rbox || !g.rh.rkv) return {};
  // The flag is set on a copy, which is published only after the save: a failed write leaves the
  // record in memory as it was, and holders of the old pointer never see it change.
  LockRec next = *rec;
  next.NoPin = true;
  if (Status s = saveRec(*g.rh.rbox, *g.rh.rkv, next); !s) return s;
  g.rh.rec = std::make_shared<const LockRec>(std::move(next));
  return {};
}

// Locks are taken in the order pinMu, life, g.mu, g.rh.mu; a path that takes them the other way
// round could deadlock with this one.
Result<json::RawJson> lockSession(Guest::State& g) {
  std::unique_lock<std::mutex> pin_lock;
  if (g.o.keeper) pin_lock = std::unique_lock(g.pinMu);
  // Declared before the guard on life, so it is destroyed after life is released but while pinMu
  // is still held.
  Reaper reaper(g.o.runWaitLog);
  std::lock_guard life(g.life);
  {
    std::lock_guard lock(g.mu);
    if (g.dead) return Fail(ErrClosed());
    // With no engine running, the answer tells an earlier lock (true) from a session that is not
    // locked (false).
    if (!g.run) return json::RawJson{g.locked ? R"({"stopped":true})" : R"({"stopped":false})"};
    {
      std::lock_guard rec_lock(g.rh.mu);
      if (!g.rh.rec || !sealed(*g.rh.rec)) return json::RawJson{R"({"stopped":false})"};
    }
    reaper.take(g.takeRun());
    g.gen.fetch_add(1);
    g.locked = true;
    // unlockSession opens the store again from sd, and openUnlocked drops it once the engine runs.
    g.sd = g.d;
    // The folder's names key is the layer's too: it goes with the secret.
    if (auto web = std::dynamic_pointer_cast<WebDisk>(g.d)) web->Forget();
  }
  g.stopped(true);
  g.post("stopRing", "{}");
  g.post("closeCall", "{}");
  std::lock_guard rec_lock(g.rh.mu);
  // The vault forgets its secret before the pointer is dropped, since another holder of it may
  // live on. The record, box and host vault stay in g.rh: unlockSession needs them to test a PIN.
  if (g.rh.lv) g.rh.lv->forget();
  g.rh.lv.reset();
  return json::RawJson{R"({"stopped":true})"};
}

}  // namespace zelvo::webhost

namespace zelvo::webhost {

Result<json::RawJson> duress(Guest::State& g);
Status runEngine(Guest::State& g, std::shared_ptr<engine::Engine> e, std::shared_ptr<store::Disk> disk,
                 std::shared_ptr<LayerVault> lv, std::shared_ptr<store::Vault> kv, std::string base);
std::string accountView(Guest::State& g, engine::Engine& e);
Result<json::RawJson> wipe(Guest::State& g);

namespace {

struct UnlockArgs {
  std::string pin;
  static constexpr auto JsonFields() { return std::tuple{json::F("pin", &UnlockArgs::pin)}; }
};

// The duress PIN on a locked desktop: the store is not open, so the flag
// goes first (a start after a crash finishes the wipe), then the wipe.
// Requires: life is held.
json::RawJson preDuress(Guest::State& g) {
  std::string name;
  {
    std::lock_guard rec_lock(g.rh.mu);
    if (g.rh.rec) name = g.rh.rec->Name;
  }
  std::shared_ptr<store::Disk> disk;
  std::shared_ptr<store::Vault> kv;
  std::string base;
  {
    std::lock_guard lock(g.mu);
    disk = g.sd;
    kv = g.kv;
    base = g.base;
    g.gen.fetch_add(1);
  }
  if (disk && kv) {
    WebHost host(g, disk, kv, base);
    // If the name cannot be wrapped, one zero byte takes its place, so the mark is still made and
    // the wipe goes on.
    Result<Bytes> mark = kv->Wrap(ToBytes(std::string_view(name)));
    (void)host.Mark(mark ? *mark : Bytes(1, 0));
    Result<engine::FinishedWipe> done = engine::Engine::FinishDuress(host);
    // An engine handed back by the finished wipe is closed, not run: the reply makes the page
    // reload instead.
    if (done && done->engine) done->engine->Close();
    {
      std::lock_guard lock(g.mu);
      g.locked = false;
      g.sd.reset();
    }
    std::lock_guard rec_lock(g.rh.mu);
    g.rh.rec.reset();
    g.rh.rbox.reset();
    g.rh.rkv.reset();
    g.rh.lv.reset();
    g.rh.rd.reset();
  }
  return json::RawJson{R"({"reload":true})"};
}

// Opens the store with the unsealed layer secret and runs the engine.
// Requires: life is held.
Result<json::RawJson> openUnlocked(Guest::State& g, std::shared_ptr<store::Disk> disk,
                                   std::shared_ptr<store::Vault> kv, std::shared_ptr<LockBox> box,
                                   std::shared_ptr<const LockRec> rec, const std::string& base, Secret secret,
                                   std::string_view pin) {
  if (secret.size() != 32) return Fail(ErrNoUnseal());
  Result<Secret> data = dataS(*disk, *kv, *rec, secret);
  if (!data) return Fail(ErrNoUnseal());
  auto lv = std::make_shared<LayerVault>(*kv);
  lv->set(*data);
  Result<std::unique_ptr<engine::Engine>> opened = openWith(disk, *kv, *lv, base, g.clock, g.o.engineOptions);
  // A failure here leaves g.locked and g.sd as they were, so the page can try again.
  if (!opened) {
    lv->forget();
    return Fail(opened.error());
  }
  std::shared_ptr<engine::Engine> e = std::move(*opened);
  if (e->Unlinked()) {
    e->Close();
    lv->forget();
    {
      std::lock_guard lock(g.mu);
      g.locked = false;
      g.sd.reset();
    }
    WebHost host(g, disk, kv, base);
    if (Status s = host.Wipe(); !s) return Fail(s.error());
    return json::RawJson{pinReply({}, {}, "me", R"({"id":"","name":"","web":false,"unlinked":true})")};
  }
  {
    // The record state is filled in before runEngine is called, under its own mutex, which is
    // released before g.mu is taken.
    std::lock_guard rec_lock(g.rh.mu);
    g.rh.rec = rec;
    g.rh.rbox = box;
    g.rh.rkv = kv;
    g.rh.lv = lv;
    g.rh.rd = disk;
  }
  {
    std::lock_guard lock(g.mu);
    if (Status s = runEngine(g, e, disk, lv, kv, base); !s) {
      e->Close();
      lv->forget();
      return Fail(s.error());
    }
    g.locked = false;
    g.sd.reset();
    g.kv = kv;
  }
  // Prev is sealed under the current secret, so this step needs `secret` and comes after the
  // engine has opened the store.
  if (!rec->Prev.empty()) {
    std::lock_guard rec_lock(g.rh.mu);
    finishPrev(g.rh, secret);
  }
  std::optional<engine::LockCfg> now = e->LockCopy();
  // Opening the seal shows that the PIN fits the record, not that it is the engine's present PIN.
  // If the engine's hash has changed since the seal was made, the two keys differ and `proved` is
  // false.
  const bool proved = !pin.empty() && now && rec->Lock && rec->For == forKey(now->Hash);
  (void)syncKeeper(g.rh, *e, pin, proved);
  return json::RawJson{pinReply({}, {}, "me", accountView(g, *e))};
}

}  // namespace

// With an engine running, the PIN is checked by the engine. On a locked session it is checked
// against the record's settings, and the secret it unseals opens the store.
Result<json::RawJson> unlockSession(Guest::State& g, const json::RawJson& a) {
  const std::string pin = args<UnlockArgs>(a).pin;
  // The shared pointer is copied under g.mu, so the engine object outlives a lockSession that runs
  // meanwhile and the check itself holds no session lock.
  std::shared_ptr<engine::Engine> e;
  {
    std::lock_guard lock(g.mu);
    if (g.dead) return Fail(ErrClosed());
    if (g.run) e = g.run->e;
  }
  if (e) {
    engine::PinCheck check = e->CheckPIN(pin);
    if (!check.status && check.status.error().Is(engine::ErrDuress())) return duress(g);
    (void)syncKeeper(g.rh, *e, pin, static_cast<bool>(check.status));
    return json::RawJson{pinReply(check.wait, check.status, "me", check.status ? accountView(g, *e) : std::string())};
  }
  std::lock_guard life(g.life);
  std::shared_ptr<store::Disk> disk;
  std::shared_ptr<store::Vault> kv;
  std::string base;
  {
    // The state is read again now that life is held. Of two unlocks at once, the later one finds
    // g.locked false after the first succeeds and gets ErrNotStarted.
    std::lock_guard lock(g.mu);
    if (g.dead) return Fail(ErrClosed());
    if (!g.locked) return Fail(ErrNotStarted());
    disk = g.sd;
    base = g.base;
  }
  if (!g.o.keeper) return Fail(ErrNotStarted());
  std::shared_ptr<const LockRec> rec;
  std::shared_ptr<LockBox> box;
  Secret secret;
  engine::PinCheck check;
  {
    // Held through the whole check, keeper call included, so that attempts are counted one after
    // another.
    std::lock_guard rec_lock(g.rh.mu);
    rec = g.rh.rec;
    box = g.rh.rbox;
    kv = g.rh.rkv;
    if (!rec || !box || !kv) return Fail(ErrNotStarted());
    // The checks count and pause inside the record's copy of the settings,
    // saved before any PIN is tested.
    auto next = std::make_shared<LockRec>(*rec);
    check = engine::PreCheckWith(
        next->Lock, pin, g.clock.Now(),
        [&]() -> Status {
          if (Status s = saveRec(*box, *kv, *next); !s) return s;
          g.rh.rec = std::make_shared<const LockRec>(*next);
          return {};
        },
        [&](std::string_view p) -> Status {
          Result<Secret> opened = g.o.keeper->OpenPIN(rec->ST, p);
          if (!opened) return Fail(opened.error());
          secret = std::move(*opened);
          return {};
        });
    // The save callback may have replaced the record. Going on with the old pointer would make
    // openUnlocked put the earlier counters back.
    rec = g.rh.rec;
  }
  if (!check.status) {
    secret.Wipe();
    if (check.status.error().Is(engine::ErrDuress())) return preDuress(g);
    return json::RawJson{pinReply(check.wait, check.status)};
  }
  // The record mutex is free again by now, as it must be: openUnlocked locks it itself and
  // std::mutex is not recursive.
  return openUnlocked(g, disk, kv, box, rec, base, std::move(secret), pin);
}

}  // namespace zelvo::webhost

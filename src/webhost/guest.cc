#include "webhost/guest.h"

#include <algorithm>

#include "base/log.h"
#include "i18n/err.h"
#include "core/errors.h"
#include "engine/life/deadline.h"
#include "crypto/random.h"
#include "store/mem_disk.h"
#include "store/relay_errors.h"
#include "webhost/dispatch.h"
#include "webhost/web_disk.h"
#include "webhost/args.h"
#include "webhost/errors.h"
#include "webhost/guest_state.h"
#include "webhost/open_with.h"
#include "webhost/qr_data.h"
#include "webhost/views.h"

namespace zelvo::webhost {

// The session methods and the dispatcher (dispatch.cc).
Result<json::RawJson> dispatch(Guest::State& g, std::string_view method, const json::RawJson& a);

namespace {

using json::RawJson;

constexpr std::string_view kEmpty = "{}";
constexpr int64_t kLinkCodeLife = 120'000;
constexpr int64_t kDesktopKind = 2;

RawJson raw(std::string text) { return RawJson{std::move(text)}; }
RawJson emptyReply() { return raw(std::string(kEmpty)); }

// The disk holds no account: neither a stored key nor an interrupted wipe.
bool freshDisk(store::Disk& disk) {
  for (std::string_view name : {"key.wrapped", "duress-flag"}) {
    Result<std::optional<Bytes>> got = disk.Read(name);
    if (!got || *got) return false;
  }
  return true;
}

}  // namespace

Guest::State::State(GuestOptions options)
    : o(std::move(options)), clock(o.clock ? *o.clock : static_cast<const Clock&>(SystemClock::Instance())) {
  rh.keeper = o.keeper;
}

void Guest::State::post(std::string_view event, std::string_view data) const {
  if (o.emit) o.emit(event, RawJson{std::string(data)});
}

Poster Guest::State::bound(uint64_t g) {
  return [this, g](std::string_view event, const RawJson& data) {
    if (gen.load() == g && o.emit) o.emit(event, data);
  };
}

std::shared_ptr<LockBox> Guest::State::boxFor(const std::shared_ptr<store::Disk>& disk) const {
  if (o.lbox) return o.lbox;
  return memBoxFor(disk);
}

std::shared_ptr<Running> Guest::State::takeRun() {
  std::shared_ptr<Running> r = std::move(run);
  run.reset();
  cur.store(nullptr);
  {
    std::lock_guard lock(rh.mu);
    rh.eng = nullptr;
  }
  return r;
}

void Guest::State::stopped(bool had_engine) {
  if (had_engine && o.onEngine) o.onEngine(nullptr, nullptr);
  frames.cancel(0);
}

void retire(Running& r) {
  r.stop.request_stop();
  if (r.h) r.h->Stop();
  r.e->Close();
}

void reap(std::shared_ptr<Running> r, std::chrono::milliseconds log_after) {
  {
    std::unique_lock lock(r->m);
    if (!r->cv.wait_for(lock, log_after, [&] { return r->ran; })) {
      Log("webhost: the engine's run is still going after the session stopped it; waiting");
      r->cv.wait(lock, [&] { return r->ran; });
    }
  }
  if (r->run.joinable()) r->run.join();
  if (r->ticker.joinable()) r->ticker.join();
  if (r->pump.joinable()) r->pump.join();
}

namespace {

View meOf(Guest::State& g, engine::Engine& e) {
  View v;
  std::tie(v.id, v.name) = e.Me();
  v.linked = e.Linked();
  v.caps = Caps{};
  if (*v.linked) v.days = e.LinkDays();
  if (g.o.keeper) {
    std::lock_guard lock(g.rh.mu);
    const LockRec* rec = g.rh.rec.get();
    v.protect = rec && !sealed(*rec) && !(rec->NoPin && g.o.keeper->Chip());
  }
  return v;
}

View freshView() {
  View v;
  v.fresh = true;
  return v;
}

// Requires: rh.mu is held.
View lockedView(const LockRec& rec) {
  View v;
  v.name = rec.Name;
  v.locked = true;
  v.bio = bioOK(rec);
  v.lock = LockShow{true, rec.Lock ? rec.Lock->After : 0};
  return v;
}

RawJson reply(const View& v) { return raw(json::Encode(v)); }

}  // namespace

// Starts an opened engine: its hub, callbacks, run task and ticker.
// Requires: mu is held.
Status runEngine(Guest::State& g, std::shared_ptr<engine::Engine> e, std::shared_ptr<store::Disk> disk,
                 std::shared_ptr<LayerVault> lv, std::shared_ptr<store::Vault> kv, std::string base);

Status runEngine(Guest::State& g, std::shared_ptr<engine::Engine> e, std::shared_ptr<store::Disk> disk,
                 std::shared_ptr<LayerVault> lv, std::shared_ptr<store::Vault> kv, std::string base) {
  const uint64_t my_gen = g.gen.fetch_add(1) + 1;
  Poster post = g.bound(my_gen);
  auto r = std::make_shared<Running>();
  r->e = e;
  r->kv = std::move(kv);
  r->lv = std::move(lv);
  HubHost host{post, [&g] { auto l = g.lang.load(); return l ? *l : std::string("ru"); },
               [&g] { auto t = g.theme.load(); return t ? *t : std::string(); }};
  r->h = g.o.hub ? g.o.hub(*e, host) : SilentHub();
  installEvents(g, *r, post);
  g.run = r;
  g.d = std::move(disk);
  g.base = std::move(base);
  g.cur.store(e.get());
  {
    std::lock_guard lock(g.rh.mu);
    g.rh.eng = e.get();
  }
  if (g.o.onEngine) g.o.onEngine(e.get(), r->h.get());
  Running* rp = r.get();
  std::stop_token token = r->stop.get_token();
  r->run = std::jthread([rp, token] {
    rp->e->Run(token);
    std::lock_guard lock(rp->m);
    rp->ran = true;
    rp->cv.notify_all();
  });
  r->ticker = std::jthread([&g, rp, token, post, my_gen] {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    for (;;) {
      cv.wait_for(lock, token, std::chrono::seconds(1), [] { return false; });
      if (token.stop_requested()) return;
      rp->h->Tick();
      // After the relay's word alone, the phone's own unlink may still come.
      if (rp->relaySaid) unlinkedCheck(g, *rp, my_gen, post);
    }
  });
  return {};
}

namespace {

struct StartArgs {
  std::string base;
  static constexpr auto JsonFields() { return std::tuple{json::F("base", &StartArgs::base)}; }
};

// The fresh desktop: a lock record with a layer secret of its own (one left
// by an earlier account is replaced and its seals dropped), the folder's
// names opened, and no engine. Requires: life and mu are held.
Result<RawJson> startFresh(Guest::State& g, std::shared_ptr<store::Disk> disk, std::shared_ptr<store::Vault> kv,
                           std::string base) {
  std::lock_guard lock(g.rh.mu);
  std::shared_ptr<LockBox> box = g.boxFor(disk);
  Result<LockRec> rec = recFor(*box, *kv);
  if (!rec || sealed(*rec)) {
    if (rec && g.o.keeper) {
      if (!rec->ST.empty()) g.o.keeper->Drop(rec->ST);
      if (!rec->SB.empty()) g.o.keeper->Drop(rec->SB);
    }
    LockRec next;
    next.S = Secret(32);
    crypto::Rand(next.S.span());
    if (Status s = saveRec(*box, *kv, next); !s) return Fail(s.error());
    rec = std::move(next);
  }
  auto lv = std::make_shared<LayerVault>(*kv);
  lv->set(rec->S);
  if (auto web = std::dynamic_pointer_cast<WebDisk>(disk)) {
    Secret names = lv->nameKey();
    if (Status s = web->Names(names); !s) return Fail(s.error());
  }
  g.rh.rec = std::make_shared<const LockRec>(std::move(*rec));
  g.rh.rbox = box;
  g.rh.rkv = kv;
  g.rh.lv = lv;
  g.rh.rd = disk;
  g.kv = std::move(kv);
  g.d = std::move(disk);
  g.base = std::move(base);
  g.fresh = true;
  return reply(freshView());
}

// The phone unlinked this device while the program was not running.
Result<RawJson> dropUnlinked(Guest::State& g, std::shared_ptr<store::Disk> disk, std::shared_ptr<store::Vault> kv,
                             const std::string& base) {
  WebHost host(g, std::move(disk), std::move(kv), base);
  if (Status s = host.Wipe(); !s) return Fail(s.error());
  View v;
  v.unlinked = true;
  return reply(v);
}

Result<RawJson> start(Guest::State& g, const RawJson& a) {
  std::lock_guard life(g.life);
  std::lock_guard lock(g.mu);
  if (g.dead) return Fail(ErrClosed());
  if (g.run) {
    View v = meOf(g, *g.run->e);
    // While the relay's word alone stands, a page loaded anew offers the
    // same choice as the page that was told.
    if (g.run->relaySaid.load()) {
      v.unlinked = true;
      v.relay = true;
    }
    return reply(v);
  }
  if (g.fresh) return reply(freshView());
  if (g.locked) {
    std::lock_guard rec_lock(g.rh.mu);
    return reply(lockedView(*g.rh.rec));
  }
  if (!g.o.open) return Fail(ErrNoStore());
  Result<OpenedStore> opened = g.o.open();
  if (!opened) return Fail(opened.error());
  std::shared_ptr<store::Disk> disk = std::move(opened->disk);
  std::shared_ptr<store::Vault> kv = std::move(opened->vault);
  if (!disk || !kv) return Fail(ErrNoStore());
  std::string base = args<StartArgs>(a).base;

  if (freshDisk(*disk)) return startFresh(g, std::move(disk), std::move(kv), std::move(base));

  {
    WebHost host(g, disk, kv, base);
    Result<engine::FinishedWipe> done = engine::Engine::FinishDuress(host);
    if (!done) return Fail(done.error());
    if (done->found) {
      // The desktop opens no new account after a wipe.
      if (done->engine) done->engine->Close();
      return startFresh(g, host.disk(), host.vault(), std::move(base));
    }
  }

  std::shared_ptr<LockBox> box = g.boxFor(disk);
  Result<LockRec> rec = [&] {
    std::lock_guard rec_lock(g.rh.mu);
    return recFor(*box, *kv);
  }();
  if (!rec) return Fail(rec.error());
  if (sealed(*rec)) {
    std::lock_guard rec_lock(g.rh.mu);
    g.rh.rec = std::make_shared<const LockRec>(std::move(*rec));
    g.rh.rbox = box;
    g.rh.rkv = kv;
    g.rh.lv.reset();
    g.rh.rd = disk;
    g.locked = true;
    g.sd = disk;
    g.kv = kv;
    g.base = base;
    return reply(lockedView(*g.rh.rec));
  }
  auto lv = std::make_shared<LayerVault>(*kv);
  lv->set(rec->S);
  Result<std::unique_ptr<engine::Engine>> opened_engine = openWith(disk, *kv, *lv, base, g.clock, g.o.engineOptions);
  if (!opened_engine) return Fail(opened_engine.error());
  std::shared_ptr<engine::Engine> e = std::move(*opened_engine);
  if (e->Unlinked()) {
    e->Close();
    e.reset();
    lv->forget();
    return dropUnlinked(g, std::move(disk), std::move(kv), base);
  }
  {
    std::lock_guard rec_lock(g.rh.mu);
    g.rh.rec = std::make_shared<const LockRec>(std::move(*rec));
    g.rh.rbox = box;
    g.rh.rkv = kv;
    g.rh.lv = lv;
    g.rh.rd = disk;
  }
  g.kv = kv;
  if (Status s = runEngine(g, e, disk, lv, kv, base); !s) {
    e->Close();
    return Fail(s.error());
  }
  // A record that lags behind the engine's lock settings catches up now;
  // a failure is tried again at the next change.
  (void)syncKeeper(g.rh, *e, "", false);
  return reply(meOf(g, *e));
}

// Stops `e` when it is the running engine. Requires: nothing is held.
void stopGuest(Guest::State& g, const engine::Engine* e) {
  Reaper reaper(g.o.runWaitLog);
  bool had = false;
  {
    std::lock_guard lock(g.mu);
    if (e && g.run && g.run->e.get() == e) {
      reaper.take(g.takeRun());
      had = true;
    }
    g.gen.fetch_add(1);
  }
  g.stopped(had);
}

void dropGuest(Guest::State& g, const engine::Engine* e) {
  {
    std::lock_guard lock(g.mu);
    g.fresh = false;
  }
  if (e) stopGuest(g, e);
}

// The linked account replaces the whole lock record: only its layer secret
// stays, and the keeper's seals of the record it replaced (an account
// linked over) are dropped once it is written. A failed write is left for
// the next start.
void restoredRec(Guest::State& g) {
  std::lock_guard lock(g.rh.mu);
  if (!g.rh.rec || !g.rh.rbox || !g.rh.lv || !g.rh.rkv) return;
  Secret s = g.rh.lv->secret();
  if (s.empty()) return;
  LockRec next;
  next.S = std::move(s);
  if (!saveRec(*g.rh.rbox, *g.rh.rkv, next)) return;
  if (g.o.keeper) {
    if (!g.rh.rec->ST.empty()) g.o.keeper->Drop(g.rh.rec->ST);
    if (!g.rh.rec->SB.empty()) g.o.keeper->Drop(g.rh.rec->SB);
  }
  g.rh.rec = std::make_shared<const LockRec>(std::move(next));
}

// A link and its cancel may reach the session in either order: the page
// names each attempt, and a cancel ends the link of its attempt whenever
// that link comes. Without a name a cancel ends the link that runs.
struct LinkArgs {
  std::optional<std::string> name;
  std::string attempt;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &LinkArgs::name), json::F("attempt", &LinkArgs::attempt)};
  }
};

struct LinkCancelArgs {
  std::string attempt;
  static constexpr auto JsonFields() { return std::tuple{json::F("attempt", &LinkCancelArgs::attempt)}; }
};

std::string trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

void postLinkCode(Guest::State& g, const std::string& text) {
  json::Writer w;
  w.BeginObject();
  if (text == "allowed") {
    w.Key("allowed");
    w.Bool(true);
    w.Key("png");
    w.String("");
  } else {
    w.Key("life");
    w.Int(kLinkCodeLife);
    w.Key("png");
    if (text.empty()) {
      w.String("");
    } else {
      if (g.o.onLinkCode) g.o.onLinkCode(text);
      Result<std::string> png = qrData(text);
      w.String(png ? *png : std::string());
    }
  }
  w.EndObject();
  g.post("linkQR", w.Take());
}

// Stops the account that a new link replaces and closes its mailbox on the
// relay (a failure there is the relay's to forget); then the new records
// take the place of the old ones.
Status replaceLinkedOver(Guest::State& g, const std::shared_ptr<Running>& old, store::MemDisk& linked) {
  stopGuest(g, old->e.get());
  {
    engine::Deadline limit(g.o.boxWait);
    (void)old->e->CloseBox(limit.token());
  }
  if (!g.o.replace(linked.All())) return Fail(ErrLinkSave());
  return {};
}

Result<RawJson> link(Guest::State& g, const RawJson& a) {
  std::lock_guard life(g.life);
  Result<LinkArgs> got = need<LinkArgs>(a);
  if (!got || !got->name) return Fail(ErrBadArgs());
  // The running account, when it is linked over.
  std::shared_ptr<Running> old;
  std::shared_ptr<store::Vault> vault;
  std::string base;
  auto stop = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(g.mu);
    if (g.dead) return Fail(ErrClosed());
    old = g.run;
    if (!old && !g.fresh) return Fail(ErrNotStarted());
    if (!g.o.replace) return Fail(ErrNoStore());
    // A running account is in use: only a fresh desktop links, or one that
    // only the relay calls unlinked, whose user chose to link it again.
    if (old && !old->relaySaid.load()) return Fail(i18n::E("err.web.linkUsed"));
    std::lock_guard rec_lock(g.rh.mu);
    if (!g.rh.lv) return Fail(ErrNotStarted());
    if (!got->attempt.empty() && g.cancelledAttempt == got->attempt) {
      g.cancelledAttempt.clear();
      return Fail(store::ErrCancelled());
    }
    vault = g.rh.lv;
    base = g.base;
    g.linkStop = stop;
    g.linkAttempt = got->attempt;
  }
  auto endLink = [&] {
    std::lock_guard lock(g.mu);
    if (g.linkStop == stop) {
      g.linkStop.reset();
      g.linkAttempt.clear();
    }
    stop->request_stop();
  };
  bool save_failed = false;
  // A fresh desktop keeps the new records at once. Over a running account
  // they stay in memory until the link has succeeded: until then the old
  // account must stay as it was.
  auto commit = [&](store::Disk& disk) -> Result<engine::LinkUndo> {
    if (old) return engine::LinkUndo([] {});
    auto* mem = dynamic_cast<store::MemDisk*>(&disk);
    Status s = mem ? g.o.replace(mem->All()) : Fail(ErrLinkSave());
    if (!s) {
      save_failed = true;
      return Fail(ErrLinkSave());
    }
    return engine::LinkUndo([&g] { (void)g.o.replace(Records{}); });
  };
  std::shared_ptr<store::MemDisk> disk = store::NewMemDisk();
  Result<std::unique_ptr<engine::Engine>> linked = engine::Engine::OpenLinkedAs(
      stop->get_token(), disk, *vault, base, trimmed(*got->name), kDesktopKind, g.clock,
      [&g](const std::string& text) { postLinkCode(g, text); }, commit, g.o.engineOptions);
  if (!linked) {
    if (save_failed) dropGuest(g, nullptr);
    endLink();
    return Fail(linked.error());
  }
  (*linked)->Close();
  linked->reset();
  if (old) {
    if (Status s = replaceLinkedOver(g, old, *disk); !s) {
      endLink();
      return Fail(s.error());
    }
  } else {
    dropGuest(g, nullptr);
  }
  restoredRec(g);
  endLink();
  return emptyReply();
}

Result<RawJson> linkCancel(Guest::State& g, const RawJson& a) {
  const std::string attempt = args<LinkCancelArgs>(a).attempt;
  std::shared_ptr<std::stop_source> stop;
  {
    std::lock_guard lock(g.mu);
    if (attempt.empty() || attempt == g.linkAttempt) {
      stop = g.linkStop;
    } else {
      // Its link has not begun yet (or has ended: then no later link
      // carries the name).
      g.cancelledAttempt = attempt;
    }
  }
  if (stop) stop->request_stop();
  return emptyReply();
}

}  // namespace

Result<RawJson> wipe(Guest::State& g) {
  Reaper reaper(g.o.runWaitLog);
  std::lock_guard life(g.life);
  bool had = false;
  {
    std::lock_guard lock(g.mu);
    if (g.run) {
      reaper.take(g.takeRun());
      had = true;
    }
    g.locked = false;
    g.sd.reset();
    g.fresh = false;
    g.gen.fetch_add(1);
  }
  if (had && g.o.onEngine) g.o.onEngine(nullptr, nullptr);
  if (g.o.wipeStore) {
    std::lock_guard rec_lock(g.rh.mu);
    if (g.rh.lv) g.rh.lv->forget();
    g.rh.rec.reset();
    g.rh.rbox.reset();
    g.rh.rkv.reset();
    g.rh.lv.reset();
    g.rh.rd.reset();
  }
  g.frames.cancel(0);
  g.post("stopRing", kEmpty);
  g.post("closeCall", kEmpty);
  if (!g.o.wipeStore) return Fail(ErrNoWipe());
  if (Status s = g.o.wipeStore(); !s) return Fail(s.error());
  return emptyReply();
}

namespace {

struct LogoutArgs {
  bool force = false;
  static constexpr auto JsonFields() { return std::tuple{json::F("force", &LogoutArgs::force)}; }
};

Result<RawJson> logout(Guest::State& g, const RawJson& a) {
  std::shared_ptr<engine::Engine> e;
  {
    std::lock_guard lock(g.mu);
    if (g.dead) return Fail(ErrClosed());
    if (g.run) e = g.run->e;
  }
  if (!e) return Fail(ErrNotStarted());
  if (!e->Linked()) return Fail(core::ErrNotPrimary());
  if (!args<LogoutArgs>(a).force) {
    engine::Deadline limit(g.o.logoutCheckWait);
    if (!e->LogoutCheck(limit.token())) return raw(R"({"nonet":true})");
  }
  std::shared_ptr<Running> r;
  {
    std::lock_guard lock(g.mu);
    if (!g.run || g.run->e != e) return Fail(ErrNotStarted());
    r = g.takeRun();
    g.gen.fetch_add(1);
  }
  // The farewell goes out on the stopped engine, before the store closes.
  r->stop.request_stop();
  if (r->h) r->h->Stop();
  g.stopped(true);
  bool told = false;
  {
    engine::Deadline limit(g.o.logoutWait);
    told = static_cast<bool>(e->Logout(limit.token()));
  }
  e->Close();
  reap(std::move(r), g.o.runWaitLog);
  if (Result<RawJson> w = wipe(g); !w) return w;
  return raw(told ? R"({"told":true})" : R"({"told":false})");
}

}  // namespace

Result<RawJson> duress(Guest::State& g) {
  Reaper reaper(g.o.runWaitLog);
  std::lock_guard life(g.life);
  std::shared_ptr<Running> r;
  std::shared_ptr<store::Disk> disk;
  std::shared_ptr<store::Vault> kv;
  std::string base;
  {
    std::lock_guard lock(g.mu);
    disk = g.d;
    kv = g.kv;
    base = g.base;
    if (g.run) {
      r = g.takeRun();
      r->stop.request_stop();
      if (r->h) r->h->Stop();
    }
    g.gen.fetch_add(1);
  }
  g.stopped(r != nullptr);
  g.post("stopRing", kEmpty);
  g.post("closeCall", kEmpty);
  if (r && disk && kv) {
    WebHost host(g, disk, kv, base);
    // Duress closes the old engine itself; the desktop gets no new one.
    Result<std::unique_ptr<engine::Engine>> next = r->e->Duress(host);
    if (next && *next) (*next)->Close();
  }
  if (r) reaper.take(std::move(r));
  return raw(R"({"reload":true})");
}

Result<RawJson> lockSession(Guest::State& g);
Result<RawJson> unlockSession(Guest::State& g, const RawJson& a);

std::string accountView(Guest::State& g, engine::Engine& e) { return json::Encode(meOf(g, e)); }

Result<RawJson> sessionMethod(Guest::State& g, std::string_view m, const RawJson& a, bool& handled) {
  handled = true;
  if (m == "start") return start(g, a);
  if (m == "link") return link(g, a);
  if (m == "linkCancel") return linkCancel(g, a);
  if (m == "logout") return logout(g, a);
  if (m == "wipe") return wipe(g);
  if (m == "lock") return lockSession(g);
  if (m == "unlock") return unlockSession(g, a);
  // No Windows Hello on this system.
  if (m == "unlockBio") return Fail(i18n::E("err.web.noBio"));
  handled = false;
  return emptyReply();
}

Guest::~Guest() { Close(); }

Result<json::RawJson> Guest::Dispatch(std::string_view method, const json::RawJson& args) {
  return dispatch(*g_, method, args);
}

Result<json::RawJson> Guest::Restore(const json::RawJson&, ByteView) {
  {
    std::lock_guard lock(g_->mu);
    if (g_->dead) return Fail(ErrClosed());
  }
  return Fail(ErrDeskRestore());
}

void Guest::Close() {
  State& g = *g_;
  {
    // A running link holds life: end it first.
    std::lock_guard lock(g.mu);
    if (g.linkStop) g.linkStop->request_stop();
  }
  {
    Reaper reaper(g.o.runWaitLog);
    std::lock_guard life(g.life);
    bool had = false;
    {
      std::lock_guard lock(g.mu);
      if (g.run) {
        reaper.take(g.takeRun());
        had = true;
      }
      g.gen.fetch_add(1);
      g.dead = true;
    }
    g.stopped(had);
    std::lock_guard rec_lock(g.rh.mu);
    if (g.rh.lv) g.rh.lv->forget();
  }
  g.tasks.Stop();
}

bool Guest::Sealed() {
  std::lock_guard lock(g_->rh.mu);
  return g_->rh.rec && sealed(*g_->rh.rec);
}

std::shared_ptr<Guest> New(GuestOptions options) {
  return std::shared_ptr<Guest>(new Guest(std::make_shared<Guest::State>(std::move(options))));
}

}  // namespace zelvo::webhost

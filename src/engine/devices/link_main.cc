// The phone's side of linking: scanning a new device's code, joining it,
// asking the user, listing the device and sending it the account pack; and
// undoing a link that failed or that a crash interrupted.
#include <mutex>
#include <optional>

#include "base/log.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/life/deadline.h"
#include "store/link_pack.h"

namespace zelvo::engine {
namespace {

// How long the user may take to answer after the offer came.
constexpr int64_t kAskMs = 150'000;
// How long the phone waits for the new device's key, then its offer, then
// its "done" after the pack.
constexpr int64_t kKeyWaitMs = 20'000;
constexpr int64_t kOfferWaitMs = 30'000;
constexpr int64_t kDoneWaitMs = 120'000;

}  // namespace

// The one link in progress. Its context is its own, not the scanning
// call's; the fields below `code` are set under the engine lock once the
// offer came, and belong to LinkAllow's task once `busy` is set.
struct DeviceDesk::LinkPend {
  std::stop_source stop;
  store::Client cl;
  core::LinkCode code;
  std::optional<core::LinkSess> sess;
  std::optional<TempBox> pbox;
  core::Device dev;
  // Secret of the new device's own mailbox, taken from its offer; LinkAllow hands it to LinkDevice
  // and free wipes it.
  Secret boxSec;
  int64_t asked = 0;  // Unix ms of the offer; 0 until then
  bool busy = false;
  // The history window, in days, that buildLink settled on; LinkAllow copies it to `linkDays_`
  // only when the link succeeds.
  int64_t days = 0;
  std::chrono::milliseconds closeWait{10'000};

  // Seals `op` and puts it into box c within the close limit; failures
  // are ignored.
  void say(std::string_view op) {
    // Before the offer came there is no session to seal with, so nothing is said.
    if (!sess || !pbox) return;
    Result<Bytes> sealed = sess->Seal(core::LinkMsg{.Op = std::string(op)});
    if (!sealed) return;
    Deadline limit(closeWait);
    (void)putTemp(limit.token(), cl, code.CompBox().view(), *sealed);
  }
  // Ends the link: its context, box p, the session keys, the offered box
  // secret.
  void free() {
    stop.request_stop();
    if (pbox) pbox->close();
    if (sess) sess->Wipe();
    boxSec.Wipe();
  }
};

Result<LinkAsk> Engine::LinkScan(std::string_view text) {
  std::shared_ptr<DeviceDesk::LinkPend> pend;
  {
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
    const int64_t now = nowMs();
    if (devs_->link_) {
      // An earlier scan blocks this one while it still waits for its offer (`asked` is 0), while
      // its answer is being carried out, or while the user may still answer. An offer that came at
      // 1,000,000 blocks new scans until 1,150,000; from then on a new scan replaces it.
      if (devs_->link_->busy || devs_->link_->asked == 0 || now - devs_->link_->asked < kAskMs) return Fail(ErrLinkBusy());
      devs_->dropLink(devs_->link_);
    }
    if (const core::DeviceList* list = core::MyDevices(acc_); list && list->Devs.size() >= core::kMaxDevices) {
      return Fail(core::ErrDevFull());
    }
    Result<core::LinkCode> code = core::ParseLinkCode(text, clock_.Now(), options_.hosts);
    if (!code) return Fail(code.error());
    // All mailboxes of the link are reached through the client of this phone's own relay, so a
    // code that names another host could never be joined.
    if (core::CanonHost(code->Host, options_.hosts) != hostOf(s_.Base, options_.hosts)) {
      return Fail(ErrLinkHost());
    }
    pend = std::make_shared<DeviceDesk::LinkPend>(DeviceDesk::LinkPend{.cl = client(""), .code = std::move(*code)});
    pend->closeWait = options_.link_close;
    // Registered before any network call, so that a second scan sees the link as busy and
    // LinkAllow(false) can stop this one while it waits.
    devs_->link_ = pend;
    devs_->linkLate_ = false;
  }
  Result<LinkAsk> ask = devs_->linkAnswer(pend);
  if (!ask) {
    std::lock_guard lock(mu_);
    // LinkAllow may have dropped this link meanwhile, and another scan may have taken its place;
    // only the link this call registered is cleared.
    if (devs_->link_ == pend) devs_->dropLink(pend);
  }
  return ask;
}

Result<LinkAsk> DeviceDesk::linkAnswer(const std::shared_ptr<LinkPend>& pend) {
  const std::stop_token ctx = pend->stop.get_token();
  // Works on a copy: the key is filled in without the engine lock, and `pend->code` is replaced
  // only once the offer is accepted.
  core::LinkCode code = pend->code;
  if (code.NeedKey()) {
    Status got = fetchLinkKey(ctx, pend->cl, code, e_.clock_.Now().count() + kKeyWaitMs, e_.clock_, e_.options_.key_pause);
    if (!got) return Fail(ctx.stop_requested() ? ErrLinkRefused() : got.error());
  }
  Secret psec = code.PhoneBox();
  // Box p must be open before the join packet leaves, since the new device puts its offer there as
  // soon as it has joined.
  if (Status s = pend->cl.BoxOpen(ctx, psec.view()); !s) return Fail(s.error());
  TempBox pbox(pend->cl, std::move(psec), e_.clock_, e_.options_.link_pause, e_.options_.link_close);
  Result<core::LinkJoined> joined = core::LinkJoin(e_.clock_.Now(), code);
  if (!joined) {
    pbox.close();
    return Fail(joined.error());
  }
  core::LinkSess sess = std::move(joined->session);
  // Set once the join packet is delivered. Before that the new device has no session that could
  // open a sealed "no", so none is sent.
  bool put = false;
  Result<LinkAsk> ask = [&]() -> Result<LinkAsk> {
    if (Status s = putTemp(ctx, pend->cl, code.CompBox().view(), joined->packet); !s) return Fail(s.error());
    put = true;
    Result<Bytes> packet = pbox.next(ctx, e_.clock_.Now().count() + kOfferWaitMs);
    if (!packet) return Fail(packet.error());
    Result<core::LinkMsg> offer = sess.Open(*packet);
    if (!offer || offer->Op != "offer" || !offer->Dev) return Fail(core::ErrLink());
    std::lock_guard lock(e_.mu_);
    // The link may have been dropped while the offer was on its way. The check comes before `sess`
    // and `pbox` are moved, so the failure path below still owns both and can say "no", close and
    // wipe.
    if (link_ != pend) return Fail(ErrLinkRefused());
    pend->code = code;
    pend->sess = std::move(sess);
    pend->pbox.emplace(std::move(pbox));
    pend->dev = *offer->Dev;
    pend->boxSec = Secret(std::move(offer->BoxSec));
    // Starts the user's time to answer; linkTick and LinkScan treat the link as unanswered from
    // here on.
    pend->asked = e_.nowMs();
    return LinkAsk{pend->dev.Name, pend->dev.Kind};
  }();
  if (ask) return ask;
  if (put) {
    if (Result<Bytes> no = sess.Seal(core::LinkMsg{.Op = "no"})) {
      Deadline limit(e_.options_.link_close);
      (void)putTemp(limit.token(), pend->cl, code.CompBox().view(), *no);
    }
  }
  pbox.close();
  sess.Wipe();
  return Fail(ctx.stop_requested() ? ErrLinkRefused() : ask.error());
}

Status Engine::LinkAllow(bool ok) {
  std::shared_ptr<DeviceDesk::LinkPend> pend;
  core::DevID id;
  // A link given up here is told "no" and freed once the lock is released.
  bool refused = false;
  Status early;
  {
    std::lock_guard lock(mu_);
    if (!devs_->link_) {
      // When linkTick has already dropped the link, the first "yes" after it reports the lapse
      // instead of an unknown link; the flag is cleared by the reading.
      const bool late = std::exchange(devs_->linkLate_, false);
      return Fail(ok && late ? core::ErrLinkExpired() : core::ErrLink());
    }
    pend = devs_->link_;
    if (pend->busy) return Fail(ErrLinkBusy());
    // The scan is still waiting for the offer. dropLink stops its context, which ends linkAnswer
    // with ErrLinkRefused.
    if (!pend->sess) {
      devs_->dropLink(pend);
      if (ok) return Fail(core::ErrLink());
      return {};
    }
    const int64_t now = nowMs();
    early = [&]() -> Status {
      if (!ok || now - pend->asked > kAskMs) {
        refused = true;
        if (ok) return Fail(core::ErrLinkExpired());
        return {};
      }
      core::Device dev = pend->dev;
      dev.At = now;
      id = dev.ID;
      const core::DeviceList* before = core::MyDevices(acc_);
      // The device and the list version before it are stored before the account changes, so that
      // after a crash linkRecover knows which device to take out again. If this write fails, the
      // account has not been touched yet.
      s_.Linking = id;
      s_.LinkPre = before ? before->Ver : 0;
      if (Status s = devs_->putState(); !s) {
        s_.Linking = {};
        s_.LinkPre = 0;
        refused = true;
        return s;
      }
      Result<core::DeviceList> list = core::LinkDevice(acc_, dev, pend->boxSec, clock_.Now());
      if (!list) {
        s_.Linking = {};
        s_.LinkPre = 0;
        saveState();
        refused = true;
        return Fail(list.error());
      }
      devs_->fwdStart(id, list->Ver);
      Status stored = rec_.saveAcc();
      if (stored) stored = devs_->putState();
      if (!stored) {
        devs_->linkRollback(id);
        refused = true;
        return stored;
      }
      // From here linkTick and LinkScan leave the link alone and a second LinkAllow gets
      // ErrLinkBusy, so the session and box p can be used below without the lock.
      pend->busy = true;
      return {};
    }();
    if (refused && devs_->link_ == pend) devs_->link_.reset();
  }
  if (refused) {
    pend->say("no");
    pend->free();
    return early;
  }
  // Building and uploading the pack can take long. On "wait" the new device extends its deadline
  // from 180 s after the offer to 600 s from reading this message.
  pend->say("wait");
  Status sent = devs_->linkSend(pend);
  std::string name;
  {
    std::lock_guard lock(mu_);
    if (devs_->link_ == pend) devs_->link_.reset();
    if (!sent) {
      devs_->linkRollback(id);
    } else {
      // With `Linking` cleared and stored, linkRecover no longer has a link to judge after a
      // restart.
      s_.Linking = {};
      s_.LinkPre = 0;
      saveState();
      devs_->linkDays_ = pend->days;
      name = pend->dev.Name;
      devs_->shareDevices(id);
      devs_->byeDue();
    }
  }
  pend->free();
  if (!sent) return sent;
  Kick();
  spawn([this] {
    if (OnChange) OnChange("");
  });
  if (OnLinked) OnLinked(name);
  return {};
}

Status DeviceDesk::linkSend(const std::shared_ptr<LinkPend>& pend) {
  const std::stop_token ctx = pend->stop.get_token();
  Secret key(crypto::Rand(store::kLinkPackKeySize));
  Result<BuiltLink> built = buildLink(key.view());
  if (!built) {
    pend->say("no");
    return Fail(built.error());
  }
  pend->days = built->days;
  Bytes padded = std::move(built->pack);
  // Digest and size are taken before padding, because the new device checks the pack after cutting
  // the padding off.
  const auto sha = crypto::Sha256(padded);
  const int64_t size = static_cast<int64_t>(padded.size());
  store::PadLinkPack(padded);
  Result<std::string> file = pend->cl.FilePutSized(ctx, padded, 1);
  SecureWipe(padded);
  if (!file) {
    pend->say("no");
    return Fail(file.error());
  }
  core::LinkMsg announce{.Op = "pack", .File = *file, .Key = ToBytes(key.view()), .SHA = Bytes(sha.begin(), sha.end()),
                         .Size = size};
  Result<Bytes> sealed = pend->sess->Seal(announce);
  SecureWipe(announce.Key);
  Status put = sealed ? putTemp(ctx, pend->cl, pend->code.CompBox().view(), *sealed) : Status(Fail(sealed.error()));
  if (!put) {
    pend->say("no");
    return put;
  }
  // The new device stops reading box c once it has the "pack" message, so failures from here on
  // send no "no". It repeats its "done" for up to 120 s after reading that message.
  Result<Bytes> packet = pend->pbox->next(ctx, e_.clock_.Now().count() + kDoneWaitMs);
  if (!packet) return Fail(packet.error());
  Result<core::LinkMsg> answer = pend->sess->Open(*packet);
  if (!answer) return Fail(core::ErrLink());
  if (answer->Op == "done") return {};
  if (answer->Op == "no") return Fail(ErrLinkPc());
  return Fail(core::ErrLink());
}

// Called with the engine lock held. `dev` is passed by value because callers may hand in `Linking`
// itself, which is cleared here.
void DeviceDesk::linkRollback(core::DevID dev) {
  std::erase_if(e_.s_.LinkFwd, [&](const LinkWindow& w) { return w.Dev == dev; });
  dropOutDev(std::string(core::kOwnID), dev);
  if (Result<core::Unlinking> gone = core::UnlinkDevice(e_.acc_, dev, e_.clock_.Now())) {
    if (gone->box.size() == 32) e_.s_.Closing.push_back(ClosingBox{.Sec = gone->box, .At = e_.nowMs()});
    if (e_.s_.LinkPre > 0) {
      auto moveSent = [&](core::Contact& c) {
        // Whoever had the list from before the link is marked as having the one after the undo.
        // With `LinkPre` 7, a contact at 7 moves to the new version, while one at 6 stays and
        // still counts as behind.
        if (c.DevsSent == e_.s_.LinkPre) c.DevsSent = gone->list.Ver;
      };
      for (const auto& c : e_.acc_.Contacts) moveSent(*c);
      if (e_.acc_.Own) moveSent(*e_.acc_.Own);
    }
  }
  e_.s_.Linking = {};
  e_.s_.LinkPre = 0;
  (void)e_.rec_.saveAcc();
  e_.saveState();
  byeDue();
}

void DeviceDesk::linkRecover() {
  if (e_.s_.Linking.v == 0) return;
  const core::DeviceList* list = core::MyDevices(e_.acc_);
  // Once the own contact's `DevsSent` has reached the list that holds the device, the link counts
  // as finished and is kept; otherwise it is rolled back.
  const bool shared = list && core::Find(*list, e_.s_.Linking) && e_.acc_.Own && e_.acc_.Own->DevsSent >= list->Ver;
  if (!e_.acc_.Primary() || shared) {
    e_.s_.Linking = {};
    e_.s_.LinkPre = 0;
    e_.saveState();
    return;
  }
  linkRollback(e_.s_.Linking);
}

void DeviceDesk::linkTick() {
  std::lock_guard lock(e_.mu_);
  // Exactly 150,000 ms after the offer the link still stands, as in LinkAllow; one millisecond
  // later it is dropped.
  if (!link_ || link_->busy || link_->asked == 0 || e_.nowMs() - link_->asked <= kAskMs) return;
  dropLink(link_);
  linkLate_ = true;
}

// Takes its own reference: callers pass `link_` itself, which is reset on the first line. The
// spawned task holds another, keeping the link alive until "no" is said and the secrets are wiped.
// A busy link only gets the stop request, since LinkAllow's task still uses its session and frees
// it.
void DeviceDesk::dropLink(std::shared_ptr<LinkPend> pend) {
  if (link_ == pend) link_.reset();
  pend->stop.request_stop();
  if (pend->sess && !pend->busy) {
    e_.spawn([pend] {
      pend->say("no");
      pend->free();
    });
  }
}

Status DeviceDesk::putState() { return e_.st_->Put("state", e_.s_); }

}  // namespace zelvo::engine

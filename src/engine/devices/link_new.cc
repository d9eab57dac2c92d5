// Linking this device to the phone: the new device's side of the link
// exchange, closing the own mailbox, and learning that the device was
// unlinked.
#include <mutex>
#include <optional>

#include "base/log.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "crypto/random.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/wire/receiver.h"
#include "store/relay_errors.h"

namespace zelvo::engine {
namespace {

// How long one code waits for a join: its 120 s and 30 s of grace.
constexpr int64_t kJoinWaitMs = 150'000;
// How long the new device waits for the phone's first answer, and after
// each "wait" for the pack.
constexpr int64_t kAnswerWaitMs = 180'000;
constexpr int64_t kPackWaitMs = 600'000;
// How long the phone waits for "done" after the pack.
constexpr int64_t kDoneWaitMs = 120'000;
constexpr int kCodes = 5;

core::DevID newDevID() {
  while (true) {
    Bytes b = crypto::Rand(8);
    uint64_t v = 0;
    for (uint8_t x : b) v = (v << 8) | x;
    if (v != 0) return core::DevID{v};
  }
}

// Waits in box c, until `deadline` (Unix ms), for a join packet that this
// code's wait accepts. Packets that do not join are skipped; the code's
// lapse is err.core.linkExpired; a box c the relay no longer keeps is
// err.link.boxGone, since no later code could be joined through it either;
// a cancelled context its own error.
Result<core::LinkSess> waitM1(std::stop_token ctx, TempBox& box, core::LinkWait& wait, const Clock& clock,
                              int64_t deadline) {
  while (true) {
    Result<Bytes> packet = box.next(ctx, deadline);
    if (!packet) {
      if (packet.error().Is(core::ErrNoBox())) return Fail(ErrLinkBoxGone());
      if (packet.error().Is(ErrLinkGone())) return Fail(core::ErrLinkExpired());
      return Fail(packet.error());
    }
    Result<core::LinkSess> sess = wait.Accept(*packet, clock.Now());
    if (sess) return sess;
    if (sess.error().Is(core::ErrLinkExpired())) return Fail(sess.error());
  }
}

}  // namespace

Result<std::unique_ptr<Engine>> Engine::OpenLinkedAs(std::stop_token ctx, std::shared_ptr<store::Disk> disk,
                                                     store::Vault& vault, std::string_view base,
                                                     std::string_view name, int64_t kind, const Clock& clock,
                                                     const LinkShow& show, const LinkCommit& commit,
                                                     EngineOptions options) {
  if (kind != core::kKindBrowser && kind != core::kKindDesktop) return Fail(ErrLinkKind());
  Result<std::unique_ptr<Engine>> opened = OpenOn(disk, vault, base, clock, options);
  if (!opened) return opened;
  std::unique_ptr<Engine> e = std::move(*opened);

  Secret box_sec;
  core::Device dev;
  std::optional<store::Client> cl;
  Status written;
  bool blank = true;
  {
    std::lock_guard lock(e->mu_);
    const core::Account& a = e->acc_;
    blank = !a.Owner && a.DevID.v == 0 && a.Contacts.empty() && a.Groups.empty();
  }
  if (!blank) {
    e->Close();
    return Fail(ErrLinkDisk());
  }
  {
    std::lock_guard lock(e->mu_);
    e->acc_.DevID = newDevID();
    e->acc_.Web = kind == core::kKindBrowser;
    dev = core::ThisDevice(e->acc_, name, kind, clock.Now());
    box_sec = e->acc_.BoxSecret;
    written = e->rec_.saveAcc();
    cl = e->client("");
  }

  // From here on every failure closes the engine, the own mailbox once it
  // was opened, and the link boxes.
  bool own_open = false;
  std::optional<TempBox> cbox, kbox;
  auto fail = [&](const Error& err) -> Result<std::unique_ptr<Engine>> {
    if (cbox) cbox->close();
    if (kbox) kbox->close();
    e->Close();
    std::vector<Secret> own;
    if (own_open) own.push_back(std::move(box_sec));
    closeBoxes({}, std::string(base), e->options_.relay, e->options_.hosts, {}, std::move(own));
    box_sec.Wipe();
    return Fail(err);
  };
  if (!written) return fail(written.error());

  const LinkPauses pauses = e->options_.link_pause;
  const std::string host = hostOf(base, e->options_.hosts);
  std::optional<core::LinkWait> wait;
  std::optional<core::LinkSess> sess;
  Bytes published;
  for (int i = 0; i < kCodes && !sess; ++i) {
    wait = i == 0 ? core::NewLinkWait(host, clock.Now()) : wait->Renew(clock.Now());
    const core::LinkCode& code = wait->Code();
    if (i == 0) {
      Secret csec = code.CompBox();
      if (Status s = cl->BoxOpen(ctx, csec.view()); !s) return fail(s.error());
      cbox.emplace(*cl, std::move(csec), clock, pauses, e->options_.link_close);
    }
    if (code.KEMHash != published) {
      Secret ksec = code.KeyBox();
      if (Status s = cl->BoxOpen(ctx, ksec.view()); !s) return fail(s.error());
      kbox.emplace(*cl, ksec, clock, pauses, e->options_.link_close);
      Result<Bytes> packet = code.KeyPacket();
      if (!packet) return fail(packet.error());
      if (Status s = putTemp(ctx, *cl, ksec.view(), *packet); !s) return fail(s.error());
      published = code.KEMHash;
    }
    // The code's wait is timed from the moment it is shown.
    const int64_t deadline = clock.Now().count() + kJoinWaitMs;
    if (show) show(code.Encode(e->options_.hosts));
    Result<core::LinkSess> joined = waitM1(ctx, *cbox, *wait, clock, deadline);
    if (joined) {
      sess = std::move(*joined);
    } else if (!joined.error().Is(core::ErrLinkExpired())) {
      return fail(joined.error());
    }
  }
  if (!sess) return fail(core::ErrLinkExpired());

  if (show) show("");
  kbox->close();
  if (Status s = cl->BoxOpen(ctx, box_sec.view()); !s) {
    sess->Wipe();
    return fail(s.error());
  }
  own_open = true;
  {
    std::lock_guard lock(e->mu_);
    e->recv_->boxOK_ = true;
  }
  bool said = false;
  auto allowed = [&] {
    if (said) return;
    said = true;
    if (show) show("allowed");
  };
  std::function<Result<LinkUndo>()> step;
  if (commit) step = [&] { return commit(*disk); };
  Status took = e->devs_->linkTake(ctx, *cbox, *sess, box_sec, wait->Code(), dev, allowed, step);
  sess->Wipe();
  if (!took) return fail(took.error());
  box_sec.Wipe();
  cbox->close();
  return e;
}

Status DeviceDesk::linkTake(std::stop_token ctx, TempBox& cbox, core::LinkSess& sess, const Secret& box_sec,
                        const core::LinkCode& code, const core::Device& dev, const std::function<void()>& allowed,
                        const std::function<Result<std::function<void()>>()>& commit) {
  store::Client cl = [&] {
    std::lock_guard lock(e_.mu_);
    return e_.client("");
  }();
  const Secret pbox = code.PhoneBox();
  auto put = [&](const core::LinkMsg& m) -> Status {
    Result<Bytes> sealed = sess.Seal(m);
    if (!sealed) return Fail(sealed.error());
    return putTemp(ctx, cl, pbox.view(), *sealed);
  };
  // The phone's answer is awaited from the moment the offer leaves.
  int64_t deadline = e_.clock_.Now().count() + kAnswerWaitMs;
  core::LinkMsg offer{.Op = "offer", .Dev = dev, .BoxSec = ToBytes(box_sec.view())};
  Status offered = put(offer);
  SecureWipe(offer.BoxSec);
  if (!offered) return offered;

  core::LinkMsg m;
  while (true) {
    Result<Bytes> packet = cbox.next(ctx, deadline);
    if (!packet) return Fail(packet.error());
    Result<core::LinkMsg> opened = sess.Open(*packet);
    if (!opened) return Fail(core::ErrLink());
    m = std::move(*opened);
    if (m.Op != "wait") break;
    allowed();
    deadline = e_.clock_.Now().count() + kPackWaitMs;
  }
  if (m.Op == "no") return Fail(ErrLinkRefused());
  if (m.Op != "pack") return Fail(core::ErrLink());
  const int64_t done_by = e_.clock_.Now().count() + kDoneWaitMs;

  Secret key(std::move(m.Key));
  LinkUndo undo;
  Status installed = [&]() -> Status {
    Result<Bytes> file = cl.FileGetSized(ctx, m.File, m.Size);
    if (!file) return Fail(file.error());
    Result<Bytes> pack = unpadLink(*file, m.Size, m.SHA);
    SecureWipe(*file);
    if (!pack) return Fail(pack.error());
    Status adopted = adoptLink(*pack, key.view());
    SecureWipe(*pack);
    if (!adopted) return adopted;
    if (!commit) return {};
    Result<LinkUndo> committed = commit();
    if (!committed) return Fail(committed.error());
    undo = std::move(*committed);
    return {};
  }();
  key.Wipe();
  if (!installed) {
    (void)put(core::LinkMsg{.Op = "no"});
    return installed;
  }

  // The records are committed: "done" must reach the phone before it
  // gives up and rolls the link back, else the commit is taken back.
  Result<Bytes> done = sess.Seal(core::LinkMsg{.Op = "done"});
  if (!done) {
    if (undo) undo();
    return Fail(done.error());
  }
  Status sent = putTemp(ctx, cl, pbox.view(), *done);
  std::chrono::milliseconds pause{0};
  while (!sent && !ctx.stop_requested() && e_.clock_.Now().count() < done_by) {
    pause = std::clamp(pause * 2, e_.options_.link_pause.first, e_.options_.link_pause.last);
    pauseFor(ctx, std::min(pause, std::chrono::milliseconds(std::max<int64_t>(0, done_by - e_.clock_.Now().count()))));
    sent = putTemp(ctx, cl, pbox.view(), *done);
  }
  if (!sent && undo) undo();
  return sent;
}

Status Engine::CloseBox(std::stop_token ctx) {
  Secret sec;
  std::optional<store::Client> cl;
  {
    std::lock_guard lock(mu_);
    sec = acc_.BoxSecret;
    cl = client("");
  }
  return cl->BoxClose(ctx, sec.view());
}

bool Engine::Unlinked() {
  std::lock_guard lock(mu_);
  return acc_.Owner.has_value() && acc_.Unlinked;
}

UnlinkCause Engine::UnlinkedBy() {
  std::lock_guard lock(mu_);
  return devs_->unlinkBy_;
}

void DeviceDesk::unlinkedNow(UnlinkCause why) {
  if (e_.acc_.Primary()) return;
  if (why == UnlinkCause::kPhone) {
    e_.acc_.Unlinked = true;
    (void)e_.rec_.saveAcc();
  }
  if (unlinkBy_ == UnlinkCause::kPhone || unlinkBy_ == why) return;
  unlinkBy_ = why;
  if (e_.hooks_.OnUnlinked) e_.spawn([this] { e_.hooks_.OnUnlinked(); });
}

void DeviceDesk::boxGone(GoneBox box) {
  if (e_.acc_.Primary()) return;
  goneOn_.insert(box);
  unlinkedNow(UnlinkCause::kBoxGone);
}

void DeviceDesk::boxAnswered(GoneBox box) {
  if (goneOn_.erase(box) == 0 || !goneOn_.empty()) return;
  if (unlinkBy_ != UnlinkCause::kBoxGone) return;
  unlinkBy_ = UnlinkCause::kNone;
  if (e_.hooks_.OnBoxBack) e_.spawn([this] { e_.hooks_.OnBoxBack(); });
}

}  // namespace zelvo::engine

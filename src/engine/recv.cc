// The receive loop: long polls of the own mailbox, each batch applied under
// the engine lock and acknowledged only when every write of it reached the
// store; and the application of one received envelope.
#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "core/devices/devroute.h"
#include "core/devices/steps.h"
#include "core/errors.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/timer_texts.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// Which cursor a batch may move to, and up to which ID it is acknowledged.
// The relay's word is checked against what it sent: the cursor never goes
// back, never beyond the highest ID received, and a "last" that disagrees
// with the IDs is not followed.
struct Cursor {
  int64_t next = 0;  // the stored cursor after the batch
  bool ack = false;  // acknowledge up to `next`
  bool consistent = true;
};

Cursor NextCursor(int64_t after, const store::GetReply& reply) {
  Cursor c{.next = after};
  if (reply.packets.empty()) {
    c.consistent = reply.last == after;
    return c;
  }
  int64_t highest = after;
  for (const store::Packet& p : reply.packets) highest = std::max(highest, p.ID);
  c.consistent = reply.last == highest;
  c.next = highest;
  c.ack = highest > after;
  return c;
}

}  // namespace

void Engine::waitGone(std::stop_token stop, int64_t since) {
  while (!stop.stop_requested()) {
    const int64_t remaining = kBoxGoneGraceMs - (nowMs() - since);
    if (remaining <= 0) return;
    sleepCtx(stop, std::min(options_.tick, milliseconds(remaining)));
  }
}

void Engine::receiveLoop(std::stop_token stop) {
  std::optional<int64_t> gone_since;
  while (!stop.stop_requested()) {
    if (!ensureBox(stop)) {
      sleepCtx(stop, options_.retry);
      continue;
    }
    (void)wake_.Take();
    std::optional<store::Client> relay;
    Secret secret;
    int64_t after = 0;
    bool linked = false;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      relay = client("");
      secret = acc_.BoxSecret;
      after = s_.After;
      linked = !acc_.Primary();
    }
    Result<store::GetReply> got = relay->Get(stop, secret.view(), after, true);
    if (stop.stop_requested()) return;
    if (!got) {
      const Error& err = got.error();
      if (err.Is(core::ErrNoBox()) && linked) {
        if (!err.Is(core::ErrBoxGone())) {
          gone_since.reset();
          sleepCtx(stop, options_.retry);
        } else if (!gone_since) {
          gone_since = nowMs();
          waitGone(stop, *gone_since);
        } else if (nowMs() - *gone_since >= kBoxGoneGraceMs) {
          std::lock_guard lock(mu_);
          boxOK_ = false;
          Interim::unlinkedNow(*this);
          return;
        } else {
          waitGone(stop, *gone_since);
        }
      } else if (err.Is(core::ErrNoBox())) {
        // The relay lost the mailbox: it is opened again and read from its
        // start, since the relay may have numbered it anew.
        std::lock_guard lock(mu_);
        boxOK_ = false;
        s_.After = 0;
        saveState();
      } else {
        sleepCtx(stop, options_.retry);
      }
      continue;
    }
    const bool stale = !got->packets.empty() && NextCursor(after, *got).next == after;
    if (!take(stop, *relay, secret, *got)) {
      Log("приём остановлен: не удалось сохранить полученное");
      return;
    }
    {
      std::lock_guard lock(mu_);
      Interim::netOK(*this, nowMs());
    }
    polled_.store(true);
    gone_since.reset();
    // A relay that hands out only messages already taken is not asked again
    // at once.
    if (stale) sleepCtx(stop, options_.retry);
  }
}

bool Engine::take(std::stop_token stop, const store::Client& relay, const Secret& secret,
                  const store::GetReply& reply) {
  nGot_.fetch_add(static_cast<int64_t>(reply.packets.size()));
  std::vector<std::function<void()>> callbacks;
  std::vector<Notice> notices;
  std::function<void(const Notice&)> on_notify;
  std::function<void(const Error&)> on_broken;
  Cursor cursor;
  bool good = false;
  {
    std::lock_guard lock(mu_);
    if (broken_.load() || closed_) return false;
    const uint64_t fails = st_->Fails();
    st_->FreezeOnFail(true);
    for (const store::Packet& p : reply.packets) {
      if (auto cb = receiveEnv(p.Data, 0)) callbacks.push_back(std::move(cb));
    }
    // An envelope may have made held ones openable, and one opened from
    // the held list may do so again.
    while (heldDue_) {
      for (auto& cb : retryHeld()) callbacks.push_back(std::move(cb));
    }
    flushHeld();
    BoxCursor box = boxCursor(secret);
    cursor = NextCursor(box.get(), reply);
    if (!cursor.consistent) {
      Log("ответ сервера не сходится с номерами сообщений: last " + std::to_string(reply.last) +
          ", курсор " + std::to_string(cursor.next));
    }
    box.set(cursor.next);
    saveState();
    st_->FreezeOnFail(false);
    notices = std::exchange(notes_, {});
    on_notify = OnNotify;
    good = st_->Fails() == fails && !closed_;
    if (!good) {
      box.restore();
      if (!closed_) {
        st_->Freeze();
        broken_.store(true);
        on_broken = OnBroken;
      }
    }
  }
  if (!good) {
    if (on_broken) on_broken(ErrStoreFrozen());
    return false;
  }
  if (cursor.ack) (void)relay.Ack(stop, secret.view(), cursor.next);
  for (auto& cb : callbacks) cb();
  if (!notices.empty() && on_notify) {
    auto loud = std::find_if(notices.rbegin(), notices.rend(), [](const Notice& n) { return !n.Quiet; });
    on_notify(loud != notices.rend() ? *loud : notices.back());
  }
  return true;
}

void Engine::recvDone() {
  if (!rq_) return;
  BatchMarks q = std::move(*rq_);
  rq_.reset();
  if (q.acc || !q.rows.empty() || q.drop) {
    if (!writeAcc()) return;  // counted: the batch fails
  }
  if (!q.rows.empty() || q.drop) {
    const bool queued = !q.rows.empty();
    for (Outgoing& r : q.rows) out_.push_back(std::move(r));
    (void)saveOutbox();
    if (queued) Kick();
  }
}

std::function<void()> Engine::receiveEnv(ByteView env, int64_t held_at) {
  rxHeld_ = held_at;
  struct Unheld {
    int64_t& at;
    ~Unheld() { at = 0; }
  } unheld{rxHeld_};
  const size_t contacts_before = acc_.Contacts.size();
  core::OpenSteps steps;
  core::InstallDeviceSteps(steps);
  core::Opened o = core::Open(acc_, steps, env, clock_.Now());
  if (!o.ok()) {
    if (o.error->Is(core::ErrUnknownDevice())) {
      const auto* unknown = o.error->As<core::UnknownDeviceError>();
      holdEnv(env, held_at, unknown ? ByteView(unknown->From()) : ByteView{},
              unknown ? unknown->Contact() : std::string());
      return {};
    }
    if (!o.contact) return {};
    if (o.error->Is(core::ErrSigKey())) {
      Log("объявление ключа подписи от контакта " + o.contact->ID + " отвергнуто");
    }
    (void)saveAcc();
    return {};
  }
  const bool new_contact = acc_.Contacts.size() > contacts_before;
  rq_.emplace(BatchMarks{});  // spelled out: clang cannot default-construct it here
  struct Done {
    Engine& e;
    ~Done() { e.recvDone(); }
  } done{*this};

  core::Contact& c = *o.contact;
  core::Body& b = o.body;
  const bool own = acc_.Own && acc_.Own.get() == &c;
  // What may make a held envelope's device known: a device list, or while
  // any are held a body from the own devices, from a contact's other
  // device, or any body on a linked device.
  if (b.T == "devices" || (!held_.empty() && (own || !acc_.Primary() || c.From.v != 0))) heldDue_ = true;
  if (own) return Interim::receiveOwn(*this, new_contact, b);
  if (!c.Pending() && std::any_of(out_.begin(), out_.end(), [&](const Outgoing& r) { return r.Hold && r.Contact == c.ID; })) {
    Kick();
  }
  reachBack(c.ID);
  if (!b.G.empty()) {
    auto cb = Interim::receiveGroup(*this, c, b);
    (void)saveAcc();
    return cb;
  }
  const int64_t now = nowMs();
  core::Chat& ch = chat(c.ID);
  if (b.T == "text") {
    core::Msg m;
    m.ID = b.ID;
    m.At = b.At;
    m.Text = b.Text;
    m.TTL = b.TTL;
    m.Re = b.Re;
    m.Fwd = b.Fwd;
    m.Quiet = b.Q;
    if (ch.Add(std::move(m))) Interim::note(*this, c.ID, b.Q);
  } else if (b.T == "photo" || b.T == "voice" || b.T == "round") {
    // The line keeps what the pages show; the file's ID, key and hash stay
    // in the download row only.
    core::Msg m{.ID = b.ID, .At = b.At, .Text = b.Text, .TTL = b.TTL, .Re = b.Re, .Fwd = b.Fwd, .Quiet = b.Q};
    if (b.Photo) m.Photo = core::PhotoRef{.W = b.Photo->W, .H = b.Photo->H, .Once = b.Photo->Once};
    if (b.Media) m.Media = core::MediaRef{.Dur = b.Media->Dur, .Mime = b.Media->Mime, .Wave = b.Media->Wave, .Once = b.Media->Once};
    if (ch.Add(std::move(m))) {
      Interim::note(*this, c.ID, b.Q);
      queueDownload(c, b);
    }
  } else if (b.T == "edit") {
    ch.ApplyEdit(core::Author{}, b.Ref, b.Text, UnixMillis(b.At));
  } else if (b.T == "react") {
    ch.ApplyReact(c.ID, b.Ref, b.Emo, UnixMillis(b.At));
  } else if (b.T == "seen") {
    ch.SeenByPeer(b.Seen.get(), UnixMillis(now));
    for (const std::string& id : b.Viewed.get()) ch.ViewedOnce(id);
  } else if (b.T == "timer") {
    core::Msg line;
    line.ID = b.ID;
    line.At = b.At;
    line.SysK = TimerLine(b.Timer.value_or(0), false);
    line.Sys = i18n::Render("ru", line.SysK);
    ch.Add(std::move(line));
  }
  if (!c.Group) (void)saveChat(c.ID);
  (void)saveAcc();
  return [this, id = c.ID] {
    if (OnChange) OnChange(id);
  };
}

}  // namespace zelvo::engine

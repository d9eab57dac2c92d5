// Receiving one envelope: opened with the account, held when its device is
// not known yet, and its body applied by kind to the sender's chat (bodies
// of the own devices and of groups go to their own handlers). Runs inside a
// receive batch with the engine lock held; every host callback it prepares
// runs after the lock is released.
#include <algorithm>
#include <array>
#include <set>

#include "base/log.h"
#include "core/account/accept.h"
#include "core/account/hello.h"
#include "core/account/reset.h"
#include "core/devices/devroute.h"
#include "core/devices/owndevices.h"
#include "core/devices/steps.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/timer_texts.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/group_queues.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/body_line.h"
#include "engine/wire/fanout.h"
#include "engine/wire/held_list.h"
#include "engine/wire/key_care.h"
#include "engine/wire/reachability.h"
#include "engine/wire/receiver.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// The kinds the user's devices relay to each other: a linked device keeps
// only those that arrived after its copy of the chat begins.
constexpr std::array<std::string_view, 8> kSyncedKinds = {"text", "photo", "voice", "round",
                                                          "react", "edit", "del", "timer"};

bool Synced(std::string_view kind) {
  return std::find(kSyncedKinds.begin(), kSyncedKinds.end(), kind) != kSyncedKinds.end();
}

// Every opening step this engine takes: a new contact's introduction, the
// signed hello of a contact still pending, a contact's reset, signing-key
// notices, the device steps and the group gate.
const core::OpenSteps& Steps() {
  static const core::OpenSteps steps = [] {
    core::OpenSteps s;
    core::InstallDeviceSteps(s);
    s.openIntro = core::openIntro;
    s.openReset = core::openReset;
    s.takeHelloSig = core::takeHelloSig;
    s.takeSigKey = core::takeSigKey;
    // The group gate: a body naming a group opens only from one of its
    // members (the group code adds its own handling of what passes).
    s.openGroup = core::openGroup;
    return s;
  }();
  return steps;
}

}  // namespace

core::Msg BodyLine(const core::Body& b) {
  core::Msg m;
  m.ID = b.ID;
  m.At = b.At;
  m.TTL = b.TTL;
  m.Re = b.Re;
  m.Fwd = b.Fwd;
  m.Quiet = b.Q;
  if (b.T == "text" || b.T == "photo") m.Text = b.Text;
  if (b.T == "photo" && b.Photo) m.Photo = core::PhotoRef{.W = b.Photo->W, .H = b.Photo->H, .Once = b.Photo->Once};
  if ((b.T == "voice" || b.T == "round") && b.Media) {
    m.Media = core::MediaRef{.Dur = b.Media->Dur, .Mime = b.Media->Mime, .Wave = b.Media->Wave, .Once = b.Media->Once};
  }
  return m;
}

bool Receiver::beforeSince(const core::Contact& c, const core::Body& b) const {
  if (e_.acc_.Primary()) return false;
  const ChatPrefs p = e_.rec_.cp(c.ID);
  if (p.Hidden) return true;
  if (!Synced(b.T) || p.Since == 0) return false;
  return rxHeld_ != 0 ? rxHeld_ <= p.Since : e_.nowMs() < p.Since;
}

std::function<void()> Receiver::receiveEnv(ByteView env, int64_t held_at) {
  const bool was_strict = e_.st_->Strict();
  if (!was_strict) e_.st_->FreezeOnFail(true);
  rxHeld_ = held_at;
  struct Restore {
    Receiver& r;
    bool strict;
    ~Restore() {
      r.rxHeld_ = 0;
      if (!strict) r.e_.st_->FreezeOnFail(false);
    }
  } restore{*this, was_strict};

  const size_t contacts_before = e_.acc_.Contacts.size();
  const bool was_unlinked = e_.acc_.Unlinked;
  e_.acc_.SkipG = [this](std::string_view group) { return e_.sync_->skipGroup(group); };
  core::Opened o = core::Open(e_.acc_, Steps(), env, e_.clock_.Now());
  if (!o.ok()) {
    if (o.error->Is(core::ErrUnknownDevice())) {
      const auto* unknown = o.error->As<core::UnknownDeviceError>();
      e_.held_->Hold(env, held_at, unknown ? ByteView(unknown->From()) : ByteView(),
              unknown ? unknown->Contact() : std::string());
      return {};
    }
    if (!o.contact) return {};
    if (o.error->Is(core::ErrSigKey())) {
      Log("объявление ключа подписи от контакта " + o.contact->ID + " отвергнуто");
    }
    (void)e_.rec_.saveAcc();
    e_.groupDesk_->sendRedo();
    return {};
  }
  core::Contact& c = *o.contact;
  core::Body& b = o.body;
  const bool own = e_.acc_.Own && e_.acc_.Own.get() == &c;
  // What may make a held envelope's device known: a device list, or while
  // any are held a body from the own devices, from a contact's other
  // device, or any body on a linked device.
  if (b.T == "devices" || (e_.held_->Any() && (own || !e_.acc_.Primary() || c.From.v != 0))) e_.held_->MarkDue();
  const bool new_contact = e_.acc_.Contacts.size() > contacts_before;
  rq_.emplace(BatchMarks{});  // spelled out: clang cannot default-construct it here
  struct Done {
    Receiver& r;
    ~Done() { r.recvDone(); }
  } done{*this};

  // The phone's "unlink" record, or its list without this device.
  if (own && !was_unlinked && e_.acc_.Unlinked) e_.devs_->unlinkedNow(UnlinkCause::kPhone);
  if (own) return e_.sync_->receiveOwn(new_contact, b);
  if (!c.Pending() &&
      std::any_of(e_.fanout_->out_.begin(), e_.fanout_->out_.end(), [&](const Outgoing& r) { return r.Hold && r.Contact == c.ID; })) {
    e_.kick_.Raise();
  }
  e_.reach_->Back(c.ID);
  int64_t dropped = 0;
  if (b.T == "reset") {
    const std::set<std::string> ids = e_.sync_->dropOutToIDs(c.ID);
    dropped = static_cast<int64_t>(ids.size());
    // Their rows are gone for good: a line with no row left will never be
    // delivered, so it shows as failed (to be sent again), not pending.
    if (!c.Group) {
      core::Chat& ch = e_.rec_.chat(c.ID);
      for (const std::string& id : ids) {
        const bool queued = std::any_of(e_.fanout_->out_.begin(), e_.fanout_->out_.end(), [&](const Outgoing& r) {
          return r.Msg == id && (r.Chat == c.ID || (r.Chat.empty() && r.Contact == c.ID));
        });
        core::Msg* m = ch.Find(id);
        if (!queued && m != nullptr && m->State == core::kQueued) m->State = core::kFailed;
      }
    }
  }
  const core::DeviceList* mine = core::MyDevices(e_.acc_);
  const bool own_list_held = mine != nullptr && c.DevsSent >= mine->Ver && b.DV >= mine->Ver;

  e_.gq_->FlushOld(c);
  // A new contact's rows go after the answer to its hello. An older one
  // may still have some: a batch that stored the contact but failed on
  // the pending queue leaves them behind, and they are due now.
  if (!new_contact) e_.gq_->FlushPending(c);
  e_.devs_->shareDevicesTo(c);
  e_.groupDesk_->sendRedo();
  e_.keys_->pqKick(c);
  e_.keys_->sendSigKey(c);
  // The post-quantum seed has done its work in the protocol layer; no copy
  // of it outlives this call.
  std::fill(b.Seed.begin(), b.Seed.end(), uint8_t{0});

  if (!b.G.empty()) {
    if (!e_.acc_.Primary() && e_.rec_.cp("g" + b.G).Hidden) {
      (void)e_.rec_.saveAcc();
      return {};
    }
    e_.devs_->fwdInGroup(c, b);
    auto cb = e_.groupDesk_->receiveGroup(c, b);
    (void)e_.rec_.saveAcc();
    return cb;
  }
  if (beforeSince(c, b)) {
    (void)e_.rec_.saveAcc();
    return {};
  }
  std::vector<std::function<void()>> later;
  oneToOne(c, b, new_contact, dropped, own_list_held, later);
  e_.devs_->fwdIn(c, b);
  if (!c.Group) (void)e_.rec_.saveChat(c.ID);
  (void)e_.rec_.saveAcc();
  return [this, later = std::move(later), id = c.ID] {
    for (const auto& cb : later) cb();
    if (e_.hooks_.OnChange) e_.hooks_.OnChange(id);
  };
}

void Receiver::oneToOne(core::Contact& c, core::Body& b, bool new_contact, int64_t dropped, bool own_list_held,
                      std::vector<std::function<void()>>& later) {
  const int64_t now = e_.nowMs();
  core::Chat& ch = e_.rec_.chat(c.ID);
  auto tell_contact = [&](bool is_new) {
    later.push_back([this, view = e_.chatDesk_->snap(c), is_new] {
      if (e_.hooks_.OnContact) e_.hooks_.OnContact(view, is_new);
    });
  };
  auto default_timer_line = [&] {
    if (c.Timer > 0 && !c.Group) ch.Add(e_.rec_.sysMsg(DefTimerLine(c.Timer)));
  };

  if (b.T == "text" || b.T == "photo" || b.T == "voice" || b.T == "round") {
    if (addIn(c.ID, c.ID, BodyLine(b)) && b.T != "text") e_.media_->AddDownload(c, b);
  } else if (b.T == "edit") {
    ch.ApplyEdit(core::Author{}, b.Ref, b.Text, UnixMillis(b.At));
  } else if (b.T == "del") {
    applyDel(c.ID, core::Author{}, c.ID, b.Refs.get());
  } else if (b.T == "react") {
    ch.ApplyReact(c.ID, b.Ref, b.Emo, UnixMillis(b.At));
  } else if (b.T == "seen") {
    ch.SeenByPeer(b.Seen.get(), UnixMillis(now));
    for (const std::string& id : b.Viewed.get()) ch.ViewedOnce(id);
  } else if (b.T == "timer") {
    ch.Add(e_.rec_.sysMsg(TimerLine(b.Timer.value_or(0), false), b.ID, b.At));
  } else if (b.T == "cacc") {
    if (c.Lifted) {
      c.Lifted = false;
      e_.groupDesk_->dropRequest(c.ID);
      ch.Add(e_.rec_.sysMsg(i18n::T("sys.grp.creq.accepted"), b.ID, b.At));
      e_.groupDesk_->stampOwnRequest(c.ID);
      if (!c.Group) tell_contact(false);
      e_.sync_->syncContactOpt(c, 0, false);
    }
    if (c.CaccTimer && c.Timer > 0) {
      c.CaccTimer = false;
      ch.Add(e_.rec_.sysMsg(DefTimerLine(c.Timer)));
    }
  } else if (b.T == "call") {
    if (b.Call && !(b.Call->Op == "offer" && now - b.At > kOfferMaxAgeMs)) {
      core::CallSig sig = *b.Call;
      sig.Age = std::chrono::milliseconds(now - b.At);
      sig.Dev = c.From;
      later.push_back([this, view = e_.chatDesk_->snap(c), sig = std::move(sig)] {
        if (e_.hooks_.OnCall) e_.hooks_.OnCall(view, sig);
      });
    }
  } else if (b.T == "hello") {
    if (new_contact) {
      core::Body answer = core::NewBody("hello", e_.clock_.Now());
      answer.Name = e_.acc_.Name;
      answer.Web = e_.acc_.Web;
      if (c.Timer != 0) answer.Timer = c.Timer;
      if (Status s = e_.fanout_->enqueue(c, answer, 0); !s) Log("ответ на приветствие не поставлен в очередь: " + s.error().Message());
      e_.gq_->FlushPending(c);
      default_timer_line();
    } else if (c.HelloMerged && !c.Group && c.Timer != e_.p_.DefaultTimer) {
      c.HelloMerged = false;
      ch.Add(e_.rec_.sysMsg(DefTimerLine(c.Timer)));
    }
    if (!c.Group) tell_contact(new_contact);
    e_.sync_->syncContactOpt(c, 0, false);
  } else if (b.T == "reset") {
    if (!c.Group) {
      ch.Add(e_.rec_.sysMsg(i18n::T("sys.restore.peer", "who", c.Name)));
      if (dropped >= 1) ch.Add(e_.rec_.sysMsg(i18n::T("sys.restore.notSent", "n", std::to_string(dropped))));
    }
    e_.sync_->syncContactOpt(c, 0, true);
    if (!c.Group) tell_contact(false);
  } else if (b.T == "devices") {
    e_.devs_->devLines(c);
    if (!own_list_held) e_.sync_->syncContactOpt(c, 0, false);
  }
}

}  // namespace zelvo::engine

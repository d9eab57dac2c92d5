// The engine test world: the relay server in process on a loopback port
// (its fault switches make the network failures), a clock the test moves
// by hand, a disk that fails on request, and a host that records every
// callback and fails the test when one arrives while the engine's lock is
// held. Every engine suite builds on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/devices/owndevices.h"
#include "engine/calls/call_book.h"
#include "engine/chats/chat_desk.h"
#include "engine/devices/device_desk.h"
#include "engine/devices/link_pack.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/group_queues.h"
#include "engine/groups/seen_marks.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "engine/wire/held_list.h"
#include "engine/wire/key_care.h"
#include "engine/wire/reachability.h"
#include "engine/wire/receiver.h"
#include "engine/wire/send_loop.h"
#include "engine/wire/send_pass.h"
#include "store/live_relay.h"
#include "store/support/fault_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

// Reaches the engine's inside for tests; every call takes the engine lock
// unless it says otherwise.
struct EngineInternals {
  static bool LockHeldHere(const Engine& e) { return e.mu_.HeldHere(); }
  // Runs `fn` under the engine lock on the engine's own records.
  static void With(Engine& e, const std::function<void(core::Account&, State&, Prefs&)>& fn) {
    std::lock_guard lock(e.mu_);
    fn(e.acc_, e.s_, e.p_);
  }
  static Status SaveAcc(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.rec_.saveAcc();
  }
  static Status SaveChat(Engine& e, const std::string& key) {
    std::lock_guard lock(e.mu_);
    return e.rec_.saveChat(key);
  }
  static core::Chat& Chat(Engine& e, const std::string& key) {
    std::lock_guard lock(e.mu_);
    return e.rec_.chat(key);
  }
  static std::vector<std::string> ChatKeys(Engine& e) {
    std::lock_guard lock(e.mu_);
    std::vector<std::string> keys;
    for (const auto& [key, chat] : e.chats_) keys.push_back(key);
    return keys;
  }
  static size_t OutboxRows(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.fanout_->out_.size();
  }
  static std::string ClientBase(Engine& e, std::string_view host) {
    std::lock_guard lock(e.mu_);
    return e.client(host).Base();
  }
  static size_t Clients(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.clients_.size();
  }
  static bool EnsureBox(Engine& e) { return e.recv_->ensureBox({}); }
  static Status SetCP(Engine& e, const std::string& chat, const std::function<void(ChatPrefs&)>& edit) {
    std::lock_guard lock(e.mu_);
    return e.rec_.setCP(chat, edit);
  }
  static Status EditPrefs(Engine& e, const std::function<void(Prefs&)>& edit) {
    std::lock_guard lock(e.mu_);
    return e.rec_.editPrefs(edit);
  }
  static void ClearDraft(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    e.chatDesk_->clearDraft(chat);
  }
  static int LoopsRunning(const Engine& e) { return e.loops_.load(); }
  static std::vector<Outgoing> Outbox(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.fanout_->out_;
  }
  // Runs `fn` under the engine lock as if a receive batch were applied;
  // gives the rows the batch collected.
  static std::vector<Outgoing> InBatch(Engine& e, const std::function<void(Engine&)>& fn) {
    std::lock_guard lock(e.mu_);
    e.recv_->rq_.emplace(Receiver::BatchMarks{});  // spelled out: clang cannot default-construct it here
    fn(e);
    std::vector<Outgoing> rows = std::move(e.recv_->rq_->rows);
    e.recv_->rq_.reset();
    return rows;
  }
  // The fan-out calls, by contact ID ("own" for the own contact).
  static Status EnqueueTo(Engine& e, const std::string& id, const std::string& chat, const std::string& msg,
                          const core::Body& b, int64_t until, bool locked = true) {
    auto run = [&] {
      auto c = e.rec_.contact(id);
      if (!c) return Status(Fail(c.error()));
      return e.fanout_->enqueueTo(**c, chat, msg, b, until);
    };
    if (!locked) return run();
    std::lock_guard lock(e.mu_);
    return run();
  }
  static Status EnqueueDev(Engine& e, const std::string& id, core::DevID dev, const core::Body& b) {
    std::lock_guard lock(e.mu_);
    auto c = e.rec_.contact(id);
    if (!c) return Fail(c.error());
    return e.fanout_->enqueueDev(**c, dev, 0, b);
  }
  static Status ToOwn(Engine& e, const core::Body& b) {
    std::lock_guard lock(e.mu_);
    return e.fanout_->toOwnUntil(0, b);
  }
  static Status Writable(Engine& e, const std::string& id) {
    std::lock_guard lock(e.mu_);
    auto c = e.rec_.contact(id);
    if (!c) return Fail(c.error());
    return e.fanout_->writable(**c);
  }
  static Status SaveOutbox(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.fanout_->saveOutbox();
  }
  static bool TakeKick(Engine& e) { return e.kick_.Take(); }
  static void LinkRollback(Engine& e, core::DevID dev) {
    std::lock_guard lock(e.mu_);
    e.devs_->linkRollback(dev);
  }
  static void AddRows(Engine& e, const std::vector<Outgoing>& rows) {
    std::lock_guard lock(e.mu_);
    e.fanout_->out_.insert(e.fanout_->out_.end(), rows.begin(), rows.end());
  }
  // One pass of the send loop over the whole outbox, in outbox order.
  static SendRound SendPass(Engine& e, store::SinglePuts& singles) {
    return e.sender_->sendOnce({}, Outbox(e), singles);
  }
  static int64_t Delivered(const Engine& e) { return e.nPut_.load(); }
  // Adds a line to a chat under the lock (the loops may be running).
  static bool AddLine(Engine& e, const std::string& chat, core::Msg m) {
    std::lock_guard lock(e.mu_);
    return e.rec_.chat(chat).Add(std::move(m));
  }
  // A copy of a chat's lines, taken under the lock.
  static std::vector<core::Msg> Messages(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    auto it = e.chats_.find(chat);
    return it == e.chats_.end() ? std::vector<core::Msg>{} : it->second.Msgs;
  }
  // The chat clean-ups and the invite-box closing, under the lock.
  static void LeftPrefs(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    e.chatDesk_->leftPrefs(chat);
  }
  static void DropLocal(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    e.chatDesk_->dropLocal(chat);
  }
  static Status MoveChat(Engine& e, const std::string& to, const std::string& from) {
    std::lock_guard lock(e.mu_);
    return e.chatDesk_->moveChat(to, from);
  }
  static void CloseInviteBoxes(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.chatDesk_->closeInviteBoxes();
  }
  static bool InviteClosing(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.chatDesk_->invClosing_;
  }
  static std::shared_ptr<store::Store> Store(Engine& e) { return e.st_; }
  static int64_t Cursor(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.s_.After;
  }
  static Receiver::LockTimes LockTimes(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.recv_->batchLock_;
  }
  // The ticker's jobs, one call each.
  static void CloseDue(Engine& e) { e.devs_->closeDue({}); }
  static void Sweep(Engine& e) { e.chatDesk_->sweep(); }
  static void MaybeRotate(Engine& e) { e.keys_->maybeRotate({}); }
  static void PollOldBoxes(Engine& e) { e.keys_->pollOldBoxes({}); }
  static void LogNet(const Engine& e) { e.logNet(); }
  // The post-quantum start and the signing-key notice for one contact, as
  // the receive path and Run call them.
  static void PQKick(Engine& e, const std::string& id) {
    std::lock_guard lock(e.mu_);
    if (auto c = e.acc_.ContactByID(id)) e.keys_->pqKick(*c);
  }
  static void SendSigKey(Engine& e, const std::string& id) {
    std::lock_guard lock(e.mu_);
    if (auto c = e.acc_.ContactByID(id)) e.keys_->sendSigKey(*c);
  }
  static Status QueueSelfPhoto(Engine& e, ByteView jpeg, int64_t w, int64_t h) {
    std::lock_guard lock(e.mu_);
    return e.chatDesk_->queueSelfPhoto(jpeg, w, h, "", false, false);
  }
  static Status PutMedia(Engine& e, const std::string& chat, const std::string& msg, ByteView bytes) {
    std::lock_guard lock(e.mu_);
    return e.media_->putMedia(chat, msg, bytes);
  }
  // Held envelopes: holding one, a copy of the list, a retry as a batch
  // makes it (then the list is written), and the sweep's ageing.
  static void Hold(Engine& e, ByteView env, int64_t held_at, ByteView from, const std::string& hint) {
    std::lock_guard lock(e.mu_);
    e.held_->Hold(env, held_at, from, hint);
    e.held_->Flush();
  }
  static std::vector<HeldEnv> Held(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.held_->held_;
  }
  static size_t RetryHeld(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.held_->MarkDue();
    size_t callbacks = 0;
    while (e.held_->Due()) callbacks += e.held_->Retry().size();
    e.held_->Flush();
    return callbacks;
  }
  static void PruneHeld(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.held_->Prune();
  }
  // Unreachable contacts, each under the lock as its callers hold it.
  static bool BoxGone(Engine& e, const Outgoing& r) { return e.reach_->BoxGone(r); }
  static void Reached(Engine& e, const std::string& contact, core::DevID dev) { e.reach_->Reached(contact, dev); }
  static void ReachBack(Engine& e, const std::string& contact) {
    std::lock_guard lock(e.mu_);
    e.reach_->Back(contact);
  }
  static int64_t UnreachSince(Engine& e, const std::string& contact) {
    std::lock_guard lock(e.mu_);
    auto c = e.acc_.ContactByID(contact);
    return c ? e.reach_->Since(*c) : -1;
  }
  static bool UnreachLong(Engine& e, const std::string& contact) {
    std::lock_guard lock(e.mu_);
    auto c = e.acc_.ContactByID(contact);
    return c && e.reach_->Long(*c);
  }
  static std::vector<GonePair> SweepUnreach(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.reach_->Sweep();
  }
  static void DropGone(Engine& e, const std::vector<GonePair>& gone) { e.reach_->DropGone(gone); }
  static Status RemoveGone(Engine& e, const std::string& group, const std::string& hex) {
    return e.reach_->RemoveGone(group, hex);
  }
  // The media queues and records.
  static std::vector<Upload> Uploads(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.media_->ups_;
  }
  static std::vector<Download> Downloads(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.media_->downs_;
  }
  static std::optional<Bytes> Media(Engine& e, const std::string& chat, const std::string& msg) {
    std::lock_guard lock(e.mu_);
    return e.media_->getMedia(chat, msg);
  }
  static std::string MediaKey(const std::string& chat, const std::string& msg) { return engine::MediaKey(chat, msg); }
  // Queues an already cleaned photo, past the cleaner.
  static Status QueuePhoto(Engine& e, const std::string& chat, ByteView data, bool once = false) {
    std::lock_guard lock(e.mu_);
    return e.media_->queuePhoto(chat, data, 4, 3, once, {});
  }
  // Queues the download of `b`'s file as received from contact `from`.
  static void QueueDownload(Engine& e, const std::string& from, const core::Body& b) {
    std::lock_guard lock(e.mu_);
    auto c = e.rec_.contact(from);
    ASSERT_TRUE(c.has_value());
    e.media_->AddDownload(**c, b);
  }
  static void AddUpload(Engine& e, const Upload& row) {
    std::lock_guard lock(e.mu_);
    e.media_->ups_.push_back(row);
    e.media_->kick(true);
  }
  static int64_t MediaTurns(const Engine& e) { return e.media_->turns_.load(); }
  static Status PutRaw(Engine& e, const std::string& name, ByteView data) {
    std::lock_guard lock(e.mu_);
    return e.st_->PutRaw(name, data);
  }
  static std::optional<Bytes> Raw(Engine& e, const std::string& name) {
    std::lock_guard lock(e.mu_);
    auto got = e.st_->GetRaw(name);
    return got ? *got : std::nullopt;
  }
  // Changes a line of a chat in place, under the lock.
  static void EditLine(Engine& e, const std::string& chat, const std::string& id,
                       const std::function<void(core::Msg&)>& edit) {
    std::lock_guard lock(e.mu_);
    if (core::Msg* m = e.rec_.chat(chat).Find(id)) edit(*m);
  }
  // Applies one envelope as a receive batch does: under the lock, its
  // callback after the lock is released. False when it gave none.
  static bool Receive(Engine& e, ByteView env, int64_t held_at = 0) {
    std::function<void()> cb;
    {
      std::lock_guard lock(e.mu_);
      cb = e.recv_->receiveEnv(env, held_at);
    }
    if (cb) cb();
    return static_cast<bool>(cb);
  }
  // Own-device sync, under the engine lock.
  static Status SyncOut(Engine& e, int64_t until, core::Sync s) {
    std::lock_guard lock(e.mu_);
    return e.sync_->syncOutUntil(until, std::move(s));
  }
  // Applies one record as the receive path does once the protocol layer
  // took it (inside a batch); runs its callbacks after the lock is released
  // and gives their number.
  static size_t ApplySync(Engine& e, const core::Sync& s, bool is_new = false) {
    std::vector<std::function<void()>> later;
    {
      std::lock_guard lock(e.mu_);
      e.recv_->rq_.emplace(Receiver::BatchMarks{});
      later = e.sync_->applySync(s, is_new);
      e.recv_->recvDone();
      e.recv_->rq_.reset();
    }
    for (const auto& cb : later) cb();
    return later.size();
  }
  // Removes the rows queued for the own devices.
  static void DropOwnRows(Engine& e) {
    std::lock_guard lock(e.mu_);
    std::erase_if(e.fanout_->out_, [](const Outgoing& r) { return r.Contact == core::kOwnID; });
  }
  static bool SkipGroup(Engine& e, std::string_view group) {
    std::lock_guard lock(e.mu_);
    return e.sync_->skipGroup(group);
  }
  static std::set<std::string> DropOutToIDs(Engine& e, const std::string& contact) {
    std::lock_guard lock(e.mu_);
    return e.sync_->dropOutToIDs(contact);
  }
  static std::optional<std::string> SyncKeyOf(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    return e.sync_->syncKeyOf(chat);
  }
  static std::optional<std::string> LocalChat(Engine& e, std::string_view key) {
    std::lock_guard lock(e.mu_);
    return e.sync_->localChat(key);
  }
  static void Note(Engine& e, const std::string& chat, bool quiet) {
    std::lock_guard lock(e.mu_);
    e.sync_->note(chat, quiet);
  }
  // Takes the notices gathered since the last call.
  static std::vector<Notice> TakeNotes(Engine& e) {
    std::lock_guard lock(e.mu_);
    return std::exchange(e.recv_->notes_, {});
  }
  static bool AddIn(Engine& e, const std::string& chat, const std::string& author, core::Msg m) {
    std::lock_guard lock(e.mu_);
    return e.recv_->addIn(chat, author, std::move(m));
  }
  static void ApplyDel(Engine& e, const std::string& chat, const core::Author& author, const std::string& key,
                       const std::vector<std::string>& ids) {
    std::lock_guard lock(e.mu_);
    e.recv_->applyDel(chat, author, key, ids);
  }
  static void PruneGone(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.recv_->pruneGone();
  }
  // The call log as kept in memory, and its writers as their callers run
  // them under the lock.
  static std::vector<CallEntry> CallEntries(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.callBook_->Entries();
  }
  static void LogCall(Engine& e, const CallEntry& entry) {
    std::lock_guard lock(e.mu_);
    e.callBook_->Add(entry);
  }
  static void UnlogMissed(Engine& e, const std::string& chat, const std::string& call_id) {
    std::lock_guard lock(e.mu_);
    e.callBook_->UnlogMissed(chat, call_id);
  }
  // The group fan-out, its queues and seen marks, under the lock. GroupSend
  // gives (members counted for seen marks, members held).
  static Result<std::pair<int64_t, int64_t>> GroupSend(Engine& e, const std::string& group,
                                                       const core::Body* fallback, const std::string& chat,
                                                       const std::string& msg, const core::Body& b) {
    std::lock_guard lock(e.mu_);
    const core::GroupState* g = GroupByID(e.acc_, group);
    if (g == nullptr) return Fail(ErrGroupNone());
    auto sent = e.groupDesk_->groupSendOld(*g, fallback, chat, msg, b);
    if (!sent) return Fail(sent.error());
    return std::pair<int64_t, int64_t>{sent->seen, sent->held};
  }
  static std::vector<GroupPending> Pend(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.gq_->pend_;
  }
  static std::vector<GroupPending> OldQ(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.gq_->oldq_;
  }
  static void HoldOld(Engine& e, const std::string& group, ByteView dh, const core::Body& b) {
    std::lock_guard lock(e.mu_);
    e.gq_->HoldOld(group, dh, "", "", b);
  }
  static void FlushOld(Engine& e, const std::string& contact) {
    std::lock_guard lock(e.mu_);
    if (auto c = e.acc_.ContactByID(contact)) e.gq_->FlushOld(*c);
  }
  static void FlushPending(Engine& e, const std::string& contact) {
    std::lock_guard lock(e.mu_);
    if (auto c = e.acc_.ContactByID(contact)) e.gq_->FlushPending(*c);
  }
  static void PruneGroupQueues(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.gq_->Prune();
  }
  static std::vector<i18n::Text> DiffLines(Engine& e, const core::GroupState& before, const core::GroupState& after,
                                           const std::string& who, bool mine) {
    std::lock_guard lock(e.mu_);
    return e.groupDesk_->diffLines(before, after, who, mine);
  }
  static std::string NameOf(Engine& e, const std::string& group, const std::string& contact) {
    std::lock_guard lock(e.mu_);
    auto c = e.acc_.ContactByID(contact);
    return c ? e.groupDesk_->nameOf(GroupByID(e.acc_, group), *c) : std::string();
  }
  static void SysLine(Engine& e, const std::string& chat, const i18n::Text& t) {
    std::lock_guard lock(e.mu_);
    e.groupDesk_->sysLine(chat, t);
  }
  static SeenTable Seen(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.seen_->gseen_;
  }
  static void TrackSeen(Engine& e, const std::string& chat, const std::string& msg, int64_t need) {
    std::lock_guard lock(e.mu_);
    e.seen_->Track(chat, msg, need);
  }
  // Device lists, under the lock as their callers hold it; "own" names the
  // own contact.
  static void ShareDevices(Engine& e, core::DevID holder = {}) {
    std::lock_guard lock(e.mu_);
    e.devs_->shareDevices(holder);
  }
  static void DevLines(Engine& e, const std::string& id, std::vector<core::Device> added,
                       std::vector<core::Device> removed) {
    std::lock_guard lock(e.mu_);
    auto c = e.acc_.ContactByID(id);
    ASSERT_TRUE(c);
    c->DevAdded = std::move(added);
    c->DevRemoved = std::move(removed);
    e.devs_->devLines(*c);
  }
  static void DropOutDev(Engine& e, const std::string& contact, core::DevID dev) {
    std::lock_guard lock(e.mu_);
    e.devs_->dropOutDev(contact, dev);
  }
  // Device care, each as its caller runs it.
  static void MarkSeen(Engine& e, core::DevID dev) {
    std::lock_guard lock(e.mu_);
    e.devs_->markSeen(dev);
  }
  static void NetOK(Engine& e, int64_t now) {
    std::lock_guard lock(e.mu_);
    e.devs_->netOK(now);
  }
  static void DevCare(Engine& e, int64_t now) { e.devs_->devCare(now); }
  static void UnlinkBye(Engine& e, core::DevID dev) { e.devs_->unlinkBye(dev); }
  static void ByeDue(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.devs_->byeDue();
  }
  // The account pack: building takes the lock itself, as adopting does.
  static Result<BuiltLink> BuildLink(Engine& e, ByteView key) { return e.devs_->buildLink(key); }
  static Status AdoptLink(Engine& e, ByteView pack, ByteView key) { return e.devs_->adoptLink(pack, key); }
  static void SetThumb(Engine& e, std::function<Result<Bytes>(ByteView)> thumb) { e.devs_->thumbOf_ = std::move(thumb); }
  // History forwarding, each under the lock as the receive path holds it;
  // `id` names the sending contact.
  static void FwdStart(Engine& e, core::DevID dev, int64_t ver) {
    std::lock_guard lock(e.mu_);
    e.devs_->fwdStart(dev, ver);
  }
  static void FwdIn(Engine& e, const std::string& id, const core::Body& b, bool group) {
    std::lock_guard lock(e.mu_);
    auto c = e.acc_.ContactByID(id);
    ASSERT_TRUE(c);
    if (group) {
      e.devs_->fwdInGroup(*c, b);
    } else {
      e.devs_->fwdIn(*c, b);
    }
  }
};

namespace testing {

// A day, in the milliseconds of the engine's clock.
inline constexpr int64_t kDay = 86'400'000;

// A contact the account knows only as a member of a group.
inline constexpr char kOnlyInGroup[] = "00000000000000c2";

// Records the host callbacks; each one that arrives with the engine lock
// held is a test failure.
class RecordingHost {
 public:
  void Attach(Engine& e);

  std::vector<std::string> Changes() const;
  int Unlinked() const;
  int Broken() const;
  std::vector<Notice> Notices() const;
  // The contact requests the engine handed over, in order.
  std::vector<ContactRequest> ContactRequests() const;
  // The group-call events since the last call, in order.
  std::vector<GroupCallEvent> TakeGroupCalls();
  // Waits until `n` OnUnlinked calls have arrived, at most `limit`.
  bool WaitUnlinked(int n, std::chrono::milliseconds limit);

 private:
  void check(const Engine& e, const char* callback);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> changes_;
  int unlinked_ = 0;
  int broken_ = 0;
  std::vector<Notice> notices_;
  std::vector<ContactRequest> requests_;
  std::vector<GroupCallEvent> gcalls_;
};

// Runs an engine's Run on a thread of its own until Stop or destruction.
class Running {
 public:
  explicit Running(Engine& e);
  ~Running();
  // Cancels Run; true when it returned within `limit`.
  bool Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::stop_source stop_;
  std::future<void> done_;
};

// The bound of a wait that ends only when its event comes: a step that
// takes a second alone takes twenty and more under ThreadSanitizer on a
// loaded two-core computer, so it only ends a case whose event never comes.
inline constexpr std::chrono::seconds kEventWait{120};

// Waits until `pred` holds, at most `limit`; true when it did. It asks
// every millisecond: spinning, it would take a core from the engines it
// waits for and hold their locks by turns.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

class EngineWorld : public ::testing::Test {
 protected:
  static constexpr char kDefaultHost[] = "relay.zelvo.test";
  static constexpr char kLegacyHost[] = "old.zelvo.test";

  // The relay holds long polls for `hold` and hands out TURN credentials
  // valid `turn_ttl` seconds; with `pki` it speaks HTTPS with that leaf
  // (the world's settings trust store::testing::TestRoot()).
  explicit EngineWorld(std::chrono::milliseconds hold = std::chrono::milliseconds(300), int64_t turn_ttl = 3600,
                       const relay::TestPki* pki = nullptr);

  virtual EngineOptions Options() const;
  // Moves the world's clock on a second at a time, the engines given a
  // moment between steps, until `done`; false when it did not come within
  // 30 s of real time.
  bool AdvanceUntil(const std::function<bool()>& done);
  // Opens an engine on the world's disk and relay; the test fails when
  // that fails.
  std::unique_ptr<Engine> Open();
  Result<std::unique_ptr<Engine>> TryOpen(std::string_view base);
  // A store on the world's disk, beside or after the engine's.
  std::shared_ptr<store::Store> OpenStore();

  store::testing::LiveRelay relay_;
  ManualClock clock_;
  std::shared_ptr<store::testkit::FaultDisk> disk_;
  store::testkit::MemVault vault_;
  RecordingHost host_;
};

}  // namespace testing
}  // namespace zelvo::engine

// The messaging engine of one account on one device. It is opened on an
// encrypted record store, keeps the account, the "state" record, every chat,
// the outbox, the preferences and the other engine records in memory, writes
// a changed record back at once and whole, and runs three long-lived loops
// (receive, send, media) and a one-second ticker against the relay server.
//
// Life: OpenOn (or OpenStore) gives an opened engine; every record is in
// memory and no task runs, but operations may already be called. The host
// sets the callbacks, then calls Run on a task of its own; cancelling Run's
// stop token ends the loops and Run returns after all of them have. A
// returned Run may be called again. Close stops the engine's use of the
// store; the host calls it right after cancelling Run, without waiting for
// Run to return. The engine may be destroyed only after Run has returned.
//
// Locking: one lock guards the engine's state. It is never held across a
// call to the relay server, and no callback is ever called with it held:
// each runs right after the lock was released, or on a task of the engine's
// own. Every public operation takes the lock itself and is safe to call from
// any thread.
//
// Errors are values of engine/errors.h, the protocol's (core/errors.h) and
// the store's, compared by key with Error::Is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/task_runner.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/relay_host.h"
#include "core/groups/callrec.h"
#include "core/groups/chat.h"
#include "engine/chat_settings.h"
#include "engine/home.h"
#include "engine/host_types.h"
#include "engine/interim.h"
#include "engine/outbox_row.h"
#include "engine/owned_mutex.h"
#include "engine/prefs.h"
#include "engine/send_pass.h"
#include "engine/signal.h"
#include "engine/state.h"
#include "store/disk.h"
#include "store/relay_client.h"
#include "store/single_puts.h"
#include "store/store.h"
#include "store/vault.h"

namespace zelvo::engine {

// How long a linked device's phone mailbox may be reported gone before the
// device counts itself unlinked.
inline constexpr int64_t kBoxGoneGraceMs = 60'000;

// The chat key of the notes-to-self chat.
inline constexpr std::string_view kSelfChat = "self";

struct EngineOptions {
  // How every relay client of the engine is made (time-outs, trust, test
  // mode for a loopback relay).
  store::RelaySettings relay;
  // The relay host names that count as the account's own relay.
  core::RelayHosts hosts;
  // The ticker's period.
  std::chrono::milliseconds tick{1'000};
  // How long the receive loop waits before it tries again after a poll that
  // failed or a mailbox that could not be opened.
  std::chrono::milliseconds retry{5'000};
  // How long after Run starts device care first runs (when no poll
  // completes first on a linked device), and then how often.
  std::chrono::milliseconds care_first{600'000};
  std::chrono::milliseconds care_every{3'600'000};
  // The deadline of each group of relay calls of an invite: publishing,
  // fetching, closing.
  std::chrono::milliseconds invite_wait{20'000};
};

class Engine {
 public:
  // Opens the store on `disk` with `vault` (its error returned unchanged),
  // then the engine on it as OpenStore does.
  static Result<std::unique_ptr<Engine>> OpenOn(std::shared_ptr<store::Disk> disk, store::Vault& vault,
                                                std::string_view base, const Clock& clock,
                                                EngineOptions options = {});

  // Builds the engine on an open store: reads the account (absent: a new
  // one, written at once), the "state" record (its stored base wins over
  // `base`), the outbox and the other engine records (their errors
  // ignored), the preferences and one chat per contact, per group and for
  // "self" (a missing chat is empty). Errors: a read error of "account",
  // "state", "prefs" or a chat; a record among those that does not parse;
  // a failed first write of a new or upgraded account. `clock` must outlive
  // the engine.
  static Result<std::unique_ptr<Engine>> OpenStore(std::shared_ptr<store::Store> st, std::string_view base,
                                                   const Clock& clock, EngineOptions options = {});

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Runs the receive, send and media loops and the ticker until `stop` is
  // requested; returns once all of them have ended.
  void Run(std::stop_token stop);

  // Marks the engine closed (later receive batches are refused), drops a
  // pending device link and closes the store; later writes fail. Returns
  // without waiting for the network. Harmless when repeated.
  void Close();

  // Wakes the send loop; a wake-up already pending stays the only one.
  void Kick();

  // Marks the account as a browser build's and saves it; the write's error.
  Status SetWeb();
  bool IsWeb();

  // TURN credentials for calls: the cached ones while they stay valid for
  // more than 10 more minutes, else fetched from the account's relay (and
  // cached for their TTL when it is above 0). The relay's error unchanged.
  Result<store::TurnCreds> Turn(std::stop_token stop);

  // Preferences. The setters write the record; on a failed write the
  // setting goes back and the write error is returned. None tells the
  // pages or the other devices, but SetDefaultTimer (see below).
  engine::Settings Settings();
  bool ForceRelay();
  Status SetForceRelay(bool on);
  Status SetPreview(bool on);
  Status SetIncognito(bool on);
  // err.prefs.badEnter for a mode outside 0..2.
  Status SetEnterSend(int64_t mode);
  // err.timer.bad for a value other than 0, 30, 300, 3600, 86400 and
  // 604800 (checked first); err.core.notPrimary on a linked device. Sets the
  // default timer of new chats and mirrors it to the own devices.
  Status SetDefaultTimer(int64_t seconds);

  // Drafts, kept on this device only. SetDraft keeps the text as CleanDraft
  // makes it, and the reply target only with a non-empty text and while it
  // names a message of the chat that can be answered; a draft equal to the
  // stored one writes nothing. err.chat.none for a chat that does not exist
  // or belongs to a group-only contact; the write error otherwise.
  Status SetDraft(std::string_view chat, std::string_view text, std::string_view re);
  // The stored draft, and its reply target while that can still be
  // answered; two empty texts for a chat without one.
  std::pair<std::string, std::string> Draft(std::string_view chat);

  // Contacts (views.cc). Each takes the engine lock and does no network
  // I/O. Errors: err.contact.none for an unknown contact; the account
  // write's error (the change stays in memory).
  // The account ID (of the main device's identity on every device) and the
  // account's name.
  std::pair<std::string, std::string> Me();
  // Main device only (err.core.notPrimary). err.contact.nameBad for a name
  // that is empty, longer than 64 characters, not valid UTF-8, with a
  // control character or with white space at either end. Mirrored to the
  // own devices.
  Status SetName(std::string_view name);
  // Every contact that is neither group-only nor hidden, in the account's
  // order.
  std::vector<engine::Contact> Contacts();
  // Any contact, group-only and hidden ones included; false when unknown.
  std::pair<engine::Contact, bool> Contact(std::string_view id);
  // A copy of every line of the chat, in stored order (none: empty).
  std::vector<core::Msg> Messages(std::string_view chat);
  // Main device only (err.core.notPrimary): folds `fresh`, a re-added
  // contact of the same person, into `old` (its keys, trust 2) and moves
  // its chat there. err.contact.none for a missing or equal pair; the
  // preferences write error of the chat's move.
  Status MergeKeys(std::string_view old_id, std::string_view fresh_id);
  // The relay base URL and copies of the mailbox secret and the
  // notification key, for the calls hub.
  std::tuple<std::string, Secret, Bytes> BgConfig();
  // Marks the contact verified (trust 1) and tells the own devices.
  Status Verify(std::string_view id);
  // True when `scanned` equals the safety QR text of the pair byte for
  // byte; a match then verifies the contact.
  bool CheckSafetyQR(std::string_view id, std::string_view scanned);
  // Turning direct calls on needs trust 1 (err.contact.directVerified).
  Status SetDirect(std::string_view id, bool on);
  // The local name; the same name checks as SetName (err.contact.nameBad).
  // Mirrored to the own devices unless the chat is hidden.
  Status Rename(std::string_view id, std::string_view name);
  // Main device only (err.contact.deleteOnPhone): forgets the contact and
  // everything this device keeps for its chat.
  Status Delete(std::string_view id);

  // Invites (invites.cc); no relay call runs under the engine lock.
  // Main device only (err.core.notPrimary). The short invite link once its
  // packet is on the relay; else the long link, or for a QR code the bare
  // long code. Only the account write's error is returned.
  Result<std::string> NewInvite(bool qr);
  // Accepts a pasted or scanned invite (a short code anywhere in the text,
  // else a long one). A linked device is refused with err.core.notPrimary
  // before anything else. err.core.badInvite, err.core.inviteGone, the
  // relay's and the protocol's errors, the account and outbox write errors.
  Result<engine::Contact> AcceptInvite(std::string_view text, bool scanned);

  // Per-chat settings (chat_settings.cc). err.chat.none for a key that
  // names no chat (group-only contacts included); err.chat.hidden when
  // pinning or archiving a hidden chat; the preferences write error (the
  // old entry stays). A change tells the pages with OnChange(""); an
  // unchanged setting writes nothing.
  // err.chat.pinLimit for a sixth pinned chat; pinning unarchives.
  Status SetPinned(std::string_view chat, bool on);
  // Archiving unpins.
  Status SetArchived(std::string_view chat, bool on);
  // 28800, 604800, -1 (for ever) or 0 (unmute); else err.chat.badMute.
  Status SetMute(std::string_view chat, int64_t seconds);
  // Colour 0..12 and wallpaper 0..6; else err.chat.badLook.
  Status SetLook(std::string_view chat, int64_t color, int64_t wall);
  // ValidSound, else err.chat.badSound.
  Status SetSound(std::string_view chat, std::string_view sound);
  // False for a key that names no chat.
  std::pair<ChatSet, bool> ChatSettings(std::string_view chat);
  // The distinct sounds in use, ascending by bytes.
  std::vector<std::string> Sounds();
  // The common edit of one chat's settings: `edit` runs on a copy under the
  // lock (its error is returned); `on` refuses a hidden chat; with `sync`
  // a changed pin or archive mark goes to the own devices.
  Status listOpSync(std::string_view chat, bool on, bool sync, const std::function<Status(ChatPrefs&)>& edit);

  // Folders (folders.cc). Errors in this order: err.folder.none (no folder
  // with that exact name), err.folder.name, err.folder.limit (an eleventh
  // folder), err.chat.none and err.chat.hidden for the chats, the
  // preferences write error. Changes are mirrored to the own devices and
  // told with OnChange("").
  std::vector<Folder> Folders();
  // `old` empty creates; else renames and replaces that folder's chats.
  // The name is trimmed; duplicates in `chats` are dropped.
  Status SetFolder(std::string_view old, std::string_view name, const std::vector<std::string>& chats);
  Status DeleteFolder(std::string_view name);
  // Puts the chat into the folder or takes it out; nothing when already so.
  Status SetInFolder(std::string_view name, std::string_view chat, bool on);

  // The home list (home.cc): rows are taken under the lock, filtered and
  // sorted after it is released. An unknown tab shows "all".
  HomeList Home(std::string_view tab);
  std::vector<HomeItem> Archive();

  // Search (search.cc) over the names and texts of the visible chats, under
  // the lock: name hits by name, then message hits newest first, at most
  // 200; the query folded, trimmed and cut to 100 characters.
  std::vector<Hit> Search(std::string_view query);

  // Host callbacks: set before Run, never changed afterwards; an unset one
  // is skipped. None is called with the engine lock held.
  std::function<void(const std::string& chat)> OnChange;  // "" = a list changed
  std::function<void(const engine::Contact& contact, bool is_new)> OnContact;
  std::function<void(const engine::Contact& contact, const core::CallSig& sig)> OnCall;
  std::function<void()> OnBoxChanged;
  std::function<void(const ContactRequest& request)> OnContactRequest;
  std::function<void(const GroupCallEvent& event)> OnGroupCall;
  std::function<void(const Notice& notice)> OnNotify;
  std::function<void(const Error& err)> OnBroken;
  std::function<void(int64_t next_ms)> OnPlanChanged;
  std::function<void(const std::string& device_name)> OnLinked;
  std::function<void()> OnUnlinked;

 private:
  friend struct EngineInternals;  // tests
  friend struct EngineBench;      // benchmarks
  friend struct Interim;

  // Marks made by the envelopes of one receive batch, for its end.
  struct BatchMarks {
    bool acc = false;            // write the account
    std::vector<Outgoing> rows;  // queued during the batch
  };

  Engine(std::shared_ptr<store::Store> st, const Clock& clock, EngineOptions options);

  Status load(std::string_view base);
  Status loadPrefs();

  // Record methods; the caller holds mu_.
  int64_t nowMs() const { return clock_.Now().count(); }
  Status writeAcc();
  Status saveAcc();
  core::Chat& chat(const std::string& key);
  Status saveChat(const std::string& key);
  void saveState();
  store::Client client(std::string_view host);

  // Preferences; the caller holds mu_ and the edit functions must not take
  // it.
  Status savePrefs();
  Status editPrefs(const std::function<void(Prefs&)>& edit);
  Status setCP(const std::string& chat, const std::function<void(ChatPrefs&)>& edit);
  ChatPrefs cp(const std::string& chat) const;
  Status draftable(const std::string& chat) const;
  bool replyOK(const std::string& chat, std::string_view id) const;
  void clearDraft(const std::string& chat);
  template <class T>
  Status setField(T Prefs::*field, T value);

  // Fan-out (outbox.cc); the caller holds mu_. A body leaves for a contact
  // through enqueueTo (every target device), enqueue (no chat, no message)
  // or enqueueDev (one device), and for the account's own other devices
  // through toOwnUntil. Each seals one envelope per device and queues one
  // row per envelope; a device without a route or whose sealing fails is
  // skipped, and only when no device got a row does the call fail, with
  // the first such error. Errors: err.core.notPrimary for a handshake or
  // introduction kind on a linked device; err.fanout.phoneOnly for a
  // contact without a target; err.core.noDevice for enqueueDev to a device
  // that is no target; err.send.afterSeal joined with the store's error
  // when the sealed rows could not be queued. `until` is the rows' expiry
  // in Unix ms, 0 for none.
  Result<std::shared_ptr<core::Contact>> contact(std::string_view id) const;
  Result<std::vector<core::DevID>> targets(const core::Contact& c, const core::Body& b) const;
  Status writable(const core::Contact& c) const;
  Result<std::vector<Outgoing>> sealFor(core::Contact& c, const std::vector<core::DevID>& devs, std::string_view chat,
                                        std::string_view msg, const core::Body& b, int64_t until);
  // Queues rows: during a receive batch into the batch, else the account is
  // written first (its failure drops the rows), then the outbox (its
  // failure keeps them in memory), then the send loop is woken.
  Status queueOut(std::vector<Outgoing> rows);
  Status saveOutbox();
  Status enqueueTo(core::Contact& c, std::string_view chat, std::string_view msg, const core::Body& b,
                   int64_t until);
  Status enqueue(core::Contact& c, const core::Body& b, int64_t until);
  Status enqueueDev(core::Contact& c, core::DevID dev, int64_t until, const core::Body& b);
  Status toOwnUntil(int64_t until, const core::Body& b);
  Status sealAndQueue(core::Contact& c, const std::vector<core::DevID>& devs, std::string_view chat,
                      std::string_view msg, const core::Body& b, int64_t until);

  // The send loop's steps (send.cc); each takes mu_ itself, never across a
  // relay call. A pass works on a copy of the outbox and finds rows again
  // by ID.
  SendRound sendOnce(std::stop_token stop, std::vector<Outgoing> rows, store::SinglePuts& singles);
  // Posts one host's rows in batches; gives back the rows left for single
  // puts when the relay has no batch put, and whether the pass must stop.
  std::pair<std::vector<Outgoing>, bool> sendMany(std::stop_token stop, const store::Client& relay,
                                                  std::vector<Outgoing> rows, std::set<std::string>& skip,
                                                  SendRound& round);
  // True when the pass must stop.
  bool sendSingles(std::stop_token stop, const store::Client& relay, const std::vector<Outgoing>& rows,
                   std::set<std::string>& skip, SendRound& round);
  // Settles or notes one row's result; false when the host and the pass
  // must stop.
  bool result(const std::optional<Error>& e, std::set<std::string>& skip, SendRound& round, const Outgoing& r);
  // A held row: 0 released now, 1 still held, 2 its contact is gone.
  int release(Outgoing& r, int64_t now);
  // Removes a row and settles its message: sent once a copy was delivered
  // and no unparked row of it is left (a group message with its first
  // delivery); with `failed` (the row aged out or was too large) and no
  // copy delivered, failed.
  void done(bool delivered, const Outgoing& r, bool failed = false);
  // With mu_ held: a queued line of the chat gets `state`; the chat is
  // written (its error ignored: the next write carries it).
  void setState(const std::string& chat, const std::string& msg, int64_t state);
  // A linked device's phone mailbox reported gone: marked the first time,
  // counted unlinked once the mark is kBoxGoneGraceMs old.
  void phoneBoxGone(const Outgoing& r);

  // The receive path (recv.cc). take applies one polled batch under mu_
  // with every store write counted: the batch is acknowledged and its
  // callbacks and one notice run (after mu_ is released) only when all of
  // them reached the store; otherwise the cursor stays, the store is frozen,
  // the engine is broken and OnBroken runs once. False when the batch was
  // not taken (broken, closed or failed).
  bool take(std::stop_token stop, const store::Client& relay, const Secret& secret, const store::GetReply& reply);
  // With mu_ held: opens one envelope and applies its body; gives the
  // callback to run after mu_ is released, or none. `held_at` is when a
  // held envelope was first received, 0 for a fresh one.
  std::function<void()> receiveEnv(ByteView env, int64_t held_at);
  // Ends one envelope's batch record: the account, then its outbox rows.
  void recvDone();
  // Waits until kBoxGoneGraceMs have passed since `since`, or `stop`.
  void waitGone(std::stop_token stop, int64_t since);

  // Takes mu_ itself: whether the own mailbox may be polled.
  bool ensureBox(std::stop_token stop);
  // Waits `d` or until `stop`.
  static void sleepCtx(std::stop_token stop, std::chrono::milliseconds d);
  // Runs `fn` on a task of the engine's own (callbacks started under mu_).
  void spawn(std::function<void()> fn);

  void receiveLoop(std::stop_token stop);
  void sendLoop(std::stop_token stop);
  void mediaLoop(std::stop_token stop);
  void ticker(std::stop_token stop);

  // Contact views and clean-ups (views.cc); the caller holds mu_.
  engine::Contact snap(const core::Contact& c) const;
  // Forgets everything this device keeps for one chat.
  void dropLocal(const std::string& chat);
  // Moves the lines, media and hidden mark of chat `from` into chat `to`;
  // the preferences write error.
  Status moveChat(const std::string& to, const std::string& from);
  // Checks and stores the account's or a contact's name.
  Status nameChecked(std::string_view name) const;

  // Invites (invites.cc).
  Result<engine::Contact> acceptShort(std::string_view text, bool scanned);
  // Takes mu_ itself.
  Result<engine::Contact> acceptInvite(bool scanned, const core::Invite& invite);
  // Called by the sweep with mu_ held: closes the mailboxes of used or
  // expired invites on a task of its own, at most one task a minute.
  void closeInviteBoxes();

  // Chat settings (chat_settings.cc); the caller holds mu_.
  // "self", "group", "contact", or "" for a key that names no chat.
  std::string_view chatKind(std::string_view chat) const;
  bool muted(const std::string& chat) const;
  // The pinned, visible chats: their number and the highest stamp.
  std::pair<int64_t, int64_t> pins() const;
  Status listOp(std::string_view chat, const std::function<Status(ChatPrefs&)>& edit);

  // Folders (folders.cc); the caller holds mu_.
  bool folderNameOK(std::string_view name, int64_t index) const;
  Result<std::vector<std::string>> folderChats(const std::vector<std::string>& chats) const;
  // After the user left a group: clears its pin, mute and sound and takes
  // it out of every folder.
  void leftPrefs(const std::string& chat);
  void changedList();

  // Home and search (home.cc, search.cc); the caller holds mu_.
  std::vector<HomeItem> homeRows();
  std::optional<Preview> preview(const std::string& chat, int64_t now_ms) const;
  std::string authorName(std::string_view group, std::string_view contact) const;

  mutable OwnedMutex mu_;
  std::atomic<int64_t> nPut_{0};
  std::atomic<int64_t> nGot_{0};
  const std::shared_ptr<store::Store> st_;
  core::Account acc_;
  State s_;
  std::map<std::string, core::Chat, std::less<>> chats_;
  std::vector<Outgoing> out_;
  LaterRecords later_;
  Signal kick_;
  Signal photoKick_;
  Signal wake_;
  std::atomic<bool> passive_{false};
  const Clock& clock_;
  const EngineOptions options_;
  std::map<std::string, store::Client> clients_;
  bool boxOK_ = false;
  bool closed_ = false;
  std::atomic<bool> broken_{false};
  std::optional<BatchMarks> rq_;
  std::optional<store::TurnCreds> turn_;
  int64_t turnT_ = 0;  // Unix ms
  Prefs p_;
  bool unlinkSaid_ = false;
  int64_t phoneGoneAt_ = 0;
  std::vector<Notice> notes_;  // gathered while a batch runs  // Unix ms; first report of the phone's mailbox gone
  std::atomic<bool> polled_{false};
  std::atomic<int> loops_{0};  // loop tasks running
  int64_t invCloseAt_ = 0;  // local clock, ms: the last invite-box closing started
  bool invClosing_ = false;
  TaskRunner tasks_;
};

}  // namespace zelvo::engine

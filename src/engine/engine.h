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
// Locking: every public operation takes the engine lock itself and is safe
// to call from any thread; no callback (life/hooks.h) is ever called with
// the lock held.
// The rule every concern follows is stated in engine/life/context.h.
//
// Errors are values of engine/errors.h, the protocol's (core/errors.h) and
// the store's, compared by key with Error::Is.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/calls/call_log.h"
#include "engine/calls/call_signals.h"
#include "engine/calls/group_calls.h"
#include "engine/chats/chat_settings.h"
#include "engine/chats/home.h"
#include "engine/chats/home_read.h"
#include "engine/chats/self_info.h"
#include "engine/chats/send_opt.h"
#include "engine/devices/devices.h"
#include "engine/errors.h"
#include "engine/groups/groups.h"
#include "engine/life/context.h"
#include "engine/life/hooks.h"
#include "engine/life/host_types.h"
#include "engine/lock/duress.h"
#include "engine/lock/hidden.h"
#include "engine/lock/lock.h"
#include "store/byte_stream.h"

namespace zelvo::engine {

class TransferOffer;

class Engine : public EngineHooks, private Context {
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

  // Texts and call signals. SendTextOpt sends a text to a contact (and a
  // copy to the own other devices), to a group ("g" and 32 characters) or
  // into the notes to self ("self"), and clears the chat's draft when it
  // went out. Errors: err.msg.none for a reply target that cannot be
  // answered; err.contact.none; err.fanout.phoneOnly; err.msg.tooLong
  // (nothing stored); the chat's write error (nothing stored, nothing
  // sent); the queueing error (the line stays pending).
  Status SendText(std::string_view chat, std::string_view text);
  Status SendTextOpt(std::string_view chat, std::string_view text, const SendOpt& opt);
  // The number of outbox rows.
  int64_t Pending();
  // A call signal to every target device of a contact, or to one of them
  // (err.core.noDevice when it is no target); dropped unsent when still
  // queued kCallSignalMs later. err.contact.none; the queueing error.
  Status SendCall(std::string_view contact, const core::CallSig& sig);
  Status SendCallTo(std::string_view contact, core::DevID dev, const core::CallSig& sig);
  // How many devices a call signal to the contact reaches; 0 for an
  // unknown or unreachable contact.
  int64_t CallDevices(std::string_view contact);
  // Adds a call note line to a chat; its write error is ignored.
  void AddCallNote(std::string_view chat, const core::CallNote& note);

  // One-to-one calls, for the calls hub (call_lines.cc). None returns an
  // error: failed sends to the own devices are logged, a failed chat or log
  // write is logged or ignored and the change stays in memory.
  // The user answered a ringing call here: the own other devices are told
  // ("call" record, why "answered") so that they stop ringing; the record
  // is dropped when it has not left within kAnsweredSyncMs. Nothing is
  // written to the chat or the log.
  void CallAnswered(std::string_view chat, std::string_view call_id, std::string_view kind);
  // A one-to-one call is over (or was missed, refused while busy, rejected
  // or given up): a log entry when the chat is a contact that is not
  // group-only, the call line merged into the chat (callLine), the note to
  // the own devices, then OnChange(chat) on the calling task. `start_ms`
  // is when the call began; 0 or a time after now means now minus the talk
  // time. Any kind but "video" counts as "audio"; a negative talk time as 0.
  void CallEndedAt(std::string_view chat, std::string_view call_id, int64_t start_ms, core::CallNote note);
  void CallEnded(std::string_view chat, std::string_view call_id, core::CallNote note);

  // The call log (call_log.cc), each under the engine lock. CallLog: the
  // rows newest first (equal times in stored order), without those of a
  // hidden chat, of a group the account left or does not have, or of a
  // contact it does not have or knows only through a group; those stay
  // stored. ClearCallLog: the store's error, the log unchanged then.
  std::vector<CallItem> CallLog();
  Status ClearCallLog();
  // Whether the chat is hidden on this device (false for an unknown key).
  bool ChatHidden(std::string_view chat);

  // Group calls, for the calls hub (group_call_*.cc). Each takes the engine
  // lock; the events they make (OnGroupCall) fire on the calling task after
  // the lock is released, in the order made.
  // The group's known call when the account has not left the group.
  std::pair<GroupCallInfo, bool> ActiveGroupCall(std::string_view group);
  // The group of a known call in this room.
  std::pair<std::string, bool> GroupByRoom(std::string_view room);
  // The group of this device's current call; none after every opening.
  std::pair<std::string, bool> InGroupCall();
  // Starts a call in a new room, rings the members and tells the own
  // devices; gives the room. Errors in order: err.group.none,
  // err.group.left, err.group.callPhone (a linked device with a member
  // contact without a device list), err.core.badCall (a kind other than
  // "audio" and "video"), err.gcall.inCall (this device in a call, or the
  // group has a known call). Nothing changes on failure.
  Result<std::string> StartGroupCall(std::string_view group, std::string_view kind);
  // Joins the group's known call: its room and kind. The same group errors,
  // err.gcall.inCall for a call of another group, err.gcall.ended without
  // a known call. Already in this group's call: that call, nothing changes.
  Result<std::pair<std::string, std::string>> JoinGroupCall(std::string_view group);
  // The user declined the group's ring here; nothing without a known call.
  void GroupDeclined(std::string_view group);
  // Leaves this device's call: its line and log entry once the room join
  // was reported, and when this device was alone in the room the end of
  // the call for everybody.
  void LeaveGroupCall();
  // The call page joined the room as `kid` with the reported peers: a
  // fresh send key (version 1), the join claim and the key go to the
  // members. err.gcall.ended, err.group.none, err.group.left,
  // err.core.badCall (KID outside 1..65,535; the old keys are gone then).
  Status GroupCallJoined(int64_t kid, const std::vector<int64_t>& peers);
  // The room's participants changed: a changed set (or a former holder who
  // left the group) draws the next send key and sends it to every bound
  // peer. err.gcall.ended before the join, and the group errors.
  Status GroupCallPeers(const std::vector<int64_t>& peers);
  // Copies of the current keys; false while there are none.
  std::pair<CallKeys, bool> GroupCallKeys();
  // The bound peers that are members, by KID.
  std::map<int64_t, CallName> GroupCallNames();
  // This device's seat tag for the current room ("" in no call); New gives
  // a fresh seat first.
  std::string GroupSeatTag();
  std::string NewGroupSeat();
  // The media server's KID → seat tag report; ignored in no call.
  void GroupCallSeats(const std::map<int64_t, std::string>& tags);

  // Chat timers and read marks. SetTimer: err.timer.bad for a value other
  // than 0, 30, 300, 3600, 86400 and 604800 (checked first);
  // err.contact.none, err.fanout.phoneOnly, a group's errors, the write
  // error of the notes timer, or the sending error (the timer and its line
  // stay).
  Status SetTimer(std::string_view chat, int64_t seconds);
  bool ReadReceipts();
  // err.core.notPrimary on a linked device; the account's write error (the
  // flag stays changed in memory, nothing is mirrored).
  Status SetReadReceipts(bool on);
  // The user opened a chat: unseen lines get their seen time and start
  // their timers; the peer is told about the timed ones (every one with
  // read receipts on) and the own devices about the last one; then
  // OnChange(chat), since its unread count fell. Nothing unseen: nothing.
  void MarkOpened(std::string_view chat);

  // The notes-to-self summary.
  SelfInfo Self();
  // Requests, Contacts, Groups and Self read under one hold of the lock,
  // marked with that hold (home_read.cc). StateMark() is the mark of the
  // latest hold; no lock.
  HomeParts HomeRead();
  uint64_t StateMark() const;

  // Envelopes the relay accepted and envelopes taken from the own mailbox
  // since the engine was opened. No lock.
  std::pair<int64_t, int64_t> NetStats() const;

  // The plain bytes of a chat photo, for saving outside the app.
  // err.photo.none for a missing line, a line without a photo or a photo
  // not downloaded; err.photo.noExport for a view-once or timed photo or a
  // hidden chat.
  Result<Bytes> ExportPhoto(std::string_view chat, std::string_view msg);

  // Photos. SendPhotoOpt cleans the JPEG of its metadata (err.photo.prep
  // when it is no JPEG), then keeps it under the chat's media records, adds
  // the line (state queued) and queues the upload; the media loop seals,
  // uploads and announces it. Chat "self" keeps the photo without any
  // upload. Errors: err.msg.none (reply target), err.group.none,
  // err.group.left, err.contact.none, err.core.groupOnly,
  // err.fanout.phoneOnly, err.photo.tooBig (over kMaxPhotoBytes cleaned),
  // or the store's error writing the photo (nothing changed then).
  Status SendPhoto(std::string_view chat, ByteView jpeg, int64_t w, int64_t h, bool once);
  Status SendPhotoOpt(std::string_view chat, ByteView jpeg, int64_t w, int64_t h, bool once, const SendOpt& opt);
  // The stored photo of a line; none for a line without a photo, one not
  // fetched yet, and the user's own view-once photos.
  std::optional<Bytes> PhotoData(std::string_view chat, std::string_view msg);
  // The user closed a view-once photo or recording of someone else: it is
  // marked viewed, its bytes deleted, the chat swept and the author told.
  void PhotoClosed(std::string_view chat, std::string_view msg);
  // Voice notes and round videos, queued as photos are. Errors:
  // err.media.prep (MIME type without a kind, duration outside 1..the
  // kind's longest, wave over kMaxWaveBytes, or a file the cleaner
  // refuses), err.media.tooBig (over store::kMaxRecording), and those of
  // SendPhotoOpt's checks.
  Status SendMedia(std::string_view chat, const MediaIn& in, const SendOpt& opt);
  // A recording line's stored bytes and MIME type; nothing for the user's
  // own view-once recordings and for lines without a recording.
  MediaBytes MediaData(std::string_view chat, std::string_view msg);
  // Passive mode, for hosts that poll only when told to: while on, the
  // receive loop waits for Fetch (or EngineOptions::passive_wait) before
  // each poll and does not wait on the relay. Switching it on cuts a long
  // poll in progress. Off when the engine opens.
  void SetPassive(bool on);
  // Asks the receive loop to poll now; a request already pending stays
  // the only one.
  void Fetch();
  // err.core.storeFrozen once a received batch could not be stored (the
  // engine stays broken for its life), else nothing.
  Status Broken();
  // Whether the disk takes a 1 MiB write; the disk's error.
  Status WriteProbe();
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
  // The local name; the same name checks as SetName (err.contact.nameBad),
  // then stored without the direction controls and invisible characters
  // that cleanName drops (nothing left: err.contact.nameBad). Mirrored to
  // the own devices unless the chat is hidden.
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

  // Edits, deletes and reactions (edits.cc). Each changes the local chat
  // first, writes it (a failed write is not reported: the chat in memory
  // stays and goes out with its next write), sends a small body to the
  // chat's other side and a copy to the own devices, and tells the pages.
  // Routing errors, before anything changes: err.group.none,
  // err.group.left, err.contact.none, err.core.groupOnly,
  // err.fanout.phoneOnly, and PeerOld for a contact not heard at the kind's
  // level. In a group, members that cannot take the body yet are held and
  // the call ends in ErrSomeOld, which counts as success. A sending error
  // leaves the local change in place.
  // An empty emoji takes the own reaction back. err.edit.emoji;
  // err.msg.none for a missing message or one the chat rules refuse (a
  // system, call, deleted or planned line, or a 51st reactor).
  Status React(std::string_view chat, std::string_view msg, std::string_view emoji);
  // err.msg.none; err.edit.notMine; err.edit.text (empty or too long);
  // err.edit.caption (a photo caption over 1000 bytes); err.msg.none for a
  // line without text.
  Status Edit(std::string_view chat, std::string_view msg, std::string_view text);
  // 1 to 100 IDs (err.edit.delMax), each an own line that is no system or
  // call line (err.edit.notMine, nothing changed). Lines already deleted
  // and planned ones are skipped; when none is left nothing is sent.
  Status DeleteAll(std::string_view chat, const std::vector<std::string>& ids);
  // Removes the lines from this device only, whatever they are; nothing is
  // sent. err.msg.none for an unknown chat or when no ID was there; the
  // chat's write error.
  Status DeleteMine(std::string_view chat, const std::vector<std::string>& ids);

  // Forwarding (forward.cc): one message to 1 to 5 chats (err.fwd.to;
  // duplicates count, but each chat gets it once), as a new forwarded
  // message of each. err.fwd.none for a message that cannot be forwarded
  // (missing, system or call line, deleted, view-once, planned, a poll);
  // err.fwd.hidden from a hidden chat into a visible one; a target's
  // routing error; err.fwd.noPhoto, err.fwd.noMedia when the file is not on
  // this device, err.photo.prep, err.media.prep. Every chat is tried: some
  // failed gives ErrFwdPartial, all failed the first error.
  Status Forward(std::string_view chat, std::string_view msg, const std::vector<std::string>& to);

  // Polls (polls.cc), in group chats only (err.poll.group). CreatePoll
  // trims the question and options and drops empty options; err.poll.form,
  // err.group.none, err.group.left, the chat's write error (nothing kept,
  // nothing sent) or the sending error (the poll stays). Gives its ID.
  Result<std::string> CreatePoll(std::string_view chat, std::string_view question,
                                 const std::vector<std::string>& options, bool multi);
  // An empty list takes the own vote back. err.msg.none (no such poll, or
  // the chat rules refuse), err.poll.closed, err.poll.vote, ErrSomeOld.
  Status Vote(std::string_view chat, std::string_view msg, const std::vector<int64_t>& choices);
  // Only the author (err.poll.notAuthor); err.poll.closed, ErrSomeOld.
  Status ClosePoll(std::string_view chat, std::string_view msg);

  // Scheduled messages (planned.cc): an own line in state planned until
  // its time `at` (Unix ms, after now and at most 365 days ahead, else
  // err.plan.time); the sweep sends the due ones. err.edit.text for a text
  // empty after trimming or too long; err.group.none, err.group.left,
  // err.contact.none, err.core.groupOnly; err.msg.none for a reply target
  // that cannot be answered; the chat's write error (nothing kept).
  Result<std::string> PlanText(std::string_view chat, std::string_view text, int64_t at, const SendOpt& opt);
  // Changes the text and time; the reply target and quiet flag stay.
  // err.plan.none; the write error (the change stays in memory).
  Status Replan(std::string_view chat, std::string_view msg, std::string_view text, int64_t at);
  Status CancelPlan(std::string_view chat, std::string_view msg);
  // Sends it now; on failure a system line with the error and the text
  // takes its place and the error is returned.
  Status SendPlanNow(std::string_view chat, std::string_view msg);
  // The earliest planned time in Unix ms; 0 for none.
  int64_t NextPlanned();

  // The PIN lock (lock_ops.cc). Each PIN operation holds the PIN mutex for
  // its whole run, its Argon2id hashing included, and the engine lock only
  // for short reads and writes of the lock record, so messaging goes on
  // while a PIN is hashed. Every well-formed entry costs two Argon2id runs
  // (main and duress), a malformed one none. A failed "prefs" write leaves
  // the previous record in place and is returned. Errors of the check pass
  // through the other methods unchanged: err.lock.pin (counted), err.lock.wait
  // (a pause runs; every entry, the right one too), err.lock.noPin, and
  // ErrDuress (by identity) when the duress PIN was entered.
  // The lock as the pages see it; all off without a PIN.
  LockInfo LockState();
  // The one check: (0, ok), (pause this failure started, err.lock.pin),
  // (pause left, err.lock.wait), (0, err.lock.noPin), (0, ErrDuress) or
  // (0, the write error; then the PIN was not tested).
  PinCheck CheckPIN(std::string_view pin);
  // Sets the first PIN or changes it (old is ignored while none is set).
  // err.lock.pinForm for a new PIN that is not 6 to 12 digits, before
  // anything is counted; err.lock.pinOther when it equals the duress PIN.
  // Keeps the switches and the duress PIN; the pause state starts at zero.
  // When it fails after the old PIN was found right, the pause state is
  // put back as it was before the entry.
  Status SetPIN(std::string_view old, std::string_view pin);
  // err.lock.after for a delay outside kLockAfterChoices, first. Bio is
  // kept only together with On.
  Status SetLock(std::string_view pin, bool on, bool bio, int64_t after);
  // Drops the whole lock, the duress PIN included; err.lock.hiddenLeft
  // while a hidden chat still exists.
  Status ClearPIN(std::string_view pin);
  // A deep copy of the lock record for the host's own lock copy; none
  // without a PIN.
  std::optional<LockCfg> LockCopy();

  // The duress PIN and the wipe (duress.cc). SetDuress: err.lock.noPin
  // while no PIN is set (first), err.lock.pinForm, then the check of `pin`,
  // err.lock.pinOther for the main PIN as duress PIN. ClearDuress succeeds
  // without a duress PIN too. Both put the old record back when "prefs"
  // cannot be written.
  Status SetDuress(std::string_view pin, std::string_view duress);
  Status ClearDuress(std::string_view pin);
  // Wipes the account while this engine runs: marks the wipe with the
  // host, closes this engine, lets the host wipe and open a new account
  // (none for a NoNewHost answering true: then a null engine), and closes
  // the account's mailboxes on a background task (the main device's
  // linked-device boxes and pending closings too; a linked device first
  // posts one "bye" to its main device), all of that relay work within
  // EngineOptions::duress_wait. A BoxWaiter host is answered once the
  // closing ended or BoxWait passed. The host's Wipe and Open errors,
  // and those of naming the new account, are returned; the mark then stays.
  // The caller stops Run first; this engine stays closed.
  Result<std::unique_ptr<Engine>> Duress(DuressHost& host);
  // Completes a wipe whose mark the host still holds (at start, and when
  // the duress PIN was entered while locked). found = false when there is
  // no mark; nothing else is touched then.
  static Result<FinishedWipe> FinishDuress(DuressHost& host);

  // Logging out a linked device (dev_care.cc); err.core.notPrimary on the
  // main device. Neither holds the engine lock across the relay; each
  // relay step is bounded by EngineOptions::logout_wait and by `stop`.
  // LogoutCheck: whether the relay can be reached now (a mailbox already
  // gone counts as reachable); else err.dev.phoneNotTold with the cause.
  Status LogoutCheck(std::stop_token stop);
  // For a host that has stopped Run: puts a "bye" for the main device
  // straight into its mailbox (none when this device is unlinked already)
  // and closes this device's own mailbox (already gone counts as closed).
  // err.dev.phoneNotTold unless sealing, the put and the closing all
  // succeeded; the host wipes the account either way.
  Status Logout(std::stop_token stop);

  // Hidden chats (hidden.cc), main device only: err.core.notPrimary on a
  // linked device before anything else. SetHidden: hiding needs a PIN
  // (err.lock.noPin); err.chat.none for "self", a group-only contact or an
  // unknown chat; hiding clears the pin and takes the chat out of every
  // folder. The hidden set goes to the own devices; when it could not be
  // queued the error is returned (the change stays) and the set is sent
  // again at the next Run.
  Status SetHidden(std::string_view chat, bool on);
  // The hidden chats after CheckPIN; its result unchanged when it fails.
  HiddenList HiddenChats(std::string_view pin);

  // Groups (groups.cc, group_ops.cc), each under the engine lock.
  // Groups: the view of every group whose chat is not hidden, in the
  // account's order. Group: any group, hidden or not; false when the account
  // has none with that ID. GroupHasWeb: a member uses the web build.
  std::vector<engine::Group> Groups();
  std::pair<engine::Group, bool> Group(std::string_view id);
  bool GroupHasWeb(std::string_view id);
  // A new group with this account as its only admin and the contacts as
  // members, published to them and the own devices; gives its ID. Errors:
  // err.contact.none (nothing changed), err.group.phone on a linked device
  // for a contact without a device list, err.core.groupFull,
  // err.core.badGroup, the account's write error; a publishing error (the
  // group, its lines and its chat stay).
  Result<std::string> CreateGroup(std::string_view name, const std::vector<std::string>& contacts);

  // The user's member edits and leaving (group_members.cc), both roles.
  // The four edits go through groupOpLine: a refusal or a failed account
  // write changes nothing; after that the ".me" change lines are written,
  // the new state is published (its queueing error is the result) and the
  // call keys follow the members. Refusals: err.group.none, err.group.left,
  // err.group.phone (a linked device with a member contact without a
  // device list; the edit's own refusals come first), err.core.notAdmin,
  // err.core.badGroup. AddMembers: err.contact.none, err.group.groupOnly,
  // err.core.badGroup (nobody new), err.core.groupFull (above 50 members).
  // RemoveMember and SetMemberAdmin take the member's DH key as 64 hex
  // digits (err.group.noMember otherwise), then err.core.notMember;
  // removing oneself and setting the flag a member has already are
  // err.core.badGroup, taking the last admin's flag err.core.lastAdmin.
  // RenameGroup: err.core.badGroup for a name empty after cleaning.
  Status AddMembers(std::string_view group, const std::vector<std::string>& contacts);
  Status RemoveMember(std::string_view group, std::string_view member_key);
  Status SetMemberAdmin(std::string_view group, std::string_view member_key, bool on);
  Status RenameGroup(std::string_view group, std::string_view name);
  // Marks the group left, tells its member contacts and the own devices,
  // writes the line and leaves this device's call in that group.
  // err.group.phone (as above), err.core.noGroup (unknown or left already),
  // the account's write error (then nothing changed and nothing was sent).
  Status LeaveGroup(std::string_view group);

  // Contact requests between group members (group_requests.cc), each under the engine lock.
  // AskContact asks the member with DH key `key` (hex) of the group to become
  // a contact, with an optional note. Errors in order: err.core.notPrimary,
  // err.group.none, err.group.left, err.group.notLinked (no such member or
  // no contact for it yet), err.core.reqText, err.core.alreadyContact,
  // err.core.notMember, the queueing error (the asked mark and the kept
  // note stay). Requests: the stored requests in arrival order, those of
  // hidden groups left out, each with the group's current name.
  // AcceptRequest makes the group-only contact a full one and answers it:
  // err.core.notPrimary, err.contact.none, err.core.alreadyContact, the
  // queueing error (the contact stays full). DeclineRequest drops the
  // request and ignores the contact's requests for 30 days; nothing on a
  // linked device.
  Status AskContact(std::string_view group, std::string_view key, std::string_view note);
  std::vector<ContactRequest> Requests();
  Status AcceptRequest(std::string_view contact);
  void DeclineRequest(std::string_view contact);
  // Linking this device to the phone (link_new.cc). OpenLinkedAs opens a
  // blank engine on the empty `disk` and runs the new device's whole link
  // exchange on the calling task: it shows (through `show`) a link address
  // for each of up to five codes, "" once the phone joined and "allowed"
  // once its user allowed the link; after the account pack was adopted
  // `commit` (when given) persists the disk's records and hands back how to
  // take them back, which runs when the link fails afterwards. Gives the
  // linked engine, not running. Errors: err.link.kind (kind not 1 or 2),
  // err.link.disk (the disk holds an account), the store's, the relay's,
  // err.core.linkExpired (five codes lapsed), err.link.boxGone (the relay
  // refused box c before a join: no later code is tried), err.link.gone
  // (the phone fell silent or box c went), err.link.refused (the phone said no),
  // err.core.link (a message that does not open or fit), the pack's and
  // the commit's, the cancelled context's. Every failure closes the engine,
  // the link mailboxes and, once opened, the device's own mailbox.
  static Result<std::unique_ptr<Engine>> OpenLinkedAs(std::stop_token ctx, std::shared_ptr<store::Disk> disk,
                                                      store::Vault& vault, std::string_view base,
                                                      std::string_view name, int64_t kind, const Clock& clock,
                                                      const LinkShow& show, const LinkCommit& commit,
                                                      EngineOptions options = {});
  // Closes the account's own relay mailbox; the relay's error.
  Status CloseBox(std::stop_token ctx);
  // A linked device whose stored account is marked unlinked.
  bool Unlinked();
  // Why OnUnlinked was last called; kNone before, and again once every
  // mailbox the relay alone said gone has answered (OnBoxBack).
  UnlinkCause UnlinkedBy();

  // The phone's side of linking (link_main.cc), main device only.
  // LinkScan starts a link from a scanned address or bare code and returns
  // once the new device has offered itself: its name and kind. Errors:
  // err.core.notPrimary, err.link.busy (a link being answered, asked less
  // than 150 s ago or under way), err.core.devFull, err.core.linkCode,
  // err.core.linkExpired, err.link.host (another relay), err.link.gone,
  // ErrLinkKey, err.core.link, err.link.refused (cancelled or replaced).
  Result<LinkAsk> LinkScan(std::string_view text);
  // The user's answer. Yes within 150 s of the offer lists the device,
  // sends the account pack and waits for the device's confirmation; any
  // failure after the listing rolls it back. Errors: err.core.linkExpired,
  // err.core.link, err.link.busy, the store's, the list's, the pack's and
  // the relay's, err.link.gone, err.link.pc (the device said no).
  Status LinkAllow(bool ok);

  // Own devices (devices.cc). Devices lists the own device list's rows in
  // order (one empty row for device 0 without a list); Linked tells a
  // linked device; LinkDays the days of history of the last link (adopted
  // here, or sent since this engine opened on the phone).
  std::vector<DeviceInfo> Devices();
  bool Linked();
  int64_t LinkDays();
  // Main device: removes a linked device, tells it, shares the new list
  // and closes its mailbox two minutes later. err.core.notPrimary,
  // err.link.busy (a link under way), err.core.devList (device 0 or not
  // listed), the list's and the store's errors (nothing changed then).
  Status Unlink(core::DevID id);

  // The host callbacks (OnChange, OnContact ...) are the members of
  // EngineHooks (life/hooks.h).

  // Backups and restore (backup.cc, restore.cc), main device only.
  // Backup writes one backup file of the account to `w`: the PIN check
  // first when a PIN is set (its error unchanged, ErrDuress included),
  // then the secret (err.core.backupSecret for a text that does not fit
  // `kind`, 1 a code, 2 a passphrase), then err.core.notPrimary on a linked
  // device; nothing reaches `w` before all of these passed. The account
  // copy without sessions, "prefs" without the lock's pause state,
  // "creqs", "gseen" and every chat (peers' view-once lines left out) are
  // gathered under the lock; the media records are read one at a time
  // after it. A later failure aborts the stream, so the partial output
  // never opens as a whole backup. Every gathered value and the secret
  // are wiped on return.
  Status Backup(store::ByteSink& w, std::string_view secret, uint8_t kind, std::string_view pin);
  // True while the account has no contact, no group and no chat line.
  bool Blank();
  // Restores a backup read from `r` onto the empty `disk` (see
  // StageRestore), after the PIN check of this engine; this engine and its
  // store are only read.
  Status RestoreTo(store::ByteSource& r, std::string_view secret, std::string_view pin,
                   std::shared_ptr<store::Disk> disk, store::Vault& vault);

  // The account move's old side (transfer.cc), main device only.
  // Snapshot writes every record of the store unchanged as a record file
  // to `w` (media last, read one at a time after the lock); a linked
  // device gets err.core.notPrimary.
  Status Snapshot(store::ByteSink& w);
  // Accepts the new device on the offer, asks the user to confirm the
  // check code (`ask`), calls `halt`, streams the snapshot, waits for the
  // done message, calls `commit` and sends bye. `progress` counts the
  // connection's bytes once confirmed. The connection is closed, the keys
  // and the offer's secret wiped on return; `stop` closes the connection
  // at once. Errors: err.core.notPrimary, err.core.transfer,
  // err.xfer.notConfirmed, err.xfer.noDone, `commit`'s error, cancelled.
  Status SendTransfer(std::stop_token stop, TransferOffer& offer,
                      const std::function<bool(std::stop_token, const std::string&)>& ask,
                      const std::function<void()>& halt, const std::function<Status()>& commit,
                      const std::function<void(int64_t)>& progress);

 private:
  friend struct EngineInternals;
  friend struct EngineBench;
  friend struct GroupCallInternals;
  friend Status StageRestore(store::ByteSource& r, std::string_view secret, std::shared_ptr<store::Disk> disk,
                             store::Vault& vault, bool web, std::string_view base, const Clock& now,
                             EngineOptions options);

  Engine(std::shared_ptr<store::Store> st, const Clock& clock, EngineOptions options);
};

}  // namespace zelvo::engine

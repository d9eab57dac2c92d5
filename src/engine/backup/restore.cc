// Restoring a backup onto a new store, and the restored account's new
// start with its contacts and devices.
#include <mutex>

#include "base/json.h"
#include "core/account/reset.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/ids.h"
#include "engine/backup/backup.h"
#include "engine/devices/device_desk.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/wire/fanout.h"
#include "store/backup.h"
#include "store/put_behind.h"
#include "store/record_file.h"
#include "store/store.h"

namespace zelvo::engine {
namespace {

std::string_view Text(ByteView data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

// A JSON value of this shape: null, or an array (or an object) whose every
// item is null or an object.
bool ListOfObjects(ByteView data, bool keyed) {
  // With keyed false, [{}, null] passes and [1] or {} does not; with keyed true, {"a": {}} passes
  // and an array does not. The fields inside the objects are not looked at.
  Result<json::Value> v = json::Parse(Text(data));
  if (!v) return false;
  if (v->is_null()) return true;
  auto item = [](const json::Value& x) { return x.is_null() || x.is_object(); };
  if (keyed) {
    if (!v->is_object()) return false;
    for (const json::Member& m : v->as_object()) {
      if (!item(m.value)) return false;
    }
    return true;
  }
  if (!v->is_array()) return false;
  for (const json::Value& x : v->as_array()) {
    if (!item(x)) return false;
  }
  return true;
}

// substr stops at the end of s, so a string shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool restoreTakes(std::string_view name) {
  return name == "account" || name == "prefs" || name == "creqs" || name == "gseen" || StartsWith(name, "chat-") ||
         StartsWith(name, "media-");
}

bool recordOK(std::string_view name, ByteView data) {
  if (name == "account") return core::UnmarshalAccount(data).has_value();
  if (name == "prefs") return json::Decode<Prefs>(Text(data)).has_value();
  if (name == "creqs") return ListOfObjects(data, false);
  if (name == "gseen") {
    // group → message → who saw it
    Result<json::Value> v = json::Parse(Text(data));
    if (!v) return false;
    if (v->is_null()) return true;
    if (!v->is_object()) return false;
    for (const json::Member& g : v->as_object()) {
      if (g.value.is_null()) continue;
      // The group's value is written back to text so the shape check can parse it again with keyed
      // set: {"g": {"m": {}}} passes, {"g": {"m": 3}} fails.
      if (!ListOfObjects(AsBytes(json::Serialize(g.value)), true)) return false;
    }
    return true;
  }
  if (StartsWith(name, "chat-")) return json::Decode<core::Chat>(Text(data)).has_value();
  return true;
}

void dropRecords(store::Disk& disk) {
  Result<std::vector<std::string>> names = disk.List("");
  if (!names) return;
  // One failed removal does not stop the others.
  for (const std::string& name : *names) (void)disk.Remove(name);
}

i18n::Text restoredOldPeer(std::string_view name) {
  if (name.empty()) return i18n::T("sys.restore.oldPeer.anon");
  return i18n::T("sys.restore.oldPeer", "who", std::string(name));
}

namespace {

// A restored account starts over, on the engine just opened on the
// restored store, before it runs; takes mu_ itself. Fresh mailbox and
// state, the own device list renewed, the old and dropped mailboxes queued
// for closing, one reset row per contact and the restore lines. The first
// failing step's error.
Status AfterRestore(Context& e, bool web) {
  std::lock_guard lock(e.mu_);
  const int64_t now = e.nowMs();
  const UnixMillis at(now);

  const core::DeviceList* own = e.acc_.Own && e.acc_.Own->Devs ? &*e.acc_.Own->Devs : nullptr;
  // True when there is no device list, when it names other than one device, or when its single
  // device is older than the list: At 100 in a list of 250 sets it, 250 in 250 does not. Worked
  // out here because own points into the account that Restored and RenewDevices are given next.
  const bool unlinked_line = !own || own->Devs.size() != 1 || own->Devs[0].At < own->At;

  Result<std::vector<Secret>> old = core::Restored(e.acc_);
  if (!old) return Fail(old.error());
  e.acc_.Web = web;

  State fresh;
  // Only the relay base is carried over from the old state. The replacement has to come before the
  // closing boxes are pushed, or they would be thrown away with it.
  fresh.Base = e.s_.Base;
  fresh.Rotated = now;
  fresh.SeenBase = now;
  e.s_ = std::move(fresh);

  Result<core::Renewed> renewed = core::RenewDevices(e.acc_, at);
  if (!renewed) return Fail(renewed.error());
  for (Secret& sec : *old) e.s_.Closing.push_back(ClosingBox{std::move(sec), now, 0});
  for (Secret& sec : renewed->boxes) e.s_.Closing.push_back(ClosingBox{std::move(sec), now, 0});

  if (unlinked_line) {
    e.groupDesk_->sysLine(std::string(kSelfChat), RestoreUnlinkedText());
    if (Status s = e.rec_.saveChat(std::string(kSelfChat)); !s) return s;
  }

  // Collected apart from the outbox, which takes them only after the account and the state are
  // saved. Groups get a reset row as well, but none of the chat lines below.
  std::vector<Outgoing> rows;
  for (const std::shared_ptr<core::Contact>& c : e.acc_.Contacts) {
    Result<Bytes> env = core::ResetContact(e.acc_, *c, at);
    if (!env) return Fail(env.error());
    Outgoing row;
    row.ID = core::NewID();
    row.Host = c->Host;
    row.Box = c->Box;
    row.Env = std::move(*env);
    row.Contact = c->ID;
    row.At = now;
    row.Hold = c->Pending();
    rows.push_back(std::move(row));
    if (c->Group) continue;
    e.groupDesk_->sysLine(c->ID, RestoreDoneText());
    // Level 4 gets the extra warning, level 5 does not.
    if (c->PeerLv < 5) e.groupDesk_->sysLine(c->ID, restoredOldPeer(c->Name));
    if (Status s = e.rec_.saveChat(c->ID); !s) return s;
  }

  // The first failure here ends the start; StageRestore then removes the records already put on
  // the disk, so a half-made account does not stay.
  if (Status s = e.rec_.saveAcc(); !s) return s;
  if (Status s = e.st_->Put("state", e.s_); !s) return s;
  e.fanout_->out_ = std::move(rows);
  if (Status s = e.fanout_->saveOutbox(); !s) return s;
  e.devs_->shareDevices();
  return {};
}

}  // namespace

Status Engine::RestoreTo(store::ByteSource& r, std::string_view secret, std::string_view pin,
                         std::shared_ptr<store::Disk> disk, store::Vault& vault) {
  if (LockState().PIN) {
    if (PinCheck c = CheckPIN(pin); !c.status) return c.status;
  }
  bool web = false;
  std::string base;
  {
    // Held just long enough to copy the two values. The restore opens an engine of its own on the
    // new disk and does not need this one's lock.
    std::lock_guard lock(mu_);
    web = acc_.Web;
    base = s_.Base;
  }
  return StageRestore(r, secret, std::move(disk), vault, web, base, clock_, options_);
}

Status StageRestore(store::ByteSource& r, std::string_view secret_text, std::shared_ptr<store::Disk> disk,
                    store::Vault& vault, bool web, std::string_view base, const Clock& now,
                    EngineOptions options) {
  Result<store::BackupHeader> header = store::ReadBackupHeader(r);
  if (!header) return Fail(core::ErrBackupBad());
  Result<Secret> secret = store::BackupSecret(secret_text, header->Kind);
  if (!secret) return Fail(secret.error());
  Result<std::vector<std::string>> there = disk->List("");
  // Returning here, before the staged part, keeps dropRecords away from a disk that already held
  // records.
  if (!there || !there->empty()) return Fail(ErrRestoreBusy());

  Status staged = [&]() -> Status {
    Result<std::shared_ptr<store::Store>> st = store::OpenStoreOn(disk, vault);
    if (!st) return Fail(st.error());
    Result<store::StreamReader> body = store::OpenBackup(r, secret->view(), *header);
    if (!body) return Fail(body.error());
    bool account = false;
    // The records are sealed and flushed behind the reading; a write that
    // failed comes before anything the reading met later in the file.
    store::PutBehind writes(**st);
    Status read = store::ReadRecords(*body, [&](std::string_view name, ByteView data) -> Status {
      // An unknown name is passed over with success, so a file with extra records still restores;
      // a known name with a bad body ends the reading.
      if (!restoreTakes(name)) return {};
      if (!recordOK(name, data)) return Fail(core::ErrBackupBad());
      account = account || name == "account";
      return writes.Put(name, data);  // the reader wipes its copy
    });
    if (Status written = writes.Finish(); !written) return written;
    if (!read) {
      if (read.error().Is(core::ErrStream())) {
        return Fail(body->Chunks() == 0 ? core::ErrBackupCode() : core::ErrBackupBad());
      }
      if (read.error().Is(core::ErrRecords())) return Fail(core::ErrBackupBad());
      return read;
    }
    if (!account) return Fail(core::ErrBackupBad());
    Result<std::unique_ptr<Engine>> e = Engine::OpenStore(*st, base, now, std::move(options));
    if (!e) return Fail(e.error());
    // The result is kept so that the engine is closed whether or not the new start succeeded.
    Status after = AfterRestore(**e, web);
    (*e)->Close();
    return after;
  }();
  // Every error after the busy check ends here. The lambda has returned, so its engine, writer and
  // reader are gone before the records are removed.
  if (!staged) dropRecords(*disk);
  return staged;
}


}  // namespace zelvo::engine

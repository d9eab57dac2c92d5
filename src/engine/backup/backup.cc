// Writing backups of the account (Engine::Backup) and the chat filter that
// keeps the peers' view-once lines out of them.
#include "engine/backup/backup.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "base/json.h"
#include "base/serial_worker.h"
#include "core/account/reset.h"
#include "core/groups/chat.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/seen_marks.h"
#include "engine/media/media_rows.h"
#include "store/record_file.h"

namespace zelvo::engine {
namespace {

// One record of the file being written; its value is wiped with it.
struct Rec {
  std::string name;
  Secret data;
};

// Takes the text by value so that, once the Secret holds the bytes, the plain JSON left in this
// buffer can be wiped.
Secret TextSecret(std::string text) {
  Secret s{ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())};
  SecureWipe(text.data(), text.size());
  return s;
}

}  // namespace

Result<Bytes> dropOnce(std::string_view name, Bytes data, std::set<std::string>& skip) {
  Result<core::Chat> chat = json::Decode<core::Chat>(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!chat) return Fail(chat.error());
  // For "chat-abc" the key is "abc". The name must carry the prefix: substr throws for one shorter
  // than its five characters.
  const std::string key(name.substr(std::string_view("chat-").size()));
  std::vector<core::Msg> kept;
  bool dropped = false;
  for (core::Msg& m : chat->Msgs) {
    if (!m.Mine && m.IsOnce()) {
      skip.insert(MediaKey(key, m.ID));
      skip.insert("media-" + m.ID.str());
      dropped = true;
      continue;
    }
    kept.push_back(std::move(m));
  }
  // Moving the lines into kept has emptied them in chat, but data still holds the record as it was
  // read, so it goes back unchanged.
  if (!dropped) return data;
  SecureWipe(data);
  chat->Msgs = std::move(kept);
  std::string text = json::Encode(*chat);
  Bytes out(text.begin(), text.end());
  SecureWipe(text.data(), text.size());
  return out;
}

Status PutEach(store::RecWriter& file, const store::Store& st, const std::vector<std::string>& names) {
  // The next record is read and opened on a worker while this one is
  // written: two records in memory at most, each wiped once written (or
  // once the loop ends early).
  struct Slot {
    Result<std::optional<Bytes>> raw = std::optional<Bytes>();
    void wipe() {
      if (raw && raw->has_value()) SecureWipe(**raw);
    }
    ~Slot() { wipe(); }
  };
  std::array<Slot, 2> slots;
  SerialWorker ahead;  // after the slots: joined before they go
  auto readAhead = [&](size_t i) {
    // Records 0, 2 and 4 use slot 0, records 1 and 3 slot 1. When record 3 is posted, record 2 is
    // about to be written from slot 0, and slot 1 is free because record 1 was written and wiped
    // in the pass before.
    return ahead.Post([&st, &names, &slots, i] { slots[i % 2].raw = st.GetRaw(names[i]); });
  };
  uint64_t next = names.empty() ? 0 : readAhead(0);
  for (size_t i = 0; i < names.size(); ++i) {
    // Must come before the slot is touched: until record i's task is done, the worker may still be
    // writing to it.
    ahead.WaitFor(next);
    if (i + 1 < names.size()) next = readAhead(i + 1);
    Slot& slot = slots[i % 2];
    if (!slot.raw) return Fail(slot.raw.error());
    if (!slot.raw->has_value()) continue;
    Status put = file.Put(names[i], **slot.raw);
    slot.wipe();
    if (!put) return put;
  }
  return {};
}

bool Engine::Blank() {
  std::lock_guard lock(mu_);
  if (!acc_.Contacts.empty() || !acc_.Groups.empty()) return false;
  // A chat that exists but holds no messages still counts as blank.
  return std::all_of(chats_.begin(), chats_.end(), [](const auto& kv) { return kv.second.Msgs.empty(); });
}

Status Engine::Backup(store::ByteSink& w, std::string_view secret_text, uint8_t kind, std::string_view pin) {
  if (LockState().PIN) {
    if (PinCheck c = CheckPIN(pin); !c.status) return c.status;
  }
  Result<Secret> secret = store::BackupSecret(secret_text, kind);
  if (!secret) return Fail(secret.error());

  std::vector<Rec> recs;
  std::vector<std::string> media;
  {
    // Held while the records are gathered and the media names listed, so they belong to one state
    // of the account; the media contents are read later, after the lock is released.
    std::lock_guard lock(mu_);
    Result<core::Account> copy = core::BackupCopy(acc_);
    if (!copy) return Fail(copy.error());
    Result<Secret> account = core::MarshalAccount(*copy);
    if (!account) return Fail(account.error());
    recs.push_back({"account", std::move(*account)});

    // The lock travels with its PIN and switches, never with a pause that
    // belongs to this device's clock.
    Prefs p = p_;
    if (p.Lock) {
      p.Lock->Fails = p.Lock->Until = p.Lock->Wait = p.Lock->Mono = 0;
      p.Lock->Boot.clear();
    }
    recs.push_back({"prefs", TextSecret(json::Encode(p))});
    recs.push_back({"creqs", TextSecret(json::Encode(groupDesk_->reqs_))});
    recs.push_back({"gseen", TextSecret(json::Encode(seen_->Table()))});

    Result<std::vector<std::string>> chats = st_->List("chat-");
    if (!chats) return Fail(chats.error());
    // Every chat is filtered before the media names are listed, since skip is complete only then;
    // a name added later would already have slipped into the file.
    std::set<std::string> skip;
    for (const std::string& name : *chats) {
      Result<std::optional<Bytes>> raw = st_->GetRaw(name);
      if (!raw) return Fail(raw.error());
      if (!raw->has_value()) continue;
      Result<Bytes> kept = dropOnce(name, std::move(**raw), skip);
      if (!kept) return Fail(kept.error());
      recs.push_back({name, Secret(std::move(*kept))});
    }
    Result<std::vector<std::string>> names = st_->List("media-");
    if (!names) return Fail(names.error());
    for (std::string& name : *names) {
      if (!skip.contains(name)) media.push_back(std::move(name));
    }
  }
  // Plain byte order: account, then the chat- records, creqs, gseen and prefs. The media records
  // are not part of the sort and follow in the order the store listed them.
  std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.name < b.name; });

  Result<store::StreamWriter> stream = store::NewBackupWriter(w, secret->view(), kind, options_.backup_cost);
  if (!stream) return Fail(stream.error());
  // The lambda gathers each failure of the record writer, the media pass and both closes into one
  // place, so the stream is aborted for all of them. The record writer closes before the stream
  // that carries it.
  auto written = [&]() -> Status {
    store::RecWriter file(*stream);
    for (const Rec& r : recs) {
      if (Status s = file.Put(r.name, r.data.view()); !s) return s;
    }
    if (Status s = PutEach(file, *st_, media); !s) return s;
    if (Status s = file.Close(); !s) return s;
    return stream->Close();
  }();
  if (!written) stream->Abort();
  return written;
}

}  // namespace zelvo::engine

/*
 * Moves the engine's records between the store and the live state in the context. The account must
 * be loaded first: loadChats takes its keys from the contacts and groups, and loadPrefs sets a
 * field of the account that loadAcc would replace. The save calls either write at once or, during
 * a receive batch, leave a mark for the receiver. Account and outbox writes join kept texts into
 * pieces and reuse the last sealed buffers, so those caches must stay in step with the live data.
 */
#include "engine/life/records.h"

#include <atomic>
#include <optional>
#include <span>
#include <utility>

#include "base/log.h"
#include "base/secret.h"
#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/self_info.h"
#include "engine/life/context.h"
#include "engine/wire/fanout.h"
#include "engine/wire/receiver.h"
#include "i18n/err.h"
#include "i18n/render.h"

namespace zelvo::engine {

#ifndef NDEBUG
namespace {
// Count the joined records refused because they differed from the full encoding; atomic, so they
// can be read without the engine lock.
std::atomic<int> stale_account_writes{0};
std::atomic<int> stale_outbox_writes{0};
}  // namespace
#endif

Status Records::loadAcc() {
  Result<std::optional<Bytes>> raw = e_.st_->GetRaw("account");
  if (!raw) return Fail(raw.error());
  if (raw->has_value()) {
    Result<core::Account> acc = core::UnmarshalAccount(**raw);
    // Wiped before the parse result is looked at, so the plain account bytes are cleared on
    // failure as well.
    SecureWipe(**raw);
    if (!acc) return Fail(acc.error());
    e_.acc_ = std::move(*acc);
    if (e_.acc_.Me && e_.acc_.Me->Upgraded()) {
      if (Status s = saveAcc(); !s) return s;
    }
  } else {
    e_.acc_ = core::NewAccount();
    if (Status s = saveAcc(); !s) return s;
  }
  return {};
}

Status Records::writeAcc() { return putAcc(texts_.full(e_.acc_)); }

Status Records::writeAccAfter(const core::Contact& changed) {
  Result<AccountText> text = texts_.after(e_.acc_, changed);
#ifndef NDEBUG
  // Builds with assertions prove every joined record against the full
  // encoding.
  if (text) {
    // A mismatch returns before putAcc, so the stored account stays as it was.
    if (Status same = texts_.check(e_.acc_, *text); !same) {
      stale_account_writes.fetch_add(1);
      Log(same.error().Message());
      return same;
    }
  }
#endif
  return putAcc(std::move(text));
}

#ifndef NDEBUG
int StaleAccountWrites() { return stale_account_writes.load(); }
int StaleOutboxWrites() { return stale_outbox_writes.load(); }
#endif

// Takes the encoding result as it is, so an encoding error comes back here before the store is
// touched.
Status Records::putAcc(Result<AccountText> text) {
  if (!text) return Fail(text.error());
  return e_.st_->PutPieces("account", text->pieces, sealedAcc_);
}

void Records::forgetTexts() {
  texts_.clear();
  outTexts_.clear();
  // Swapping with a temporary hands it the old buffer, which is released at the end of the
  // statement.
  Bytes().swap(sealedAcc_);
  Bytes().swap(sealedOutbox_);
}

// Asks rq_ before hw_, so with both set only rq_ gets the mark. Success then means marked, not yet
// stored.
Status Records::saveAcc() {
  // A write put off to the end of a batch may hold any contact's change:
  // until it is done, no write may take the other contacts' kept texts.
  if (e_.recv_->rq_) {
    e_.recv_->rq_->acc = true;
    texts_.clear();
    return {};
  }
  if (e_.recv_->hw_) {
    e_.recv_->hw_->acc = true;
    texts_.clear();
    return {};
  }
  return writeAcc();
}

// The returned reference is for changing the chat, so the derived values are dropped before the
// caller touches it. Get it again for a later change, or values worked out in between would stay.
core::Chat& Records::chat(const std::string& key) {
  ChatDesk& desk = *e_.chatDesk_;
  if (auto it = desk.sweepAt_.find(key); it != desk.sweepAt_.end()) desk.sweepAt_.erase(it);
  if (auto it = desk.unread_.find(key); it != desk.unread_.end()) desk.unread_.erase(it);
  return e_.chats_[key];
}

Status Records::loadChats() {
  std::vector<std::string> keys;
  for (const auto& c : e_.acc_.Contacts) keys.push_back(c->ID);
  // The prefix keeps group keys apart from contact keys: a group with ID "ab" is read from
  // "chat-gab".
  for (const auto& g : e_.acc_.Groups) keys.push_back("g" + g->ID);
  keys.emplace_back(kSelfChat);
  for (const std::string& key : keys) {
    core::Chat c;
    if (Result<bool> got = e_.st_->Get("chat-" + key, c); !got) return Fail(got.error());
    e_.chats_.insert_or_assign(key, std::move(c));
  }
  return {};
}

Status Records::saveChat(const std::string& key) {
  // Saving also goes through chat(), so it drops the derived values too, and a key not held yet is
  // saved as an empty chat.
  core::Chat& ch = chat(key);
  if (e_.recv_->hw_) {
    // Written once when the batch commits; a failure then fails the batch.
    e_.recv_->hw_->chats.insert(key);
    return {};
  }
  return e_.st_->Put("chat-" + key, ch);
}

Status Records::loadPrefs() {
  Prefs loaded;  // the defaults; keys the record lacks keep them
  if (Result<bool> got = e_.st_->Get("prefs", loaded); !got) return Fail(got.error());
  // Replaced only after a good read, so a failed one leaves the live preferences alone.
  e_.p_ = std::move(loaded);
  e_.acc_.DefaultTimer = e_.p_.DefaultTimer;
  return {};
}

Status Records::savePrefs() {
  if (e_.recv_->hw_) {
    e_.recv_->hw_->prefs = true;
    return {};
  }
  return e_.st_->Put("prefs", e_.p_);
}

Status Records::editPrefs(const std::function<void(Prefs&)>& edit) {
  // Copies the whole record, since the edit may touch any part of it; setCP keeps just the one
  // entry it changes.
  Prefs before = e_.p_;
  edit(e_.p_);
  DropZeroEntries(e_.p_.Chats);
  if (Status s = savePrefs(); !s) {
    e_.p_ = std::move(before);
    return s;
  }
  return {};
}

Status Records::setCP(const std::string& chat, const std::function<void(ChatPrefs&)>& edit) {
  std::map<std::string, ChatPrefs>& chats = e_.p_.Chats;
  auto it = chats.find(chat);
  std::optional<ChatPrefs> old;
  if (it != chats.end()) old = it->second;
  // The edit works on a copy, so the map changes only once the result is known to be zero or not.
  ChatPrefs changed = old.value_or(ChatPrefs{});
  edit(changed);
  if (changed.IsZero()) {
    chats.erase(chat);
  } else {
    chats.insert_or_assign(chat, std::move(changed));
  }
  if (Status s = savePrefs(); !s) {
    if (old) {
      chats.insert_or_assign(chat, std::move(*old));
    } else {
      // The chat had no entry before, so undoing means removing the new one, not storing an empty
      // one.
      chats.erase(chat);
    }
    return s;
  }
  return {};
}

ChatPrefs Records::cp(const std::string& chat) const {
  auto it = e_.p_.Chats.find(chat);
  return it == e_.p_.Chats.end() ? ChatPrefs{} : it->second;
}

std::vector<Outgoing> Records::readOutbox() {
  std::vector<Outgoing> rows;
  // Clears whatever was filled in before the failure, so callers get all the rows or none.
  if (Result<bool> got = e_.st_->Get("outbox", rows); !got) rows.clear();
  return rows;
}

Status Records::writeOutbox(const std::vector<Outgoing>& rows) {
  const std::span<const ByteView> pieces = outTexts_.pieces(rows);
#ifndef NDEBUG
  // Builds with assertions prove every joined record against the full
  // encoding.
  if (Status same = outTexts_.check(rows, pieces); !same) {
    // As with the account, a mismatch is counted and returned before the stored outbox is
    // replaced.
    stale_outbox_writes.fetch_add(1);
    Log(same.error().Message());
    return same;
  }
#endif
  return e_.st_->PutPieces("outbox", pieces, sealedOutbox_);
}

Result<std::shared_ptr<core::Contact>> Records::contact(std::string_view id) const {
  if (auto c = e_.acc_.ContactByID(id)) return c;
  return Fail(i18n::E("err.contact.none"));
}

core::Msg Records::sysMsg(i18n::Text text, std::string id, int64_t at) const {
  core::Msg m;
  m.ID = id.empty() ? core::NewID() : std::move(id);
  m.At = at == 0 ? e_.nowMs() : at;
  // Rendered before the next line moves the text away. The message keeps both the Russian line and
  // the text it was made from.
  m.Sys = i18n::Render("ru", text);
  m.SysK = std::move(text);
  return m;
}

}  // namespace zelvo::engine

// The engine's records as the store keeps them: reading and writing the
// account ("account"), the chats ("chat-" and the chat key), the
// preferences ("prefs") and the outbox ("outbox") on behalf of every
// concern, and the small lookups every concern makes on them (a contact by
// ID, a chat's settings, a fresh system line). Each record is written
// whole.
//
// While a receive batch runs, saveAcc, saveChat and savePrefs only mark
// the record; the receiver writes it when the envelope ends (the account)
// or the batch commits, and a failure then fails the batch instead of
// reaching the caller.
//
// Every call expects the engine lock held (see context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/account/account.h"
#include "core/groups/chat.h"
#include "engine/life/contact_texts.h"
#include "engine/life/prefs.h"
#include "engine/wire/outbox_row.h"
#include "engine/wire/outbox_texts.h"
#include "i18n/text.h"

namespace zelvo::engine {

struct Context;

class Records {
 public:
  explicit Records(Context& e) : e_(e) {}
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  // The account. loadAcc reads it (absent: a new one; a new or upgraded
  // account is written at once); the read error, a record that does not
  // parse or the write error. writeAcc writes it now; saveAcc writes it
  // now or marks it for the running receive batch. writeAccAfter writes it
  // now for a step that changed the contact `changed` and no other one
  // since the last write (see ContactTexts): that contact alone is encoded
  // afresh. forgetTexts drops what is kept for the account and outbox
  // writes: the contact and outbox row texts and the sealed buffers.
  Status loadAcc();
  Status writeAcc();
  Status writeAccAfter(const core::Contact& changed);
  Status saveAcc();
  void forgetTexts();

  // Reads one chat per contact, per group and "self" (a missing one is
  // empty); the first read error or record that does not parse.
  Status loadChats();
  // Every change of a chat goes through chat(): it also forgets the
  // chat's known next expiry, which the sweep then finds again, and its
  // kept unread count, which the next home list counts again. A chat not
  // held yet starts empty.
  core::Chat& chat(const std::string& key);
  // Writes the chat now or marks it for the running receive batch.
  Status saveChat(const std::string& key);

  // Preferences. loadPrefs reads the record (a missing one: the
  // defaults) and sets the account's default timer from it. The edit
  // functions must not take the engine lock; on a failed write the
  // previous values are put back and the error returned (inside a receive
  // batch savePrefs only marks, so the edit keeps its change).
  Status loadPrefs();
  Status savePrefs();
  Status editPrefs(const std::function<void(Prefs&)>& edit);
  // Edits one chat's settings; an entry left at its zero value is dropped.
  Status setCP(const std::string& chat, const std::function<void(ChatPrefs&)>& edit);
  // A chat's settings; zero for a chat without an entry.
  ChatPrefs cp(const std::string& chat) const;

  // The outbox rows as stored; an unreadable record reads as none.
  std::vector<Outgoing> readOutbox();
  Status writeOutbox(const std::vector<Outgoing>& rows);

  // The account's contact with this ID; err.contact.none.
  Result<std::shared_ptr<core::Contact>> contact(std::string_view id) const;

  // A system line with a fresh ID at now, unless `id` or `at` is given.
  core::Msg sysMsg(i18n::Text text, std::string id = {}, int64_t at = 0) const;

 private:
  Status putAcc(Result<AccountText> text);

  Context& e_;
  ContactTexts texts_;
  OutboxTexts outTexts_;  // the outbox rows' texts as last written
  // The account and outbox records as last sealed, kept for their next
  // writes (store::Store::PutPieces).
  Bytes sealedAcc_;
  Bytes sealedOutbox_;
};

#ifndef NDEBUG
// Account writes that writeAccAfter failed so far in this process because
// the record joined from the kept contact texts differed from the full
// encoding: a caller named one contact while another had changed.
int StaleAccountWrites();
#endif

}  // namespace zelvo::engine

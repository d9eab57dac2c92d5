// The account record's contacts as they were last encoded, kept so that a
// write after a step that changed one contact encodes that contact alone
// instead of every contact of the account.
//
// A kept text belongs to the contact object it was encoded from (the
// shared pointer's object, never its ID): when the list no longer holds
// exactly those objects in that order (a contact added, removed, replaced
// or moved), the write encodes every contact again. The account's other
// fields are encoded on every write.
//
// Naming the changed contact is a promise by the caller: its step changed
// no other contact, and every earlier change of another contact has been
// written since. A write that cannot promise that writes in full; check()
// tells a broken promise (the test builds check every named write).
//
// The record is handed out as pieces of the kept texts and of the other
// fields' text, never joined, so the store seals it straight from them.
// The texts hold session keys: Secret buffers, wiped by clear() and on
// destruction; the other fields' text (the identity's keys) lives only as
// long as the AccountText that holds it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "core/account/account.h"

namespace zelvo::engine {

// The stored bytes of an account (core::MarshalAccount) as pieces to be
// joined in order. They point into `rest` and into the ContactTexts that
// made them: valid while this object lives and until that one's next
// call or clear().
struct AccountText {
  Secret rest;  // the account without its contacts
  std::vector<ByteView> pieces;

  // The pieces joined, for the checks and tests.
  Secret Joined() const;
};

class ContactTexts {
 public:
  // The account's text, every contact encoded afresh and its text kept.
  Result<AccountText> full(core::Account& a);
  // The account's text when `changed` is the one contact changed since the
  // last write: `changed` (one of the list, or the own-devices contact) is
  // encoded afresh, every other listed contact comes from its kept text.
  // Falls back to full() when the kept texts do not match the list.
  Result<AccountText> after(core::Account& a, const core::Contact& changed);
  // Compares `text` (from after()) with the full encoding of `a`: an error
  // naming the first contact whose kept text is stale (or the account's
  // other fields) when they differ; the kept texts are then dropped, so
  // the next write encodes in full.
  Status check(core::Account& a, const AccountText& text);
  // Wipes and forgets every kept text.
  void clear() { kept_.clear(); }
  size_t size() const { return kept_.size(); }

 private:
  struct Kept {
    std::weak_ptr<const core::Contact> of;  // empty for a null entry
    const core::Contact* at;                // the object `of` points to
    Secret text;                            // the contact's JSON after a comma: `,{...}`
  };
  static Secret Encode(const std::shared_ptr<core::Contact>& c);
  bool matches(const core::Account& a) const;
  Result<AccountText> pieces(core::Account& a) const;

  std::vector<Kept> kept_;
};

}  // namespace zelvo::engine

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
// The texts hold session keys: Secret buffers, wiped by clear() and on
// destruction.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "core/account/account.h"

namespace zelvo::engine {

class ContactTexts {
 public:
  // The stored bytes of `a` (core::MarshalAccount), every contact encoded
  // afresh and its text kept.
  Result<Secret> full(core::Account& a);
  // The stored bytes of `a` when `changed` is the one contact changed since
  // the last write: `changed` (one of the list, or the own-devices contact)
  // is encoded afresh, every other listed contact comes from its kept text.
  // Falls back to full() when the kept texts do not match the list.
  Result<Secret> after(core::Account& a, const core::Contact& changed);
  // Compares `joined` (from after()) with the full encoding of `a`: an
  // error naming the first contact whose kept text is stale (or the
  // account's other fields) when they differ; the kept texts are then
  // dropped, so the next write encodes in full.
  Status check(core::Account& a, ByteView joined);
  // Wipes and forgets every kept text.
  void clear() { kept_.clear(); }
  size_t size() const { return kept_.size(); }

 private:
  struct Kept {
    std::weak_ptr<const core::Contact> of;  // empty for a null entry
    Secret text;
  };
  bool matches(const core::Account& a) const;
  Result<Secret> join(core::Account& a) const;

  std::vector<Kept> kept_;
};

}  // namespace zelvo::engine

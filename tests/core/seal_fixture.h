// Two accounts with an established account-level session, made the way an
// accepted invite leaves them (PQXDH, then the first ratchets), and the
// tools to pass envelopes between them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/inner.h"
#include "core/account/open.h"
#include "core/account/seal.h"

namespace zelvo::core::testing {

// The clock at which the exchanges of these tests open.
inline constexpr int64_t kNow = 1700000100000;

struct Pair {
  Account alice;  // accepted Bob's invite: her side could send first
  Account bob;
  std::shared_ptr<Contact> bob_at_alice;  // Bob as Alice's contact
  std::shared_ptr<Contact> alice_at_bob;  // Alice as Bob's contact
};

// Both sides know each other's three keys, mailboxes and level 7. With
// `answered`, Bob has read one message so either side can send.
Pair NewPair(bool answered = true);

// Makes `a` (the acceptor) and `b` contacts of each other in the same way,
// under the contact IDs `b_id` (b at a) and `a_id` (a at b), appended to
// both contact lists. Gives b at a and a at b.
std::pair<std::shared_ptr<Contact>, std::shared_ptr<Contact>> Connect(Account& a, Account& b, std::string b_id,
                                                                      std::string a_id, bool answered = true);

// The stored bytes of an account, for byte-for-byte comparisons.
std::string Stored(Account& a);

// Seals `b` for device 0 of `to` without any of sealing's checks or stamps:
// `edit` may change the inner record before it is sealed. For messages
// that sealing would never make.
Bytes RawSeal(Account& from, Contact& to, const Body& b, void (*edit)(Inner&) = nullptr);

}  // namespace zelvo::core::testing

/*
 * Creates the account record, finds and removes its contacts, and turns it into stored bytes and
 * back. The identity is stored through MeKey, which is filled only for a save or load and emptied
 * straight afterwards; at other times Me is the one to use.
 */
#include "core/account/account.h"

#include <algorithm>

#include "core/account/secret_json.h"
#include "crypto/hash.h"
#include "crypto/random.h"

namespace zelvo::core {

Bytes BoxAddr(ByteView secret) {
  auto digest = crypto::Sha256({AsBytes("zelvo-box-v1"), secret});
  return Bytes(digest.begin(), digest.end());
}

Bytes Account::MyBox() const { return BoxAddr(BoxSecret); }

std::shared_ptr<Contact> Account::ContactByID(std::string_view id) const {
  for (const auto& c : Contacts) {
    if (c && c->ID == id) return c;
  }
  return nullptr;
}

void Account::Remove(std::string_view id) {
  std::erase_if(Contacts, [&](const std::shared_ptr<Contact>& c) { return c && c->ID == id; });
}

Account NewAccount() {
  Account a;
  a.Me = Identity::New();
  a.BoxSecret = Secret(crypto::Rand(32));
  a.Notify = crypto::Rand(32);
  a.ReadReceipts = true;
  return a;
}

// Takes a non-const account because MeKey is filled for the encoding, so nothing else may use the
// account meanwhile.
Result<Secret> MarshalAccount(Account& a) {
  if (!a.Me) return Fail(Error::New("core: account without identity"));
  a.MeKey = a.Me->Marshal();
  Secret out = EncodeSecret(a);
  a.MeKey = Secret();
  return out;
}

Result<Account> UnmarshalAccount(ByteView stored) {
  Result<Account> a = json::Decode<Account>(AsText(stored));
  if (!a) return Fail(a.error());
  Result<Identity> me = Identity::Unmarshal(a->MeKey);
  // Cleared before the result is checked, so a failed load drops the key file too.
  a->MeKey = Secret();  // wipes the key file
  if (!me) return Fail(me.error());
  a->Me = std::move(*me);
  return a;
}

}  // namespace zelvo::core

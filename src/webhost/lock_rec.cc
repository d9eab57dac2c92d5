/*
 * Turns the lock record into wrapped bytes in its box and back. Saving puts the magic before the
 * record's JSON, wraps both with the vault and hands the result to the box; loading undoes these
 * steps and then checks the record's form. These functions take no lock, so callers must keep a
 * load and the save that follows it from mixing with others.
 */
#include "webhost/lock_rec.h"

#include "crypto/random.h"
#include "webhost/errors.h"

namespace zelvo::webhost {
namespace {

constexpr std::string_view kMagic = "ZLL1";

// The JSON text in a buffer that wipes itself: it holds S in base64.
Secret encoded(const LockRec& rec) {
  std::string text = json::Encode(rec);
  Secret out(AsBytes(text));
  // std::string frees its memory without clearing it, so the text is wiped by hand.
  SecureWipe(text.data(), text.size());
  return out;
}

}  // namespace

bool valid(const LockRec& rec) {
  if (!rec.S.empty() && rec.S.size() != 32) return false;
  // An S beside an ST counts as two forms and is refused, as is a record with none.
  const int forms = int(rec.S.size() == 32) + int(!rec.SP.empty()) + int(!rec.ST.empty());
  if (forms != 1) return false;
  if (!rec.SB.empty() && rec.ST.empty()) return false;
  return rec.Prev.empty() || !rec.ST.empty();
}

bool sealed(const LockRec& rec) { return !rec.SP.empty() || !rec.ST.empty(); }

bool bioOK(const LockRec& rec) { return !rec.SB.empty() && (!rec.Lock || rec.Lock->DHash.empty()); }

Result<std::optional<LockRec>> loadRec(LockBox& box, store::Vault& vault) {
  Result<std::optional<Bytes>> wrapped = box.Get();
  if (!wrapped) return Fail(wrapped.error());
  if (!*wrapped) return std::optional<LockRec>();
  Result<Secret> plain = vault.Unwrap(**wrapped);
  // The size test must come first: first(4) needs four bytes.
  if (!plain || plain->size() < kMagic.size() || AsString(plain->view().first(4)) != kMagic) {
    return Fail(ErrBadRec());
  }
  ByteView text = plain->view().subspan(kMagic.size());
  Result<LockRec> rec = json::Decode<LockRec>(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!rec || !valid(*rec)) return Fail(ErrBadRec());
  return std::optional<LockRec>(std::move(*rec));
}

Status saveRec(LockBox& box, store::Vault& vault, const LockRec& rec) {
  Secret text = encoded(rec);
  Secret plain(kMagic.size() + text.size());
  std::copy(kMagic.begin(), kMagic.end(), plain.begin());
  std::copy(text.begin(), text.end(), plain.begin() + kMagic.size());
  Result<Bytes> wrapped = vault.Wrap(plain);
  if (!wrapped) return Fail(wrapped.error());
  return box.Put(*wrapped);
}

bool sameRec(const LockRec& a, const LockRec& b) { return ConstantTimeEqual(encoded(a), encoded(b)); }

Result<LockRec> recFor(LockBox& box, store::Vault& vault) {
  Result<std::optional<LockRec>> found = loadRec(box, vault);
  if (!found) return Fail(found.error());
  if (*found) return std::move(**found);
  // Reached only when the box is empty. A damaged record has already returned an error, so a new
  // secret never replaces it.
  LockRec rec;
  rec.S = Secret(32);
  crypto::Rand(rec.S.span());
  if (Status s = saveRec(box, vault, rec); !s) return Fail(s.error());
  return rec;
}

}  // namespace zelvo::webhost

/*
 * Checks group states and answers questions about their member lists, with the DH key as the
 * identity of a member. ValidState rejects a state with duplicate DH keys, which is what lets
 * FindMember stop at its first match and its callers treat that match as the member. The lookups
 * and edits below it do not validate; stateHash reduces a state to a fixed digest for comparing.
 */
#include "core/groups/group.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "crypto/hash.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/names.h"
#include "core/patterns.h"

namespace zelvo::core {

Status ValidState(const GroupState* s) {
  if (s == nullptr || !validID(s->ID) || s->Ver < 1 || s->Ver > kMaxGroupVer || !ValidTimer(s->Timer)) {
    return Fail(ErrBadGroup());
  }
  if (s->Name.empty() || !nameOK(s->Name)) return Fail(ErrBadGroup());
  if (s->Members.empty() || s->Members.size() > kMaxGroupMembers) return Fail(ErrBadGroup());
  std::set<Bytes> seen;
  bool admin = false;
  for (const Member& m : s->Members) {
    if (m.Sign.size() != 32 || m.DH.size() != 32 || m.Box.size() != 32 || m.Notify.size() != 32) {
      return Fail(ErrBadGroup());
    }
    // insert reports false for a DH already in the set, so a second member with the same key fails
    // the state.
    if (!HostOK(m.Host) || !nameOK(m.Name) || m.Added < 0 || !seen.insert(m.DH).second) return Fail(ErrBadGroup());
    admin = admin || m.Admin;
  }
  if (!admin) return Fail(ErrBadGroup());
  return {};
}

namespace {

void putLen(Bytes& out, ByteView data) {
  // The length in front keeps field borders distinct: without it "ab", "c" and "a", "bc" would
  // hash alike.
  AppendBigEndian(out, static_cast<uint64_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

bool SameKey(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

const Member* FindMember(const GroupState* s, ByteView dh) {
  if (s == nullptr) return nullptr;
  for (const Member& m : s->Members) {
    if (SameKey(m.DH, dh)) return &m;
  }
  return nullptr;
}

bool IsAdmin(const GroupState* s, ByteView dh) {
  const Member* m = FindMember(s, dh);
  return m != nullptr && m->Admin;
}

std::optional<GroupState> Clone(const GroupState* s) {
  if (s == nullptr) return std::nullopt;
  return *s;  // every field is a value: the copy shares no buffer
}

Bytes FirstAdmin(const GroupState& s) {
  const Member* first = nullptr;
  for (const Member& m : s.Members) {
    if (m.Admin && (first == nullptr || m.DH < first->DH)) first = &m;
  }
  return first == nullptr ? Bytes{} : first->DH;
}

bool hasAdmin(const GroupState& s) {
  return std::ranges::any_of(s.Members, [](const Member& m) { return m.Admin; });
}

void remove(GroupState& s, ByteView dh) {
  // Leaves Ver as it is and can take out the last admin, which hasAdmin then reports. Pointers
  // from FindMember into this list must not be used afterwards.
  std::erase_if(s.Members, [&](const Member& m) { return SameKey(m.DH, dh); });
}

std::array<uint8_t, 32> stateHash(const GroupState& s) {
  static constexpr std::string_view kLabel = "zelvo-gstate-v1";
  Bytes out(kLabel.begin(), kLabel.end());
  putLen(out, AsBytes(s.ID));
  putLen(out, AsBytes(s.Name));
  AppendBigEndian(out, static_cast<uint64_t>(s.Ver));
  AppendBigEndian(out, static_cast<uint64_t>(s.Members.size()));
  // Members are hashed in list order, so the same members in another order give another digest.
  for (const Member& m : s.Members) {
    for (ByteView field : {ByteView(m.Sign), ByteView(m.DH), ByteView(m.Box), ByteView(m.Notify)}) putLen(out, field);
    putLen(out, AsBytes(m.Host));
    putLen(out, AsBytes(m.Name));
    out.push_back(m.Admin ? 1 : 0);
    AppendBigEndian(out, static_cast<uint64_t>(m.Added));
  }
  return crypto::Sha256(out);
}

}  // namespace zelvo::core

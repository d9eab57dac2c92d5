/*
 * Judges whether a group state is well formed, giving the same ErrBadGroup whichever rule is
 * broken.
 */
#include "core/group.h"

#include <set>

#include "core/errors.h"
#include "core/ids.h"
#include "core/names.h"
#include "core/patterns.h"

namespace zelvo::core {

Status ValidState(const GroupState* s) {
  // The null test stands first because the rest of the chain reads through s.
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
    // insert reports false for a DH key already seen, so two members cannot share one.
    if (!HostOK(m.Host) || !nameOK(m.Name) || m.Added < 0 || !seen.insert(m.DH).second) return Fail(ErrBadGroup());
    // One admin anywhere in the list is enough.
    admin = admin || m.Admin;
  }
  if (!admin) return Fail(ErrBadGroup());
  return {};
}

}  // namespace zelvo::core

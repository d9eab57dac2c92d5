/*
 * Resolves a device number to its ratchet or record: the lookups (findSess, Session, answered) add
 * nothing to c.Sess, while setSession and dsess insert a record through operator[] when there is
 * none.
 */
#include "core/devices/devslots.h"

#include <utility>

namespace zelvo::core {

const DevSess* findSess(const Contact& c, DevID d) {
  auto it = c.Sess.find(d);
  return it == c.Sess.end() ? nullptr : &it->second;
}

DevSess* findSess(Contact& c, DevID d) {
  auto it = c.Sess.find(d);
  return it == c.Sess.end() ? nullptr : &it->second;
}

const Ratchet* Session(const Contact& c, DevID d) {
  if (d.v == 0) return c.R ? &*c.R : nullptr;
  const DevSess* s = findSess(c, d);
  return s && s->R ? &*s->R : nullptr;
}

// Dropping const is allowed because c is not const here, and the lookup stays written once.
Ratchet* Session(Contact& c, DevID d) { return const_cast<Ratchet*>(Session(std::as_const(c), d)); }

void setSession(Contact& c, DevID d, std::optional<Ratchet> r) {
  if (d.v == 0) {
    c.R = std::move(r);
  } else {
    c.Sess[d].R = std::move(r);
  }
}

DevSess& dsess(Contact& c, DevID d) { return c.Sess[d]; }

void forgetIntros(DevSess& s) {
  s.MyAt = 0;
  s.Out.reset();
  s.OutAt = 0;
  s.Lost.clear();
  s.LostR.reset();
  s.LostAt = 0;
}

void answered(Contact& c, DevID d) {
  if (DevSess* s = findSess(c, d)) s->Out.reset();
}

}  // namespace zelvo::core

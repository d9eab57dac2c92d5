// The engine's error types that carry more than a key: the peer too old
// for a body kind, the group members a body was held for, and a forward
// that reached only some of its chats. Each offers its text to the pages
// through i18n::Coder, and its message is that text worded in Russian.
// Immutable once made; safe to share between threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "i18n/err.h"
#include "i18n/text.h"

namespace zelvo::engine {

// err.peerOld: the contact's program is too old for the body. One shared
// value; it also counts as the protocol's err.core.peerOld, so a check for
// the protocol's error finds the engine's too.
class PeerOld final : public ErrorNode, public i18n::Coder {
 public:
  i18n::Text CodeText() const override;
  std::string Message() const override;
  bool Matches(const ErrorNode& target) const override;
};
const Error& ErrPeerOld();

// err.someOld {n}: a group body was held for N members that cannot receive
// it yet. The local change and the sends to the others stand, so senders
// treat it as success.
class ErrSomeOld final : public ErrorNode, public i18n::Coder {
 public:
  explicit ErrSomeOld(int64_t n) : N(n) {}
  static Error Make(int64_t n);

  i18n::Text CodeText() const override;
  std::string Message() const override;

  const int64_t N;
};

// True for success and for a send that only held some group members.
bool SentOrHeld(const Status& s);

// err.fwdPartial {done, of, err}: a forward reached Done of Of chats; Err is
// the first failure, and checks for it see through this error.
class ErrFwdPartial final : public ErrorNode, public i18n::Coder {
 public:
  ErrFwdPartial(int64_t done, int64_t of, Error first) : Done(done), Of(of), Err(std::move(first)) {}
  static Error Make(int64_t done, int64_t of, Error first);

  i18n::Text CodeText() const override;
  std::string Message() const override;
  std::span<const Error> Wrapped() const override { return {&Err, 1}; }

  const int64_t Done;
  const int64_t Of;
  const Error Err;
};

}  // namespace zelvo::engine

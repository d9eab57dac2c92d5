// Two accounts that meet through an invite: the inviter makes it, the
// acceptor accepts it, and each step of the handshake can be run and
// inspected on its own. Opening uses the real handshake steps.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "core/account/accept.h"
#include "core/account/account.h"
#include "core/session/envelope.h"
#include "core/account/hello.h"
#include "core/ids.h"
#include "core/account/inner.h"
#include "core/account/open.h"
#include "core/account/seal.h"
#include "core/invite_fixtures.h"

namespace zelvo::core::testing {

inline constexpr int64_t kNoonMs = kNoon * 1000;

// The steps the engine installs for opening.
inline OpenSteps HandshakeSteps() {
  OpenSteps s;
  s.openIntro = openIntro;
  s.takeHelloSig = takeHelloSig;
  s.takeSigKey = takeSigKey;
  return s;
}

inline Body TextBody(std::string text, int64_t at) {
  Body b;
  b.T = "text";
  b.ID = NewID();
  b.At = at;
  b.Text = std::move(text);
  return b;
}

inline Body HelloBody(const Account& a, int64_t at) {
  Body b;
  b.T = "hello";
  b.ID = NewID();
  b.At = at;
  b.Name = a.Name;
  if (a.DefaultTimer != 0) b.Timer = a.DefaultTimer;
  return b;
}

struct Meeting {
  Account inviter = NewAccount();
  Account acceptor = NewAccount();
  Invite invite;
  std::shared_ptr<Contact> at_acceptor;  // the inviter, as the acceptor's contact
  std::shared_ptr<Contact> at_inviter;   // the acceptor, as the inviter's contact
  Bytes first;                           // the acceptor's first envelope

  Meeting() {
    inviter.Name = "Anna";
    acceptor.Name = "Boris";
  }

  // The inviter makes a long invite at noon.
  void MakeInvite(bool in_person = false) { invite = inviter.Invite("", in_person, UnixSeconds(kNoon)).value(); }

  // The acceptor accepts the invite (MakeInvite first) at noon.
  void AcceptIt(bool scanned = false) {
    Result<Accepted> acc = Accept(acceptor, invite, scanned, UnixMillis(kNoonMs));
    ASSERT_TRUE(acc) << acc.error().Message();
    at_acceptor = acc->contact;
    first = std::move(acc->envelope);
  }

  // The inviter opens the first envelope.
  void OpenFirst() {
    Opened o = Open(inviter, HandshakeSteps(), first, UnixMillis(kNoonMs + 1));
    ASSERT_TRUE(o.ok()) << o.error->Message();
    ASSERT_EQ(o.body.T, "hello");
    at_inviter = o.contact;
  }

  // The inviter answers with its signed hello, which the acceptor opens.
  void AnswerHello() {
    Result<Bytes> env = Seal(inviter, *at_inviter, HelloBody(inviter, kNoonMs + 2));
    ASSERT_TRUE(env) << env.error().Message();
    Opened o = Open(acceptor, HandshakeSteps(), *env, UnixMillis(kNoonMs + 3));
    ASSERT_TRUE(o.ok()) << o.error->Message();
  }

  void All(bool in_person = false, bool scanned = false) {
    MakeInvite(in_person);
    AcceptIt(scanned);
    OpenFirst();
    AnswerHello();
  }
};

// The envelope `env` for `to` again, with its inner record changed by `edit`.
template <class Edit>
Bytes Reseal(const Account& to, ByteView env, Edit edit) {
  Bytes payload = OpenEnvelope(*to.Me, env).value();
  Inner n = json::Decode<Inner>(AsString(payload)).value();
  edit(n);
  return SealEnvelope(AsBytes(json::Encode(n)), to.Me->Bundle().DH, to.Notify, HintKind::kMessage, {}, UnixSeconds(1),
                      false)
      .value();
}

}  // namespace zelvo::core::testing

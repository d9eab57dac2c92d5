// Three accounts for the group tests, Alice knowing Bob and Carol (and, by
// default, Bob knowing Carol), and the way bodies travel between them:
// sealed by the sender and opened with the steps the engine installs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/account/accept.h"
#include "core/account/account.h"
#include "core/groups/groupacc.h"
#include "core/groups/groupintro.h"
#include "core/account/hello.h"
#include "core/account/open.h"
#include "core/account/seal.h"
#include "core/seal_fixture.h"

namespace zelvo::core::testing {

inline OpenSteps Steps() {
  OpenSteps s;
  s.openGroup = openGroup;
  s.openIntro = openIntro;
  s.takeHelloSig = takeHelloSig;
  s.takeSigKey = takeSigKey;
  return s;
}

struct Three {
  Account alice = NewAccount();
  Account bob = NewAccount();
  Account carol = NewAccount();
  std::shared_ptr<Contact> bob_at_alice, alice_at_bob, carol_at_alice, alice_at_carol, carol_at_bob, bob_at_carol;
  explicit Three(bool bob_knows_carol = true) {
    alice.Name = "Alice";
    bob.Name = "Bob";
    carol.Name = "Carol";
    std::tie(bob_at_alice, alice_at_bob) = Connect(alice, bob, "b0b0b0b0b0b0b0b0", "a1a1a1a1a1a1a1a1");
    std::tie(carol_at_alice, alice_at_carol) = Connect(alice, carol, "c0c0c0c0c0c0c0c0", "a2a2a2a2a2a2a2a2");
    if (bob_knows_carol) {
      std::tie(carol_at_bob, bob_at_carol) = Connect(bob, carol, "c1c1c1c1c1c1c1c1", "b1b1b1b1b1b1b1b1");
    }
  }
  // A new group of Alice's with Bob and Carol, stored at Alice only.
  GroupState* AliceGroup(std::string_view name) {
    std::vector<std::shared_ptr<Contact>> members{bob_at_alice, carol_at_alice};
    return CreateGroup(alice, name, members, UnixMillis(kNow)).value();
  }
};

// Seals `b` from `from` to `to` and opens it on `at`.
inline Opened Pass(Account& from, Contact& to, Account& at, const Body& b, int64_t now = kNow) {
  auto env = Seal(from, to, b);
  EXPECT_TRUE(env.has_value()) << env.error().Message();
  if (!env) return {};
  return Open(at, Steps(), *env, UnixMillis(now));
}

template <class T>
Status St(const Result<T>& r) {
  if (r) return {};
  return Fail(r.error());
}

inline Body IntroBody(const std::string& g, std::vector<GroupIntro> intros) {
  Body b = NewBody("gintro", UnixMillis(kNow));
  b.G = g;
  b.Intros = std::move(intros);
  return b;
}

// Alice's group with Bob and Carol, who have no session with each other,
// published to both. `inviter` is whichever of the two makes the invite
// (same second, smaller DH key), `target` the other.
struct Introduced {
  Three t{false};
  std::string id;
  Account* inviter = nullptr;
  Account* target = nullptr;
  Contact* inviter_at_alice = nullptr;
  Contact* target_at_alice = nullptr;
  Contact* alice_at_inviter = nullptr;
  Contact* alice_at_target = nullptr;
  // Set by Introduce.
  std::shared_ptr<Contact> inv_at_tgt, tgt_at_inv;

  Introduced() {
    t.bob_at_alice->Name = "Bob";
    t.carol_at_alice->Name = "Carol";
    GroupState* g = t.AliceGroup("Club");
    id = g->ID;
    for (auto [to, at] : {std::pair{t.bob_at_alice.get(), &t.bob}, std::pair{t.carol_at_alice.get(), &t.carol}}) {
      Opened o = Pass(t.alice, *to, *at, GroupBody(*g, UnixMillis(kNow)));
      EXPECT_TRUE(o.ok()) << o.error->Message();
    }
    bool bob_first = std::ranges::lexicographical_compare(myDH(t.bob), myDH(t.carol));
    inviter = bob_first ? &t.bob : &t.carol;
    target = bob_first ? &t.carol : &t.bob;
    inviter_at_alice = bob_first ? t.bob_at_alice.get() : t.carol_at_alice.get();
    target_at_alice = bob_first ? t.carol_at_alice.get() : t.bob_at_alice.get();
    alice_at_inviter = bob_first ? t.alice_at_bob.get() : t.alice_at_carol.get();
    alice_at_target = bob_first ? t.alice_at_carol.get() : t.alice_at_bob.get();
  }
  GroupState* at(Account& a) const { return Group(a, id); }

  // The introduction as the engine runs it: the inviter's "gintro" to
  // Alice, her routing, the target's acceptance, the inviter's opening of
  // the first envelope and its hello back.
  void Introduce() {
    EXPECT_TRUE(GroupInvites(*target, at(*target), "", UnixMillis(kNow)).empty());  // the other one invites
    std::vector<GroupIntro> intros = GroupInvites(*inviter, at(*inviter), "", UnixMillis(kNow));
    ASSERT_EQ(intros.size(), 1u);  // Alice is a contact already
    EXPECT_EQ(intros[0].To, myDH(*target));

    Opened o = Pass(*inviter, *alice_at_inviter, t.alice, IntroBody(id, intros));
    ASSERT_TRUE(o.ok()) << o.error->Message();
    auto routes = RouteIntros(t.alice, at(t.alice), *o.contact, o.body.Intros.get());
    ASSERT_TRUE(routes.has_value()) << routes.error().Message();
    ASSERT_EQ(routes->size(), 1u);
    ASSERT_EQ((*routes)[0].To.get(), target_at_alice);

    o = Pass(t.alice, *target_at_alice, *target, IntroBody(id, std::vector<GroupIntro>{(*routes)[0].Intro}), kNow + 1);
    ASSERT_TRUE(o.ok()) << o.error->Message();
    ASSERT_EQ(o.body.Intros.size(), 1u);
    const GroupIntro& got = o.body.Intros.get()[0];
    auto accepted =
        AcceptGroupIntro(*target, at(*target), *o.contact, got.To, got.Invite, RelayHosts{}, UnixMillis(kNow + 2));
    ASSERT_TRUE(accepted.has_value()) << accepted.error().Message();
    inv_at_tgt = accepted->contact;

    o = Open(*inviter, Steps(), accepted->envelope, UnixMillis(kNow + 3));
    ASSERT_TRUE(o.ok()) << o.error->Message();
    tgt_at_inv = o.contact;
    Body hello = NewBody("hello", UnixMillis(kNow + 4));
    hello.Name = inviter->Name;
    o = Pass(*inviter, *tgt_at_inv, *target, hello, kNow + 5);
    ASSERT_TRUE(o.ok()) << o.error->Message();
  }
};

}  // namespace zelvo::core::testing

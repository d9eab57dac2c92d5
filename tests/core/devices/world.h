// Two accounts, each with a phone (the main device) and a linked desktop,
// in memory: the phones know each other through an invite, share their
// device lists, and tell their desktops about the other account; every
// device then seals for any other with SealTo and opens with the steps the
// engine installs. Delivery is the test's: envelopes are plain bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/json.h"
#include "core/account/inner.h"
#include "core/account/open.h"
#include "core/account/sync.h"
#include "core/devices/devices_fixture.h"
#include "core/devices/owndevices.h"
#include "core/devices/sealto.h"
#include "core/devices/steps.h"
#include "core/devices/synccontact.h"
#include "core/group_fixture.h"
#include "core/ids.h"
#include "core/seal_fixture.h"
#include "core/session/envelope.h"

namespace zelvo::core::testing {

// The steps the engine installs for opening.
inline OpenSteps EngineSteps() {
  OpenSteps s = Steps();
  InstallDeviceSteps(s);
  return s;
}

inline Body Text(std::string text, UnixMillis at) {
  Body b = NewBody("text", at.count());
  b.Text = std::move(text);
  return b;
}

// An own-device record that only the engine applies.
inline Body ReadMark(UnixMillis at) {
  Body b = NewBody("sync", at.count());
  Sync s;
  s.Op = "read";
  s.Ref = NewID();
  b.Sync = s;
  return b;
}

// The inner record of `env`, as its recipient `to` reads it.
inline Inner InnerOf(const Account& to, ByteView env) {
  Bytes payload = OpenEnvelope(*to.Me, env).value();
  return json::Decode<Inner>(AsString(payload)).value();
}

struct World {
  Pair p = NewPair();
  Account& ap = p.alice;  // Alice's phone
  Account& bp = p.bob;    // Bob's phone
  Account ad;             // Alice's desktop, device 7
  Account bd;             // Bob's desktop, device 5
  UnixMillis now = kT;
  OpenSteps steps = EngineSteps();

  World() {
    EnsureDevices(ap, now);
    EnsureDevices(bp, now);
    ad = LinkNew(ap, 7, now);
    bd = LinkNew(bp, 5, now);
    Tick();
    ShareList(ap, bp);
    ShareList(bp, ap);
    ShareContact(ap, ad, *p.bob_at_alice);
    ShareContact(bp, bd, *p.alice_at_bob);
  }

  void Tick(int64_t ms = 1) { now = now.Plus(ms); }

  static bool SameAccount(const Account& x, const Account& y) { return IDBundle(x).Sign == IDBundle(y).Sign; }

  // The contact at `at` that stands for `of`'s account: the own contact
  // for a device of the same account.
  static Contact& At(Account& at, const Account& of) {
    if (SameAccount(at, of)) return *at.Own;
    const Bytes sign = IDBundle(of).Sign;
    for (auto& c : at.Contacts) {
      if (c->Peer.Sign == sign) return *c;
    }
    ADD_FAILURE() << "no contact";
    return *at.Own;
  }

  Result<Bytes> Seal(Account& from, const Account& to, const Body& b) {
    return SealTo(from, At(from, to), to.DevID, now, b);
  }
  Bytes MustSeal(Account& from, const Account& to, const Body& b) {
    Result<Bytes> env = Seal(from, to, b);
    EXPECT_TRUE(env) << env.error().Message();
    return env ? *env : Bytes{};
  }
  Opened Deliver(Account& at, ByteView env) { return Open(at, steps, env, now.count()); }
  // Seals a fitting body from `from` to `to` and opens it there.
  Opened Pass(Account& from, Account& to) {
    Body b = SameAccount(from, to) ? ReadMark(now) : Text("hi", now);
    Bytes env = MustSeal(from, to, b);
    Tick();
    return Deliver(to, env);
  }

  // The phone `from` sends its list to the phone `to`.
  void ShareList(Account& from, Account& to) {
    Body b = DevicesBody(from, now).value();
    Opened o = Deliver(to, MustSeal(from, to, b));
    EXPECT_TRUE(o.ok()) << o.error->Message();
    Tick();
  }

  // The phone tells its desktop about contact `c`.
  void ShareContact(Account& phone, Account& desk, const Contact& c) {
    Body b = NewBody("sync", now.count());
    Sync s;
    s.Op = "contact";
    s.Contact = SyncContactOf(phone, c).value();
    b.Sync = s;
    Opened o = Deliver(desk, MustSeal(phone, desk, b));
    EXPECT_TRUE(o.ok()) << o.error->Message();
    Tick();
  }

  Account* Devices(int i) { return i == 0 ? &ap : i == 1 ? &ad : i == 2 ? &bp : &bd; }
};

}  // namespace zelvo::core::testing

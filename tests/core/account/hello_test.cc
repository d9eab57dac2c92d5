// The hello signature that ends the acceptor's wait, the expiry of contacts
// that never get one, and the signing-key announcement, through opening
// where the engine would see them.
#include "core/account/hello.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/json.h"
#include "core/errors.h"
#include "core/session/sig.h"
#include "core/handshake_fixture.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

using testing::HandshakeSteps;
using testing::HelloBody;
using testing::kNoon;
using testing::kNoonMs;
using testing::Meeting;
using testing::Stored;
using testing::TextBody;

// An identity with the same Ed25519 and X25519 keys as `id` but another
// ML-DSA-65 key: the key file's last 32 bytes are the ML-DSA seed.
Identity SameClassicKeys(const Identity& id) {
  // Byte 95 lies in the ML-DSA seed, so flipping its lowest bit changes that key and leaves the
  // bytes of the two classic keys alone. Unmarshal must still accept the edited file, because
  // value() needs a result.
  Secret file = id.Marshal();
  file[95] ^= 1;
  return Identity::Unmarshal(file.view()).value();
}

// A meeting stopped before the inviter's answer: the acceptor's contact is
// pending.
void Pending(Meeting& m, bool scanned = false) {
  // The order matters: the acceptor needs the invite, and the inviter needs the acceptor's first
  // message. The inviter has then opened that message but sealed nothing back, so no hello
  // signature has reached the acceptor yet.
  m.MakeInvite();
  m.AcceptIt(scanned);
  m.OpenFirst();
}

// The body the inviter's answering hello would carry.
Body SignedHello(const Meeting& m) {
  // This builds by hand what Seal would put into a message, so that a test can spoil one field at
  // a time. The signature covers the inviter's own SignTr under the context "hello", and both must
  // match for the acceptor to take it.
  Body b = HelloBody(m.inviter, kNoonMs + 2);
  b.PQKey = m.inviter.Me->Bundle().PQ;
  b.Sig = HybridSign(*m.inviter.Me, "hello", m.at_inviter->SignTr);
  return b;
}

// Each case starts from a good body and spoils one thing, so a refusal can be traced to that
// thing. All cases must end in the same error and leave the contact as it was.
TEST(TakeHelloSig, RefusalsKeepTheContactPending) {
  struct Case {
    const char* name;
    std::function<void(const Meeting&, Body&)> spoil;
  };
  const std::vector<Case> cases = {
      {"no key", [](const Meeting&, Body& b) { b.PQKey.clear(); }},
      {"short key", [](const Meeting&, Body& b) { b.PQKey.pop_back(); }},
      {"key of another account", [](const Meeting&, Body& b) { b.PQKey = NewAccount().Me->Bundle().PQ; }},
      {"same classic keys, another ML-DSA key",
       [](const Meeting& m, Body& b) {
         // The twin signs the right transcript under the right context with its own keys, and its
         // Ed25519 key equals the inviter's. Only the ML-DSA key is foreign, so a check of the
         // signature against the key in the body would not be enough to refuse it.
         Identity twin = SameClassicKeys(*m.inviter.Me);
         b.PQKey = twin.Bundle().PQ;
         b.Sig = HybridSign(twin, "hello", m.at_inviter->SignTr);
       }},
      {"signature over another transcript",
       [](const Meeting& m, Body& b) { b.Sig = HybridSign(*m.inviter.Me, "hello", Bytes(32, 7)); }},
      {"signature under another context",
       [](const Meeting& m, Body& b) { b.Sig = HybridSign(*m.inviter.Me, "intro", m.at_inviter->SignTr); }},
      {"no signature", [](const Meeting&, Body& b) { b.Sig.clear(); }},
  };
  // One contact serves all the cases. That is sound only because a refusal changes nothing, which
  // the loop checks after each of them.
  Meeting m;
  Pending(m);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Body b = SignedHello(m);
    tc.spoil(m, b);
    // Comparing the whole encoded contact also catches a change to a stored field that the test
    // does not name.
    const std::string before = json::Encode(*m.at_acceptor);
    Status s = takeHelloSig(*m.at_acceptor, b);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrDecrypt()));
    EXPECT_EQ(json::Encode(*m.at_acceptor), before);
    EXPECT_TRUE(m.at_acceptor->Pending());
  }
  // After all those refusals the same contact still takes a good signature. This also proves that
  // SignedHello is valid unspoiled, without which the refusals above would show nothing.
  ASSERT_TRUE(takeHelloSig(*m.at_acceptor, SignedHello(m)));
  EXPECT_FALSE(m.at_acceptor->Pending());
  EXPECT_TRUE(m.at_acceptor->WaitPQ.empty());
  EXPECT_EQ(m.at_acceptor->Peer.PQ, m.inviter.Me->Bundle().PQ);
}

// Here the body passes through Seal and Open, so the inviter's contact decides which signature is
// attached: the test steers it through SignTr alone.
TEST(TakeHelloSig, ThroughOpeningOnlyASignedBodyEndsTheWait) {
  Meeting m;
  Pending(m);
  // The true transcript is kept aside because the next line overwrites it, and the last part of
  // the test needs it again.
  Bytes real = m.at_inviter->SignTr;
  m.at_inviter->SignTr = Bytes(32, 9);  // the inviter signs some other transcript
  Result<Bytes> env = Seal(m.inviter, *m.at_inviter, TextBody("hi", kNoonMs + 2));
  ASSERT_TRUE(env);
  // The signature sits inside the encrypted body, so it can be judged only after decryption. The
  // stored account must still come out unchanged, which means that a refused message leaves no
  // trace of its opening in the session either.
  const std::string before = Stored(m.acceptor);
  Opened o = Open(m.acceptor, HandshakeSteps(), *env, UnixMillis(kNoonMs + 3));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrDecrypt()));
  EXPECT_EQ(Stored(m.acceptor), before);

  // A body without any hello signature is refused the same way.
  m.at_inviter->SignTr.clear();
  env = Seal(m.inviter, *m.at_inviter, TextBody("hi", kNoonMs + 4));
  ASSERT_TRUE(env);
  o = Open(m.acceptor, HandshakeSteps(), *env, UnixMillis(kNoonMs + 5));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrDecrypt()));
  EXPECT_EQ(Stored(m.acceptor), before);

  // The signed one is taken, an ordinary text as well as a hello.
  m.at_inviter->SignTr = real;
  env = Seal(m.inviter, *m.at_inviter, TextBody("hi", kNoonMs + 6));
  ASSERT_TRUE(env);
  // Two envelopes sealed earlier in this session were refused, and this later one still opens. A
  // refusal therefore does not block the messages that follow it.
  o = Open(m.acceptor, HandshakeSteps(), *env, UnixMillis(kNoonMs + 7));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.Text, "hi");
  EXPECT_FALSE(m.at_acceptor->Pending());
}

// A scanned invite lifts trust from 0 to 1, a sent one leaves it at 0, and a trust already at 2 is
// not lowered to 1.
TEST(TakeHelloSig, ProofRaisesTheTrustOfAScannedInviteOnly) {
  struct Case {
    bool scanned;
    int64_t trust_before, want;
  };
  for (const Case& tc : {Case{true, 0, 1}, Case{false, 0, 0}, Case{true, 2, 2}}) {
    SCOPED_TRACE(Cat(tc.scanned ? "scanned " : "sent ", std::to_string(tc.trust_before)));
    Meeting m;
    Pending(m, tc.scanned);
    // The value is set after the meeting has run, so that the case and not the handshake decides
    // the starting trust.
    m.at_acceptor->Trust = tc.trust_before;
    ASSERT_TRUE(takeHelloSig(*m.at_acceptor, SignedHello(m)));
    EXPECT_EQ(m.at_acceptor->Trust, tc.want);
    EXPECT_FALSE(m.at_acceptor->QRWait);
  }
}

// The limit is inclusive: a contact that has waited exactly kPendingLifetime seconds stays, and
// one second more removes it.
TEST(ExpirePending, DropsContactsPendingMoreThanFourteenDays) {
  Meeting m;
  Pending(m);
  Account& b = m.acceptor;
  // The copy goes to the front of the list, so the contact to be dropped is at index 1 and the
  // removal has to pick the right entry.
  auto other = std::make_shared<Contact>(*m.at_acceptor);  // an answered contact, added long ago
  other->ID = "00000000000000aa";
  // Clearing WaitTr is enough to make the copy count as answered. Its age of 100 days must then
  // have no effect.
  other->WaitTr.clear();
  other->Added = kNoon - 100 * 86400;
  b.Contacts.insert(b.Contacts.begin(), other);
  const int64_t added = m.at_acceptor->Added;

  EXPECT_TRUE(ExpirePending(b, UnixSeconds(added + kPendingLifetime)).empty());
  ASSERT_EQ(b.Contacts.size(), 2u);

  // This second reference keeps the dropped contact alive, so that the wiping of its waiting data
  // and its session can be checked after the list has let go of it.
  std::shared_ptr<Contact> gone = m.at_acceptor;
  EXPECT_EQ(ExpirePending(b, UnixSeconds(added + kPendingLifetime + 1)), std::vector<std::string>{gone->ID});
  ASSERT_EQ(b.Contacts.size(), 1u);
  EXPECT_EQ(b.Contacts[0], other);
  EXPECT_TRUE(gone->WaitTr.empty());
  EXPECT_TRUE(gone->WaitPQ.empty());
  EXPECT_FALSE(gone->R.has_value());
}

// A damaged account file may hold any "added" time: the waiting time of a
// pending contact added at the bottom of the 64-bit range saturates instead
// of overflowing (so it expires), one added at the top has not begun, even
// at the ends of the clock's range.
TEST(ExpirePending, StoredAddedTimesAtTheEndsOfTheRange) {
  Result<Bytes> file = ReadFile("tests/data/contacts-added-at-int64-ends.json");
  ASSERT_TRUE(file) << file.error().Message();
  for (int64_t now : {kNoon, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(now);
    // Each clock value gets a freshly decoded list, because ExpirePending removes contacts from
    // the list and wipes what it removes.
    Account a;
    Result<std::vector<std::shared_ptr<Contact>>> stored =
        json::Decode<std::vector<std::shared_ptr<Contact>>>(AsString(*file));
    ASSERT_TRUE(stored) << stored.error().Message();
    a.Contacts = std::move(*stored);
    ASSERT_EQ(a.Contacts.size(), 2u);
    ASSERT_EQ(a.Contacts[0]->Added, std::numeric_limits<int64_t>::min());
    ASSERT_TRUE(a.Contacts[0]->Pending() && a.Contacts[1]->Pending());

    // At noon or at the top of the clock, now minus the lowest value exceeds 64 bits, saturates
    // and counts as too long a wait. With now at the lowest value too, the difference is 0 and the
    // contact stays.
    const bool first_expires = now != std::numeric_limits<int64_t>::min();
    EXPECT_EQ(ExpirePending(a, UnixSeconds(now)),
              first_expires ? std::vector<std::string>{"0123456789abcdef"} : std::vector<std::string>{});
    ASSERT_EQ(a.Contacts.size(), first_expires ? 1u : 2u);
    // The contact added at the top of the range is last in the list whether or not the first one
    // was dropped, so back() finds it in both outcomes.
    EXPECT_EQ(a.Contacts.back()->ID, "fedcba9876543210");
  }
}

// Two conditions are switched one after the other: first SigSent, then the post-quantum state of
// the session. A body is due only when both allow it.
TEST(SigKeyBody, DueOnlyOnAPostQuantumSessionWithoutASentKey) {
  Meeting m;
  m.All();
  Contact& c = *m.at_inviter;
  EXPECT_FALSE(SigKeyBody(m.inviter, c, UnixMillis(kNoonMs)));  // the handshake's signatures sent it
  c.SigSent = false;
  std::optional<Body> b = SigKeyBody(m.inviter, c, UnixMillis(kNoonMs));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->T, "sigkey");
  EXPECT_EQ(b->At, kNoonMs);
  EXPECT_EQ(b->PQKey, m.inviter.Me->Bundle().PQ);
  EXPECT_TRUE(b->Validate());
  EXPECT_FALSE(c.SigSent);  // left to the engine
  // SigSent is still false here, so the missing body can only come from the session having lost
  // its post-quantum part.
  c.R->resetPQ();
  EXPECT_FALSE(SigKeyBody(m.inviter, c, UnixMillis(kNoonMs)));
}

// The announcement travels the whole way: SigKeyBody makes it, Seal carries it, and Open stores
// the key in the contact.
TEST(TakeSigKey, ThroughOpeningAContactLearnsTheKey) {
  Meeting m;
  m.All();
  // The acceptor's acknowledgement ends the inviter's hello signatures,
  // which would otherwise take the place of the announcement's.
  Result<Bytes> ack = Seal(m.acceptor, *m.at_acceptor, TextBody("ack", kNoonMs + 10));
  ASSERT_TRUE(ack);
  ASSERT_TRUE(Open(m.inviter, HandshakeSteps(), *ack, UnixMillis(kNoonMs + 11)).ok());
  ASSERT_TRUE(m.at_inviter->SignTr.empty());
  // The finished handshake has marked the key as sent. Without this reset SigKeyBody would return
  // nothing and value() would fail.
  m.at_inviter->SigSent = false;
  Body b = SigKeyBody(m.inviter, *m.at_inviter, UnixMillis(kNoonMs + 20)).value();

  m.at_acceptor->Peer.PQ.clear();  // as if it had never been told
  Result<Bytes> env = Seal(m.inviter, *m.at_inviter, b);
  ASSERT_TRUE(env);
  Opened o = Open(m.acceptor, HandshakeSteps(), *env, UnixMillis(kNoonMs + 21));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.T, "sigkey");
  EXPECT_EQ(m.at_acceptor->Peer.PQ, m.inviter.Me->Bundle().PQ);
  EXPECT_TRUE(m.at_acceptor->CodeV2);
}

// A key already known may be repeated but not replaced, and a new one needs a valid signature over
// the sender's keys.
TEST(TakeSigKey, AcceptsTheKnownOrAProvenKeyOnly) {
  struct Case {
    const char* name;
    std::function<void(Meeting&, Body&)> setup;  // on the acceptor's contact and the body
    bool ok;
  };
  const std::vector<Case> cases = {
      {"same key as known", [](Meeting&, Body&) {}, true},
      {"learns a new key", [](Meeting& m, Body&) { m.at_acceptor->Peer.PQ.clear(); }, true},
      {"another key than known, properly signed",
       [](Meeting& m, Body& b) {
         // The twin's announcement is valid in itself, so only the key already stored in the
         // contact speaks against it.
         Identity twin = SameClassicKeys(*m.inviter.Me);
         Bundle t = twin.Bundle();
         b.PQKey = t.PQ;
         b.Sig = HybridSign(twin, "sigkey", sigKeyMsg(t.Sign, t.DH, t.PQ));
       },
       false},
      {"short key", [](Meeting&, Body& b) { b.PQKey.pop_back(); }, false},
      {"signature under another context",
       [](Meeting& m, Body& b) {
         Bundle me = m.inviter.Me->Bundle();
         b.Sig = HybridSign(*m.inviter.Me, "hello", sigKeyMsg(me.Sign, me.DH, me.PQ));
       },
       false},
      {"signature over other keys",
       [](Meeting& m, Body& b) {
         // With the known key cleared, the body cannot fail for differing from it, and the
         // signature over a wrong X25519 key is left as the only reason to refuse.
         m.at_acceptor->Peer.PQ.clear();
         Bundle me = m.inviter.Me->Bundle();
         b.Sig = HybridSign(*m.inviter.Me, "sigkey", sigKeyMsg(me.Sign, Bytes(32, 3), me.PQ));
       },
       false},
      {"another contact with the same Ed25519 key knows another ML-DSA key",
       [](Meeting& m, Body&) {
         // The announcement itself is good here. The conflict comes from a second contact, and its
         // X25519 key is replaced so that the two share only the Ed25519 key.
         m.at_acceptor->Peer.PQ.clear();
         auto twin = std::make_shared<Contact>();
         twin->ID = "00000000000000bb";
         twin->Peer = SameClassicKeys(*m.inviter.Me).Bundle();
         twin->Peer.DH = NewAccount().Me->Bundle().DH;
         m.acceptor.Contacts.push_back(twin);
       },
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case needs its own finished meeting, because the setups change the contact and the
    // accepted cases may store a key.
    Meeting m;
    m.All();
    m.at_inviter->SigSent = false;
    Body b = SigKeyBody(m.inviter, *m.at_inviter, UnixMillis(kNoonMs)).value();
    tc.setup(m, b);
    // The snapshot follows the setup, so that the setup's own edits do not count as changes made
    // by takeSigKey.
    const std::string before = json::Encode(*m.at_acceptor);
    // This must be read before the call, which may fill in the key. CodeV2 is expected to turn
    // true only when the key was newly learned.
    const bool had_key = !m.at_acceptor->Peer.PQ.empty();
    Status s = takeSigKey(m.acceptor, *m.at_acceptor, b);
    if (tc.ok) {
      ASSERT_TRUE(s) << s.error().Message();
      EXPECT_EQ(m.at_acceptor->Peer.PQ, m.inviter.Me->Bundle().PQ);
      EXPECT_EQ(m.at_acceptor->CodeV2, !had_key);
      if (had_key) {
        EXPECT_EQ(json::Encode(*m.at_acceptor), before);
      }
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().Is(ErrSigKey()));
      EXPECT_EQ(json::Encode(*m.at_acceptor), before);
    }
  }
}

}  // namespace
}  // namespace zelvo::core

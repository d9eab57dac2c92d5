// Contact resets, the backup copy and the restore: a restored account
// reaches every contact again on its new mailbox; resets outside the time
// window, replayed or reordered resets and forged ones are refused, each
// leaving the receiving account byte for byte as it was.
#include "core/account/reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account_fixtures.h"
#include "base/encoding.h"
#include "base/json.h"
#include "core/devices/devroute.h"
#include "core/session/envelope.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/account/open.h"
#include "core/account/pqupgrade.h"
#include "core/account/seal.h"
#include "core/session/sig.h"
#include "crypto/hash.h"
#include "core/seal_fixture.h"

namespace zelvo::core {
namespace {

using testing::Connect;
using testing::NewPair;
using testing::Pair;
using testing::Stored;

using testing::kNow;
// Both windows are in milliseconds, like kNow: 7 * 24 * 3,600 * 1,000 = 604,800,000 and 10 * 60 *
// 1,000 = 600,000.
constexpr int64_t kWeek = 604'800'000;
constexpr int64_t kTenMinutes = 600'000;

// Sets the one step that accepts resets. Tests open ordinary messages with a default OpenSteps
// instead, which shows that the sessions made by a reset need no special step afterwards.
OpenSteps Steps() {
  OpenSteps s;
  s.openReset = openReset;
  return s;
}

// Each text gets an ID of its own from NewID, so two messages with the same words are still
// different messages. The time is fixed at kNow to keep the tests independent of the clock.
Body Text(std::string text) {
  Body b;
  b.T = "text";
  b.ID = NewID();
  b.At = kNow;
  b.Text = std::move(text);
  return b;
}

// The inner record of an envelope sealed for `to`.
Inner InnerOf(Account& to, ByteView env) {
  // Takes off the outer envelope with the recipient's keys and parses the record. CT inside stays
  // encrypted, so the tests can read and edit the Reset fields without touching the session.
  auto payload = OpenEnvelope(*to.Me, env);
  EXPECT_TRUE(payload);
  auto n = json::Decode<Inner>(AsString(*payload));
  EXPECT_TRUE(n);
  return *n;
}

// The counterpart of InnerOf: puts an edited record into a new envelope to the same recipient and
// notify value. Since the outer layer opens normally, a refusal has to come from the checks on the
// record inside.
Bytes Reseal(Account& to, const Inner& n) {
  auto env = SealEnvelope(AsBytes(json::Encode(n)), to.Me->Bundle().DH, to.Notify, HintKind::kMessage, {},
                          UnixSeconds(1), false);
  EXPECT_TRUE(env);
  return *env;
}

// Signs the transcript again after an edit. Without this, an edit to a field the transcript covers
// would already fail at the signature, and the test would not reach the rule it is about.
void Resign(const Account& from, Reset& r) { r.Sig = HybridSign(*from.Me, "reset", resetTranscript(r)); }

// Copies the secret into plain Bytes so that the test macros can compare and print it.
Bytes B(const Secret& s) { return ToBytes(s.view()); }

// Besides returning the envelope, ResetContact changes `to`, which then holds the new session, so
// two calls on one contact leave it with the state of the second. On failure this reports the
// error and returns empty bytes.
Bytes MustReset(Account& from, Contact& to, int64_t at) {
  auto env = ResetContact(from, to, UnixMillis(at));
  EXPECT_TRUE(env) << env.error().Message();
  return env ? *env : Bytes{};
}

TEST(ResetTranscript, FixedLayoutCoversEveryField) {
  // Each byte field has its own fill value, so two swapped fields change the hash. The time has
  // eight different bytes for the same reason: the layout below expects them with the most
  // significant first.
  Reset r{Bytes(32, 1), Bytes(32, 2), Bytes(1952, 3), Bytes(32, 4), Bytes(32, 5), Bytes(32, 6), Bytes(32, 7),
          0x0102030405060708, true, Bytes(kHybridSigSize, 9)};
  auto pq = crypto::Sha256(r.PQ);
  // PQ goes in as its 32-byte hash, so every part has a fixed width and no lengths are needed to
  // tell where one field ends and the next begins. Sender and receiver must build the same bytes,
  // so changing the order, the label or a width makes signatures from the other form fail.
  Bytes layout = Concat(AsBytes("zelvo-reset-v1"), r.Sign, r.DH, pq, r.EK, r.Box, r.Notify, r.To,
                        Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1});
  // The label takes 14 bytes, the seven 32-byte parts take 224, the time 8 and the wait flag 1: 14
  // + 224 + 8 + 1 = 247.
  ASSERT_EQ(layout.size(), 247u);
  auto want = crypto::Sha256(layout);
  EXPECT_EQ(resetTranscript(r), want);

  // One edit for each signed field. The pq edit touches the last byte, index 1951, to show that
  // the key is hashed to its end.
  std::vector<std::pair<const char*, void (*)(Reset&)>> edits = {
      {"sign", [](Reset& x) { x.Sign[0] ^= 1; }},   {"dh", [](Reset& x) { x.DH[0] ^= 1; }},
      {"pq", [](Reset& x) { x.PQ[1951] ^= 1; }},    {"ek", [](Reset& x) { x.EK[0] ^= 1; }},
      {"box", [](Reset& x) { x.Box[0] ^= 1; }},     {"notify", [](Reset& x) { x.Notify[0] ^= 1; }},
      {"to", [](Reset& x) { x.To[0] ^= 1; }},       {"at", [](Reset& x) { x.At += 1; }},
      {"wait", [](Reset& x) { x.Wait = false; }},
  };
  for (auto [name, edit] : edits) {
    // Works on a copy so that each edit is measured against the untouched reset.
    Reset changed = r;
    edit(changed);
    EXPECT_NE(resetTranscript(changed), want) << name;
  }
  // The signature is computed over this hash, so it cannot be part of it. A receiver can therefore
  // compute the transcript before it has checked Sig.
  Reset sig_only = r;
  sig_only.Sig[0] ^= 1;
  EXPECT_EQ(resetTranscript(sig_only), want) << "the signature is not part of what it signs";
}

// The whole restore in memory: backup, restore, a reset to every contact,
// then messages both ways over the new sessions and the new mailbox.
TEST(Restore, ResetsReachEveryContactAndMessagesFlowAgain) {
  Pair p = NewPair();
  Account carol = NewAccount();
  auto [carol_at_alice, alice_at_carol] = Connect(p.alice, carol, "c0c0c0c0c0c0c0c0", "a2a2a2a2a2a2a2a2");
  p.alice.Name = "Alice";
  // The mailbox values are copied before the backup because the test later compares them with what
  // Restored puts in their place.
  const Bytes old_box = p.alice.MyBox();
  const Bytes old_notify = p.alice.Notify;
  const Secret box_secret = p.alice.BoxSecret;

  // The copy goes through the marshalled bytes and back, so the rest of the test uses just what a
  // stored backup holds and shares no pointers with Alice's live account.
  auto backup = BackupCopy(p.alice);
  ASSERT_TRUE(backup) << backup.error().Message();
  auto file = MarshalAccount(*backup);
  ASSERT_TRUE(file);
  auto restored_or = UnmarshalAccount(file->view());
  ASSERT_TRUE(restored_or);
  Account restored = std::move(*restored_or);

  // Restored gives the account a new mailbox and notify value and returns the secrets of the
  // mailboxes it gave up. Alice had retired none before, so the one entry is her current secret.
  // It has to run before the resets, since they tell the contacts the new address.
  auto done = Restored(restored);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->size(), 1u);
  EXPECT_EQ(B((*done)[0]), B(box_secret));
  EXPECT_NE(restored.MyBox(), old_box);
  EXPECT_NE(restored.Notify, old_notify);

  struct Peer {
    Account* account;
    std::shared_ptr<Contact> alice;  // Alice as the peer's contact
  };
  // The order matters: entry i is paired with restored.Contacts[i], and Alice met Bob before
  // Carol. Swapping the two would send each peer the other's reset.
  const std::vector<Peer> peers = {{&p.bob, p.alice_at_bob}, {&carol, alice_at_carol}};
  ASSERT_EQ(restored.Contacts.size(), peers.size());
  for (size_t i = 0; i < peers.size(); ++i) {
    Contact& at_restored = *restored.Contacts[i];
    const Peer& peer = peers[i];
    auto env = ResetContact(restored, at_restored, UnixMillis(kNow));
    ASSERT_TRUE(env) << env.error().Message();

    Opened o = Open(*peer.account, Steps(), *env, UnixMillis(kNow + 5));
    ASSERT_TRUE(o.ok()) << o.error->Message();
    // The same Contact object is returned, so the reset renews the existing contact instead of
    // adding a second one.
    EXPECT_EQ(o.contact, peer.alice);
    EXPECT_EQ(o.body.T, "reset");
    EXPECT_EQ(o.body.Name, "Alice");
    // Checks the address that sending will really use: after the reset, Route for device 0 must
    // lead to the new mailbox, or Bob's replies would still go to the old one.
    auto route = Route(*peer.alice, DevID{0});
    ASSERT_TRUE(route);
    EXPECT_EQ(route->box, restored.MyBox());
    EXPECT_EQ(route->notify, restored.Notify);
    // ResetAt takes the time written in the reset, kNow, not the time it was opened, kNow + 5.
    // Later resets are compared with this value.
    EXPECT_EQ(peer.alice->ResetAt, kNow);

    // Both directions, twice, so each side also ratchets on the other's key.
    for (int round = 0; round < 2; ++round) {
      // The peer writes first, over the session it has just taken from the reset. This shows that
      // it can send at once, without waiting for a message from the restored side.
      auto to_alice = Seal(*peer.account, *peer.alice, Text("hi again"));
      ASSERT_TRUE(to_alice) << to_alice.error().Message();
      Opened got = Open(restored, OpenSteps{}, *to_alice, UnixMillis(kNow + 10));
      ASSERT_TRUE(got.ok()) << got.error->Message();
      EXPECT_EQ(got.body.Text, "hi again");
      EXPECT_EQ(got.contact.get(), &at_restored);

      auto from_alice = Seal(restored, at_restored, Text("welcome back"));
      ASSERT_TRUE(from_alice) << from_alice.error().Message();
      Opened back = Open(*peer.account, OpenSteps{}, *from_alice, UnixMillis(kNow + 20));
      ASSERT_TRUE(back.ok()) << back.error->Message();
      EXPECT_EQ(back.body.Text, "welcome back");
    }
  }
  // The identity key was the responder's first ratchet key only until the
  // first message: it never reaches a stored session.
  const std::string scalar = Base64(p.bob.Me->DHKey().Scalar().view());
  EXPECT_EQ(Stored(p.bob).find(scalar), std::string::npos);
}

// Both ends of each limit are tested one millisecond apart, and the limits themselves are still
// accepted. The last two cases show a separate rule: a reset may be at most ten minutes older than
// PeerAt, even though it is far younger than seven days.
TEST(OpenReset, TimeWindow) {
  struct Case {
    const char* name;
    int64_t at;       // the reset's time, opened at kNow
    int64_t peer_at;  // the contact's PeerAt before
    bool ok;
  };
  const std::vector<Case> cases = {
      {"exactly 7 days old", kNow - kWeek, 0, true},
      {"1 ms older than 7 days", kNow - kWeek - 1, 0, false},
      {"exactly 10 minutes ahead", kNow + kTenMinutes, 0, true},
      {"1 ms more than 10 minutes ahead", kNow + kTenMinutes + 1, 0, false},
      {"10 minutes before the last body heard", kNow - kTenMinutes, kNow, true},
      {"1 ms more before the last body heard", kNow - kTenMinutes - 1, kNow, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Pair p = NewPair();
    p.alice_at_bob->PeerAt = tc.peer_at;
    Bytes env = MustReset(p.alice, *p.bob_at_alice, tc.at);
    // The snapshot follows the edit of PeerAt, so the comparison after a refusal sees only what
    // Open itself changed.
    const std::string before = Stored(p.bob);
    Opened o = Open(p.bob, Steps(), env, UnixMillis(kNow));
    if (tc.ok) {
      ASSERT_TRUE(o.ok()) << o.error->Message();
      EXPECT_EQ(p.alice_at_bob->ResetAt, tc.at);
    } else {
      ASSERT_FALSE(o.ok());
      EXPECT_TRUE(o.error->Is(ErrResetStale())) << o.error->Message();
      // A refusal names no contact, so a caller must check ok() before it uses the contact.
      EXPECT_EQ(o.contact, nullptr);
      EXPECT_EQ(Stored(p.bob), before);
    }
  }
}

TEST(OpenReset, ReplayedAndReorderedResets) {
  Pair p = NewPair();
  // The four are made before any is opened, so Bob gets them in an order that differs from their
  // times. What he refuses must depend on his own record of the last accepted reset.
  Bytes first = MustReset(p.alice, *p.bob_at_alice, kNow);
  Bytes same_time = MustReset(p.alice, *p.bob_at_alice, kNow);
  Bytes earlier = MustReset(p.alice, *p.bob_at_alice, kNow - 1);
  Bytes later = MustReset(p.alice, *p.bob_at_alice, kNow + 1);
  // Accepting this one sets ResetAt to kNow and records its ephemeral key. From then on a reset
  // needs a strictly later time, so kNow and kNow - 1 both fail.
  ASSERT_TRUE(Open(p.bob, Steps(), first, UnixMillis(kNow)).ok());

  // A newer reset signed over an ephemeral key that was accepted before.
  Inner reused = InnerOf(p.bob, later);
  // The time, kNow + 1, is new and the signature is made again, so the remembered key is what
  // gives it away. The ciphertext belongs to another key, so the expected ErrResetStale instead of
  // ErrDecrypt also shows that the key is looked up before anything is decrypted.
  reused.Reset->EK = InnerOf(p.bob, first).Reset->EK;
  Resign(p.alice, *reused.Reset);

  const std::string before = Stored(p.bob);
  const std::vector<std::pair<const char*, Bytes>> refused = {{"the same envelope again", first},
                                                              {"another with the same time", same_time},
                                                              {"an earlier one", earlier},
                                                              {"a reused ephemeral key", Reseal(p.bob, reused)}};
  for (const auto& [name, env] : refused) {
    Opened o = Open(p.bob, Steps(), env, UnixMillis(kNow + 2));
    ASSERT_FALSE(o.ok()) << name;
    EXPECT_TRUE(o.error->Is(ErrResetStale())) << name << ": " << o.error->Message();
    EXPECT_EQ(Stored(p.bob), before) << name;
  }
  // The reset with the reused key carried this same time, kNow + 1. Had its refusal stored the
  // time, this good reset would now be refused too, so ResetAt may be written only after all
  // checks have passed.
  EXPECT_TRUE(Open(p.bob, Steps(), later, UnixMillis(kNow + 2)).ok());
}

TEST(OpenReset, RemembersTheLast16EphemeralKeys) {
  Pair p = NewPair();
  std::vector<std::string> eks;
  for (int i = 0; i < 17; ++i) {
    // The times rise by 1 ms because a reset with a time equal to the last one is refused.
    Bytes env = MustReset(p.alice, *p.bob_at_alice, kNow + i);
    eks.push_back(Hex(crypto::Sha256(InnerOf(p.bob, env).Reset->EK)));
    Opened o = Open(p.bob, Steps(), env, UnixMillis(kNow + i));
    ASSERT_TRUE(o.ok()) << i << ": " << o.error->Message();
  }
  // Hex hashes are kept, not the keys, with the oldest first. After 17 resets the entry for i = 0
  // is gone and those for 1 to 16 remain. A dropped key does not open the way for its old reset,
  // whose time now lies before ResetAt.
  EXPECT_EQ(p.alice_at_bob->ResetEK, std::vector<std::string>(eks.begin() + 1, eks.end()));
  EXPECT_EQ(p.alice_at_bob->ResetAt, kNow + 16);
}

// Forged and broken resets. Each edits the inner record of a good reset
// from Alice to Bob (or Bob's record of Alice) and is refused with the
// error named, leaving Bob's account as it was.
TEST(OpenReset, ForgedAndBrokenResets) {
  struct Case {
    const char* name;
    void (*prepare)(Pair&);
    void (*edit)(Pair&, Inner&);
    // Held by reference, so the errors used here must outlive the table.
    const Error& want;
  };
  // The first case fixes the order of the checks: Bob has no contacts left, yet the short
  // signature gives ErrDecrypt and not ErrUnknownSender, so the form of the reset is checked
  // before the sender is looked up. In the two cases with ErrUnknownSender the reset is untouched
  // and Bob's contacts are changed.
  const std::vector<Case> cases = {
      {"3,372-byte signature, even from nobody known", [](Pair& p) { p.bob.Contacts.clear(); },
       [](Pair&, Inner& n) { n.Reset->Sig.pop_back(); }, ErrDecrypt()},
      {"ephemeral key missing", nullptr, [](Pair&, Inner& n) { n.Reset->EK.clear(); }, ErrDecrypt()},
      {"DH other than the sender", nullptr, [](Pair&, Inner& n) { n.From[0] ^= 1; }, ErrDecrypt()},
      {"for another recipient",
       nullptr,
       [](Pair& p, Inner& n) {
         n.Reset->To = NewAccount().Me->Bundle().DH;
         // Signed again by Alice, so the signature is good and the reset fails because To is not
         // Bob's key. This keeps a reset made for one contact from being passed on to another.
         Resign(p.alice, *n.Reset);
       },
       ErrDecrypt()},
      {"signing key differs from the contact's", [](Pair& p) { p.alice_at_bob->Peer.Sign[0] ^= 1; }, nullptr,
       ErrUnknownSender()},
      {"no contact with that identity key", [](Pair& p) { p.bob.Contacts.clear(); }, nullptr, ErrUnknownSender()},
      {"post-quantum key other than the known one", nullptr,
       [](Pair&, Inner& n) { n.Reset->PQ = NewAccount().Me->Bundle().PQ; }, ErrDecrypt()},
      {"signature with one bit flipped", nullptr, [](Pair&, Inner& n) { n.Reset->Sig[100] ^= 1; }, ErrDecrypt()},
      {"signature for another time",
       nullptr,
       [](Pair& p, Inner& n) {
         // Takes a genuine signature by Alice for a reset 1 ms earlier and puts it on this one. It
         // fails because the time is part of the transcript.
         Reset other = *n.Reset;
         other.At -= 1;
         Resign(p.alice, other);
         n.Reset->Sig = other.Sig;
       },
       ErrDecrypt()},
      {"ciphertext with one bit flipped", nullptr, [](Pair&, Inner& n) { n.CT[0] ^= 1; }, ErrDecrypt()},
      {"a body other than reset",
       nullptr,
       [](Pair& p, Inner& n) {
         // The next message of the reset's own session: it decrypts, but is
         // a text.
         auto enc = p.bob_at_alice->R->Encrypt(AsBytes(json::Encode(Text("not a reset"))));
         ASSERT_TRUE(enc);
         // Header and ciphertext must be replaced together, since the header belongs to that one
         // message. The signed Reset fields stay as they were, so the signature still holds and
         // the refusal comes from the type of the decrypted body.
         n.Hdr = enc->header;
         n.CT = enc->ciphertext;
       },
       ErrDecrypt()},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Pair p = NewPair();
    Bytes env = MustReset(p.alice, *p.bob_at_alice, kNow);
    // A null edit sends the envelope as it was made. Edits come before prepare so that InnerOf and
    // Resign work with accounts that are still intact.
    if (tc.edit) {
      Inner n = InnerOf(p.bob, env);
      tc.edit(p, n);
      env = Reseal(p.bob, n);
    }
    if (tc.prepare) tc.prepare(p);
    // Taken after prepare, so its changes to Bob's account do not count as a trace left by the
    // refused reset.
    const std::string before = Stored(p.bob);
    Opened o = Open(p.bob, Steps(), env, UnixMillis(kNow));
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(o.error->Is(tc.want)) << o.error->Message();
    EXPECT_EQ(o.contact, nullptr);
    EXPECT_EQ(Stored(p.bob), before);
  }
}

TEST(OpenReset, FromAStrangerIsAnUnknownSender) {
  Pair p = NewPair();
  Account stranger = NewAccount();
  // A copy, because ResetContact writes the new session into the contact it is given, and Alice's
  // record of Bob should stay out of this.
  Contact bob = *p.bob_at_alice;  // the stranger knows Bob's keys and mailbox
  const std::string before = Stored(p.bob);
  // The stranger signs correctly with keys of its own, so a valid signature is not enough: the
  // reset must also come from someone Bob already has as a contact.
  Opened o = Open(p.bob, Steps(), MustReset(stranger, bob, kNow), UnixMillis(kNow));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrUnknownSender())) << o.error->Message();
  EXPECT_EQ(Stored(p.bob), before);
}

// Which post-quantum key a reset may carry, by what Bob knows of Alice.
TEST(OpenReset, PostQuantumKeyRules) {
  struct Case {
    const char* name;
    void (*prepare)(Pair&);
    bool ok;
    bool code_v2;  // after acceptance
  };
  // The order of trust is: a key already known must be the same; failing that, an awaited hash
  // must match; with neither, the key is taken as new and CodeV2 is set. Before that last step,
  // other records of the same person are compared, and a different key there is a refusal.
  const std::vector<Case> cases = {
      {"the known key", nullptr, true, false},
      {"no key, awaited hash matches",
       [](Pair& p) {
         Contact& c = *p.alice_at_bob;
         auto h = crypto::Sha256(c.Peer.PQ);
         c.WaitPQ = Bytes(h.begin(), h.end());
         c.WaitTr = Bytes(32, 7);
         c.QRWait = true;
         c.Peer.PQ.clear();
       },
       true, false},
      {"no key, awaited hash differs",
       [](Pair& p) {
         Contact& c = *p.alice_at_bob;
         c.WaitPQ = Bytes(32, 1);
         c.WaitTr = Bytes(32, 7);
         c.Peer.PQ.clear();
       },
       false, false},
      {"no key and nothing else known", [](Pair& p) { p.alice_at_bob->Peer.PQ.clear(); }, true, true},
      {"no key, another record of the same person holds another key",
       [](Pair& p) {
         // The twin keeps Alice's Sign, which marks it as the same person, but gets another DH, so
         // the reset still belongs to the original record and not to the twin.
         auto twin = std::make_shared<Contact>(*p.alice_at_bob);
         twin->ID = "a9a9a9a9a9a9a9a9";
         twin->Peer.DH = NewAccount().Me->Bundle().DH;
         twin->Peer.PQ = NewAccount().Me->Bundle().PQ;
         p.bob.Contacts.push_back(twin);
         p.alice_at_bob->Peer.PQ.clear();
       },
       false, false},
      {"no key, another record of the same person holds the same key",
       [](Pair& p) {
         auto twin = std::make_shared<Contact>(*p.alice_at_bob);
         twin->ID = "a9a9a9a9a9a9a9a9";
         twin->Peer.DH = NewAccount().Me->Bundle().DH;
         p.bob.Contacts.push_back(twin);
         p.alice_at_bob->Peer.PQ.clear();
       },
       true, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Pair p = NewPair();
    if (tc.prepare) tc.prepare(p);
    // Read before opening, because acceptance clears QRWait and the expected Trust depends on its
    // earlier value.
    const bool qr = p.alice_at_bob->QRWait;
    Bytes env = MustReset(p.alice, *p.bob_at_alice, kNow);
    const std::string before = Stored(p.bob);
    Opened o = Open(p.bob, Steps(), env, UnixMillis(kNow));
    if (!tc.ok) {
      ASSERT_FALSE(o.ok());
      EXPECT_TRUE(o.error->Is(ErrDecrypt())) << o.error->Message();
      EXPECT_EQ(Stored(p.bob), before);
      continue;
    }
    ASSERT_TRUE(o.ok()) << o.error->Message();
    const Contact& c = *p.alice_at_bob;
    // Whatever Bob knew before, the key from the reset is now stored and nothing is awaited any
    // more. Trust becomes 1 only in the case where QRWait was set, so a reset alone does not raise
    // it.
    EXPECT_EQ(c.Peer.PQ, p.alice.Me->Bundle().PQ);
    EXPECT_EQ(c.CodeV2, tc.code_v2);
    EXPECT_FALSE(c.Pending());
    EXPECT_TRUE(c.WaitPQ.empty());
    EXPECT_FALSE(c.QRWait);
    EXPECT_EQ(c.Trust, qr ? 1 : 0);
  }
}

// Alice still waits for Bob's hello signature: her reset says so, her wait
// starts again over the reset transcript, and Bob's next body proves it.
TEST(ResetContact, PendingContactWaitsForTheResetTranscript) {
  Pair p = NewPair();
  Contact& bob = *p.bob_at_alice;
  // Puts Alice into the waiting state: she knows only the hash of Bob's key, holds an old
  // transcript to check against and still has a signature of her own to send.
  auto h = crypto::Sha256(bob.Peer.PQ);
  bob.WaitPQ = Bytes(h.begin(), h.end());
  bob.WaitTr = Bytes(32, 7);
  bob.SignTr = Bytes(32, 8);
  bob.SigSent = false;
  bob.Peer.PQ.clear();
  bob.Added = 1600000000;

  Bytes env = MustReset(p.alice, bob, kNow);
  Inner n = InnerOf(p.bob, env);
  ASSERT_TRUE(n.Reset);
  const Reset& r = *n.Reset;
  const auto transcript = resetTranscript(r);
  EXPECT_TRUE(r.Wait);
  EXPECT_EQ(r.Box, p.alice.MyBox());
  EXPECT_EQ(r.Notify, p.alice.Notify);
  EXPECT_EQ(r.To, p.bob.Me->Bundle().DH);
  EXPECT_EQ(r.At, kNow);
  // The old transcript belongs to the session being replaced, so the wait moves to the new one.
  // Bob can compute it from the reset itself, so both sides arrive at the same bytes without
  // another message.
  EXPECT_EQ(bob.WaitTr, Bytes(transcript.begin(), transcript.end()));
  // Added is in seconds while kNow is in milliseconds. It is set to the time of the reset,
  // replacing the old 1600000000.
  EXPECT_EQ(bob.Added, kNow / 1000);
  EXPECT_TRUE(bob.SignTr.empty());
  EXPECT_TRUE(bob.SigSent);

  ASSERT_TRUE(Open(p.bob, Steps(), env, UnixMillis(kNow)).ok());
  // Because Wait was set, Bob keeps the transcript as something he still has to sign. His next
  // Seal then carries his key and signature in the body, which the step below reads.
  EXPECT_EQ(p.alice_at_bob->SignTr, Bytes(transcript.begin(), transcript.end()));

  auto hello = Seal(p.bob, *p.alice_at_bob, Text("it is me"));
  ASSERT_TRUE(hello);
  OpenSteps steps;
  // Checks the key against the awaited hash first and then the signature over WaitTr with that
  // key. The hash ties the key to the one Alice expects; the signature alone would prove only that
  // the sender owns whatever key was sent.
  steps.takeHelloSig = [](Contact& c, const Body& b) -> Status {
    auto hash = crypto::Sha256(b.PQKey);
    if (!ConstantTimeEqual(hash, c.WaitPQ) ||
        !HybridVerify({c.Peer.Sign, c.Peer.DH, b.PQKey}, "hello", c.WaitTr, b.Sig)) {
      return Fail(ErrDecrypt());
    }
    // The key is stored and the waits cleared only after both checks, which still need WaitPQ and
    // WaitTr. Clearing them is what ends Pending().
    c.Peer.PQ = b.PQKey;
    c.WaitTr.clear();
    c.WaitPQ.clear();
    return {};
  };
  Opened o = Open(p.alice, steps, *hello, UnixMillis(kNow + 1));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_FALSE(bob.Pending());
}

TEST(ResetContact, RefusalsLeaveTheContactAsItWas) {
  struct Case {
    const char* name;
    void (*prepare)(Pair&);
    const Error& want;
  };
  // The last case fails late, when the body with the 65-character name is sealed. ResetContact
  // must therefore not leave a half-made session in the contact when sealing fails.
  const std::vector<Case> cases = {
      {"on a linked device", [](Pair& p) { p.alice.Owner = p.bob.Me->Bundle(); }, ErrNotPrimary()},
      {"signing key of 31 bytes", [](Pair& p) { p.bob_at_alice->Peer.Sign.pop_back(); }, ErrBadInvite()},
      {"identity key missing", [](Pair& p) { p.bob_at_alice->Peer.DH.clear(); }, ErrBadInvite()},
      {"no mailbox to send to", [](Pair& p) { p.bob_at_alice->Box.clear(); }, ErrNoDevice()},
      {"a name sealing refuses", [](Pair& p) { p.alice.Name = std::string(65, 'a'); }, ErrBody()},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Pair p = NewPair();
    p.bob_at_alice->WaitTr = Bytes(32, 7);  // pending: sealing would change more
    p.bob_at_alice->SignTr = Bytes(32, 8);
    tc.prepare(p);
    // Both snapshots follow prepare, so they hold the spoiled input and show any further change
    // made by the refused call.
    const std::string contact = json::Encode(*p.bob_at_alice);
    const std::string before = Stored(p.alice);
    auto env = ResetContact(p.alice, *p.bob_at_alice, UnixMillis(kNow));
    ASSERT_FALSE(env);
    EXPECT_TRUE(env.error().Is(tc.want)) << env.error().Message();
    EXPECT_EQ(json::Encode(*p.bob_at_alice), contact);
    EXPECT_EQ(Stored(p.alice), before);
  }
}

// An account with every kind of state a backup leaves out or keeps.
void FillState(Account& a, Contact& c) {
  ASSERT_TRUE(a.Invite("", false, UnixSeconds(kNow / 1000)));
  // Retires the current mailbox, which becomes Old[0]; the damaged entry is added after it. The
  // Restored test relies on this order when it reads Old[0].
  RotateBox(a, UnixMillis(kNow));
  a.Old.push_back(OldBox{Secret(Bytes(31, 3)), kNow / 1000});  // damaged: never closed
  a.Redo.push_back(GroupOut{testing::State(), {}});
  c.SignTr = Bytes(32, 8);
  c.Sess[DevID{2}].R = c.R;
  c.Sess[DevID{2}].Box = Bytes(32, 4);
  a.Own = std::make_shared<Contact>();
  a.Own->ID = "0000000000000001";
  DevSess& s = a.Own->Sess[DevID{3}];
  s.R = c.R;
  s.LostR = c.R;
  s.LostAt = kNow;
  // A pending introduction from device 0 to device 3, which a backup must drop together with the
  // sessions.
  s.Out = DevIntro{DevID{0}, DevID{3}, Bytes(32, 1), Bytes(1088, 2), kNow, Bytes(16, 3)};
  // These values, unlike the session state around them, must survive both a backup and a restore.
  s.MyAt = kNow;
  s.Box = Bytes(32, 5);
  s.BoxSec = Secret(Bytes(32, 6));
}

// No ratchet, no transcript, no invite, retired mailbox or group edit is
// left; device sessions keep their mailboxes and times.
void ExpectNoSessionState(const Account& a) {
  EXPECT_TRUE(a.Invites.empty());
  EXPECT_TRUE(a.Old.empty());
  EXPECT_TRUE(a.Redo.empty());
  for (const auto& c : a.Contacts) {
    EXPECT_FALSE(c->R);
    EXPECT_TRUE(c->SignTr.empty());
    // The sessions of a contact's devices are checked too, not just the contact's own, because
    // each device entry holds its own state.
    for (const auto& [id, s] : c->Sess) EXPECT_FALSE(s.R);
  }
  ASSERT_TRUE(a.Own);
  // The entry itself must still exist, as at() throws otherwise: session state is cleared inside
  // it and the entry is not erased.
  const DevSess& s = a.Own->Sess.at(DevID{3});
  EXPECT_FALSE(s.R);
  EXPECT_FALSE(s.LostR);
  EXPECT_FALSE(s.Out);
  // LostAt goes back to 0 along with LostR, while MyAt keeps its time.
  EXPECT_EQ(s.LostAt, 0);
  EXPECT_EQ(s.MyAt, kNow);
  EXPECT_EQ(s.Box, Bytes(32, 5));
  EXPECT_EQ(B(s.BoxSec), Bytes(32, 6));
  EXPECT_EQ(a.Contacts[0]->Sess.at(DevID{2}).Box, Bytes(32, 4));
}

TEST(BackupCopy, LeavesOutSessionStateAndTheAccountAsItWas) {
  Pair p = NewPair();
  FillState(p.alice, *p.bob_at_alice);
  const std::string before = Stored(p.alice);

  auto copy = BackupCopy(p.alice);
  ASSERT_TRUE(copy) << copy.error().Message();
  // The state is removed from the copy alone. If BackupCopy cleared shared objects, making a
  // backup would cut the live account off from its contacts.
  EXPECT_EQ(Stored(p.alice), before);
  EXPECT_TRUE(p.alice.MeKey.empty());

  ExpectNoSessionState(*copy);
  EXPECT_EQ(copy->Me->Bundle(), p.alice.Me->Bundle());
  // The backup keeps the current mailbox secret and notify value. They are replaced later by
  // Restored, which needs the old secret in order to return it.
  EXPECT_EQ(B(copy->BoxSecret), B(p.alice.BoxSecret));
  EXPECT_EQ(copy->Notify, p.alice.Notify);
  ASSERT_EQ(copy->Contacts.size(), 1u);
  EXPECT_EQ(copy->Contacts[0]->Peer, p.bob_at_alice->Peer);
  EXPECT_EQ(copy->Contacts[0]->Box, p.bob_at_alice->Box);
  EXPECT_NE(copy->Contacts[0], p.bob_at_alice) << "the copy shares no contact with the account";

  // An account with an Owner is a linked device, and the backup is refused there.
  p.alice.Owner = p.bob.Me->Bundle();
  auto linked = BackupCopy(p.alice);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().Is(ErrNotPrimary()));
}

TEST(Restored, RetiresTheMailboxesAndDropsSessionState) {
  Pair p = NewPair();
  FillState(p.alice, *p.bob_at_alice);
  // Copied before the call, because Restored overwrites the mailbox and empties Old.
  const Secret box = p.alice.BoxSecret;
  const Secret retired = p.alice.Old[0].Secret;
  const Bytes notify = p.alice.Notify;

  auto done = Restored(p.alice);
  ASSERT_TRUE(done);
  // The current secret comes first and the retired one after it. Entries that are not 32 bytes
  // long are skipped without failing the restore, so the count can be smaller than Old.size() + 1.
  ASSERT_EQ(done->size(), 2u) << "the 31-byte retired secret is left out";
  EXPECT_EQ(B((*done)[0]), B(box));
  EXPECT_EQ(B((*done)[1]), B(retired));
  EXPECT_EQ(p.alice.BoxSecret.size(), 32u);
  EXPECT_NE(B(p.alice.BoxSecret), B(box));
  EXPECT_EQ(p.alice.Notify.size(), 32u);
  EXPECT_NE(p.alice.Notify, notify);
  // Restored clears the same state as BackupCopy by itself, so it does not depend on getting an
  // account that was cleaned before.
  ExpectNoSessionState(p.alice);
}

TEST(Restored, RefusedOnALinkedDevice) {
  Pair p = NewPair();
  // Fills the account first, so there are invites, old mailboxes and sessions that a late refusal
  // would already have dropped. The check for a linked device must come before the first change.
  FillState(p.alice, *p.bob_at_alice);
  p.alice.Owner = p.bob.Me->Bundle();
  const std::string before = Stored(p.alice);
  auto done = Restored(p.alice);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Is(ErrNotPrimary()));
  EXPECT_EQ(Stored(p.alice), before);
}

}  // namespace
}  // namespace zelvo::core

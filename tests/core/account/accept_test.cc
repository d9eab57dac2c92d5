// Accepting invites: the whole handshake over long and short invites until
// both sides run a locked post-quantum session, the contacts each side
// makes, and the refusals of both sides, after each of which the account
// is exactly as it was.
#include "core/account/accept.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/account/invite3.h"
#include "core/account/pqupgrade.h"
#include "crypto/random.h"
#include "core/handshake_fixture.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

using testing::HandshakeSteps;
using testing::kNoon;
using testing::kNoonMs;
using testing::kRelays;
using testing::Meeting;
using testing::Reseal;
using testing::Stored;
using testing::TextBody;

// Plays both sides of the invite handshake in one process. The inviter makes an invite, Accept
// turns it into a contact and a first envelope, opening that envelope gives the inviter its own
// contact, and the inviter's hello completes the acceptor's. Each step needs what the one before
// it produced. The refusal tests compare the account's stored form before and after the failed
// call, so a partial change shows up. The remaining tests cover expiry, timers, group invites, the
// version 1 switch and what the signed transcript takes in.
bool IsHex16(const std::string& id) {
  return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Seals `b` from `from` for `c` and opens it at `to`; the opened body.
Body Pass(Account& from, Contact& c, Account& to, const Body& b) {
  Result<Bytes> env = Seal(from, c, b);
  // A failed seal is reported without stopping the test, and an empty body goes back to the
  // caller. The error is read only when the check fails, as GoogleTest evaluates the message just
  // then.
  EXPECT_TRUE(env) << env.error().Message();
  if (!env) return {};
  // Opened one millisecond after the time in the body, so the message is never from the future.
  Opened o = Open(to, HandshakeSteps(), *env, UnixMillis(b.At + 1));
  EXPECT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.Text, b.Text);
  return o.body;
}

TEST(Accept, HandshakeOverLongAndShortInvitesReachesPostQuantum) {
  struct Case {
    const char* name;
    bool short_form, in_person, scanned;
  };
  // Both forms of invite are tried with and without a meeting in person. in_person is the
  // inviter's knowledge and scanned the acceptor's; each decides the trust on its own side.
  for (const Case& tc : {Case{"long text", false, false, false}, Case{"long, shown and scanned", false, true, true},
                         Case{"short text", true, false, false}, Case{"short, shown and scanned", true, true, true}}) {
    SCOPED_TRACE(tc.name);
    Meeting m;
    // The two defaults differ so that the timer agreed on can be told from either side's own: the
    // acceptor starts with 3600 and must end with 300.
    m.inviter.DefaultTimer = 300;
    m.acceptor.DefaultTimer = 3600;
    m.MakeInvite(tc.in_person);

    // The acceptor gets the invite as a text, or through the short form's packet.
    Result<Invite> got = Fail(ErrBadInvite());
    // Both branches replace the failure that got starts with, so the check after them judges the
    // decoding itself.
    if (tc.short_form) {
      Result<ShortForm> sf = m.inviter.ShortInvite(m.invite);
      ASSERT_TRUE(sf);
      // The short text is not enough alone: once decoded, it has to open the packet that holds the
      // invite.
      got = DecodeShortInvite(sf->Short.Encode(), kRelays).value().Open(sf->Packet, kRelays);
    } else {
      got = DecodeInvite(m.invite.Encode(), kRelays);
    }
    ASSERT_TRUE(got);

    Result<Accepted> acc = Accept(m.acceptor, *got, tc.scanned, UnixMillis(kNoonMs));
    ASSERT_TRUE(acc) << acc.error().Message();
    Contact& b_side = *acc->contact;
    ASSERT_EQ(m.acceptor.Contacts.size(), 1u);
    // Accept adds the contact to the account itself and returns the same object, not a copy.
    EXPECT_EQ(m.acceptor.Contacts[0], acc->contact);
    EXPECT_TRUE(IsHex16(b_side.ID));
    // The invite gives no name for the inviter; it comes with the hello, as does the final timer.
    EXPECT_EQ(b_side.Name, "");
    EXPECT_EQ(b_side.Timer, 3600);
    EXPECT_EQ(b_side.Added, kNoon);
    // Even a scanned invite gives no trust yet. QRWait remembers the scan until the hello has
    // shown the key that was promised, and only then does Trust become 1.
    EXPECT_EQ(b_side.Trust, 0);
    EXPECT_EQ(b_side.QRWait, tc.scanned);
    EXPECT_TRUE(b_side.Pending());
    // Until the hello, the acceptor holds just the hash of the inviter's post-quantum key. The key
    // itself arrives later, and then the hash is cleared.
    EXPECT_EQ(b_side.WaitPQ, m.invite.PQHash);
    EXPECT_TRUE(b_side.Peer.PQ.empty());
    EXPECT_TRUE(b_side.SigSent);

    // Accept was called directly here, so the envelope is handed to the fixture for the next step.
    m.first = acc->envelope;
    m.OpenFirst();
    Contact& a_side = *m.at_inviter;
    ASSERT_EQ(m.inviter.Contacts.size(), 1u);
    EXPECT_TRUE(IsHex16(a_side.ID));
    EXPECT_EQ(a_side.Name, "Boris");
    EXPECT_EQ(a_side.Peer, m.acceptor.Me->Bundle());
    EXPECT_EQ(a_side.Trust, tc.in_person ? 1 : 0);
    EXPECT_EQ(a_side.Timer, 300);  // the smaller of 300 and the offered 3600
    EXPECT_EQ(a_side.PeerLv, kProtocolLevel);
    EXPECT_EQ(a_side.PeerAt, kNoonMs);
    EXPECT_EQ(a_side.SignTr.size(), 32u);
    EXPECT_EQ(a_side.SignTr, b_side.WaitTr);  // both computed the same transcript
    EXPECT_TRUE(a_side.HelloIn);
    // The spent invite stays in the list, marked as used but emptied of its keys.
    EXPECT_TRUE(m.inviter.Invites.back().Used);
    EXPECT_TRUE(m.inviter.Invites.back().OTK.empty());
    EXPECT_TRUE(m.inviter.Invites.back().KEM.empty());

    m.AnswerHello();
    EXPECT_FALSE(b_side.Pending());
    EXPECT_TRUE(b_side.WaitPQ.empty());
    EXPECT_EQ(b_side.Peer, m.inviter.Me->Bundle());
    EXPECT_EQ(b_side.Name, "Anna");
    EXPECT_EQ(b_side.Timer, 300);  // both sides agree
    EXPECT_EQ(b_side.Trust, tc.scanned ? 1 : 0);
    EXPECT_FALSE(b_side.QRWait);

    // The inviter signs every body until the acceptor's first acknowledgement.
    int64_t at = kNoonMs + 10;
    // Every body is given a later time than the last, starting after those of the handshake.
    EXPECT_FALSE(Pass(m.inviter, a_side, m.acceptor, TextBody("before", at++)).PQKey.empty());
    EXPECT_FALSE(a_side.SignTr.empty());
    Body ack = Pass(m.acceptor, b_side, m.inviter, TextBody("ack", at++));
    // The acceptor's next body carries the acknowledgement. Once the inviter has opened it, the
    // transcript is dropped and its later bodies no longer carry the key.
    EXPECT_TRUE(ack.PQAck);
    EXPECT_TRUE(a_side.SignTr.empty());
    // Twelve rounds in both directions give the post-quantum ratchet enough turns to leave epoch
    // 0, which is checked below.
    for (int i = 0; i < 12; ++i) {
      EXPECT_TRUE(Pass(m.inviter, a_side, m.acceptor, TextBody("from A", at++)).PQKey.empty());
      Pass(m.acceptor, b_side, m.inviter, TextBody("from B", at++));
    }
    for (Contact* c : {&a_side, &b_side}) {
      EXPECT_EQ(PQStatus(*c), "pq");
      ASSERT_TRUE(c->R && c->R->HasPQ());
      EXPECT_TRUE(c->R->PQLock);
      EXPECT_GT(c->R->PQEpoch, 0u);  // the post-quantum ratchet has stepped on
    }
  }
}

TEST(Accept, RefusalsLeaveTheAcceptorUnchanged) {
  struct Case {
    const char* name;
    // A setup may change the accounts, the invite and the time of accepting, so it has to run
    // before the stored form is taken.
    std::function<void(Meeting&, Invite&, int64_t& now_ms)> setup;
    const Error& want;
  };
  const std::vector<Case> cases = {
      {"expired a minute ago", [](Meeting&, Invite& inv, int64_t& now) { now = (inv.Expires + 60) * 1000; },
       ErrInviteExpired()},
      {"own invite", [](Meeting& m, Invite&, int64_t&) { std::swap(m.acceptor, m.inviter); }, ErrOwnInvite()},
      {"already a contact",
       [](Meeting& m, Invite& inv, int64_t&) {
         // An ASSERT inside a lambda leaves only the lambda; the test itself would go on.
         ASSERT_TRUE(Accept(m.acceptor, inv, false, UnixMillis(kNoonMs)));
         inv = m.inviter.Invite("", false, UnixSeconds(kNoon)).value();  // a second invite of the same inviter
       },
       ErrAlreadyContact()},
      {"known ML-DSA key differs",
       [](Meeting& m, Invite& inv, int64_t&) {
         // A contact with the inviter's signing key but another ML-DSA key. The whole bundle is
         // set first and the signing key after it, as the other order would overwrite it.
         auto c = std::make_shared<Contact>();
         c->ID = "0000000000000001";
         c->Peer = NewAccount().Me->Bundle();
         c->Peer.Sign = inv.Peer.Sign;
         m.acceptor.Contacts.push_back(c);
       },
       ErrBadInvite()},
      {"linked device", [](Meeting& m, Invite&, int64_t&) { m.acceptor.Owner = NewAccount().Me->Bundle(); },
       ErrNotPrimary()},
      {"version 1", [](Meeting&, Invite& inv, int64_t&) { inv.KEM.clear(), inv.PQHash.clear(); }, ErrBadInvite()},
      {"broken KEM key", [](Meeting&, Invite& inv, int64_t&) { inv.KEM.assign(1184, 0xFF); }, ErrBadInvite()},
      {"short pass", [](Meeting&, Invite& inv, int64_t&) { inv.Pass.pop_back(); }, ErrBadInvite()},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Meeting m;
    m.MakeInvite();
    // The setup works on a copy, so the invite held by the meeting stays whole.
    Invite inv = m.invite;
    int64_t now = kNoonMs;
    tc.setup(m, inv, now);
    // Taken after the setup, which in some cases adds a contact or an owner; what is compared is
    // the effect of the refused call alone.
    const std::string before = Stored(m.acceptor);
    Result<Accepted> acc = Accept(m.acceptor, inv, false, UnixMillis(now));
    ASSERT_FALSE(acc);
    EXPECT_TRUE(acc.error().Is(tc.want)) << acc.error().Message();
    EXPECT_EQ(Stored(m.acceptor), before);
  }
}

TEST(Accept, AnInviteIsGoodThroughItsExpirySecond) {
  Meeting m;
  m.MakeInvite();
  // Expires counts whole seconds, and 999 is the last millisecond of that second. The next
  // millisecond is already too late, as the expiry case for the inviter below shows.
  EXPECT_TRUE(Accept(m.acceptor, m.invite, false, UnixMillis(m.invite.Expires * 1000 + 999)));
}

TEST(Accept, KnownMatchingMLDSAKeyPasses) {
  Meeting m;
  m.MakeInvite();
  auto c = std::make_shared<Contact>();  // the same person, known through a group
  c->ID = "0000000000000001";
  c->Peer = m.inviter.Me->Bundle();
  // Another DH key keeps this entry from counting as the inviter's own contact, which would be
  // refused with ErrAlreadyContact. The signing and ML-DSA keys still match.
  c->Peer.DH = NewAccount().Me->Bundle().DH;
  m.acceptor.Contacts.push_back(c);
  EXPECT_EQ(knownPQ(m.acceptor, m.invite.Peer.Sign), std::vector<Bytes>{m.invite.PQHash});
  EXPECT_TRUE(Accept(m.acceptor, m.invite, false, UnixMillis(kNoonMs)));
}

// Each case makes a fresh acceptor's first envelope and spoils it.
TEST(OpenIntro, RefusalsLeaveTheInviterUnchangedAndTheInviteUsable) {
  struct Case {
    const char* name;
    // Builds the envelope from a fresh acceptor; it may also change the inviter or move the time
    // of opening.
    std::function<Bytes(Meeting&, Account& acceptor, int64_t& now_ms)> envelope;
    const Error& want;
  };
  // Accepts at noon and takes the value directly, so a case built on it must get past the
  // acceptor's own checks and fail at the inviter.
  auto first = [](Meeting&, Account& acceptor, const Invite& inv) {
    return Accept(acceptor, inv, false, UnixMillis(kNoonMs)).value().envelope;
  };
  const std::vector<Case> cases = {
      {"wrong pass",
       [&](Meeting& m, Account& b, int64_t&) {
         // The acceptor cannot tell that the pass is wrong, since its length is right; only the
         // inviter can compare it with the one it made.
         Invite inv = m.invite;
         inv.Pass[0] ^= 1;
         return first(m, b, inv);
       },
       ErrInviteUnknown()},
      {"unknown one-time key",
       [&](Meeting& m, Account& b, int64_t&) {
         Invite inv = m.invite;
         // A valid key, but one that belongs to none of the inviter's invites.
         inv.OTK = ToBytes(crypto::NewX25519().PublicKey());
         return first(m, b, inv);
       },
       ErrInviteUnknown()},
      {"opened after expiry",
       [&](Meeting& m, Account& b, int64_t& now) {
         // Only the opening is late: the invite was accepted at noon, while it was still good.
         // This is the first millisecond after the expiry second.
         now = (m.invite.Expires + 1) * 1000;
         return first(m, b, m.invite);
       },
       ErrInviteExpired()},
      {"intro signature spoilt",
       [&](Meeting& m, Account& b, int64_t&) {
         // Reseal lets the change be made to the inner message and wraps it again for the inviter,
         // so the refusal comes from the contents and not from a broken outer layer.
         return Reseal(m.inviter, first(m, b, m.invite), [](Inner& n) { n.Intro->Sig[100] ^= 1; });
       },
       ErrDecrypt()},
      {"mailbox changed after signing",
       [&](Meeting& m, Account& b, int64_t&) {
         // The mailbox is part of the signed transcript, so the signature left in place no longer
         // fits it.
         return Reseal(m.inviter, first(m, b, m.invite), [](Inner& n) { n.Intro->Box[0] ^= 1; });
       },
       ErrDecrypt()},
      {"sender is not the introduced key",
       [&](Meeting& m, Account& b, int64_t&) {
         return Reseal(m.inviter, first(m, b, m.invite), [](Inner& n) { n.From = NewAccount().Me->Bundle().DH; });
       },
       ErrDecrypt()},
      {"no KEM ciphertext",
       [&](Meeting& m, Account& b, int64_t&) {
         return Reseal(m.inviter, first(m, b, m.invite), [](Inner& n) { n.Intro->KEMCT.clear(); });
       },
       ErrDecrypt()},
      {"another ML-DSA key known for the signer",
       [&](Meeting& m, Account& b, int64_t&) {
         // The inviter already knows the acceptor's signing key together with another ML-DSA key,
         // so the introduction contradicts what it holds.
         auto c = std::make_shared<Contact>();
         c->ID = "0000000000000001";
         c->Peer = NewAccount().Me->Bundle();
         c->Peer.Sign = b.Me->Bundle().Sign;
         m.inviter.Contacts.push_back(c);
         return first(m, b, m.invite);
       },
       ErrDecrypt()},
      {"body does not decrypt",
       [&](Meeting& m, Account& b, int64_t&) {
         // The introduction is left whole and just the body's ciphertext is damaged: a good
         // introduction alone must not leave a contact behind.
         return Reseal(m.inviter, first(m, b, m.invite), [](Inner& n) { n.CT[5] ^= 1; });
       },
       ErrDecrypt()},
      {"group invite used by another account",
       [&](Meeting& m, Account& b, int64_t&) {
         // The invite is tied to one member of the group through Group and To, and the account
         // that uses it is a different one.
         auto g = std::make_shared<GroupState>();
         g->ID = "00112233445566778899aabbccddeeff";
         Account member = NewAccount();
         g->Members.push_back(Member{member.Me->Bundle().Sign, member.Me->Bundle().DH, {}, {}, "", "M", false, 1});
         m.inviter.Groups.push_back(g);
         m.inviter.Invites.back().Group = g->ID;
         m.inviter.Invites.back().To = member.Me->Bundle().DH;
         return first(m, b, m.invite);
       },
       ErrDecrypt()},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Meeting m;
    m.MakeInvite();
    // A separate account, so that the meeting's own acceptor is still unused for the correct
    // introduction at the end.
    Account acceptor = NewAccount();
    int64_t now = kNoonMs + 1;
    Bytes env = tc.envelope(m, acceptor, now);
    // Taken after the envelope is built, because some cases add contacts or groups to the inviter
    // while building it.
    const std::string before = Stored(m.inviter);
    Opened o = Open(m.inviter, HandshakeSteps(), env, UnixMillis(now));
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(o.error->Is(tc.want)) << o.error->Message();
    EXPECT_EQ(o.contact, nullptr);
    EXPECT_EQ(Stored(m.inviter), before);

    // The invite still serves a correct introduction.
    if (tc.want.Is(ErrInviteExpired())) continue;
    // Takes back what the group and known-key cases put on the inviter, so the meeting's own
    // acceptor can use the same invite.
    m.inviter.Invites.back().Group.clear();
    m.inviter.Invites.back().To.clear();
    m.inviter.Contacts.clear();
    m.AcceptIt();
    m.OpenFirst();
  }
}

TEST(OpenIntro, ReplayedIntroIsRefusedWithoutASecondContact) {
  Meeting m;
  m.MakeInvite();
  m.AcceptIt();
  m.OpenFirst();
  const std::string before = Stored(m.inviter);
  // The very same envelope again, a few milliseconds later: it must be recognised as used and add
  // nothing.
  Opened again = Open(m.inviter, HandshakeSteps(), m.first, UnixMillis(kNoonMs + 5));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error->Is(ErrInviteUsed()));
  EXPECT_EQ(m.inviter.Contacts.size(), 1u);
  EXPECT_EQ(Stored(m.inviter), before);

  // The same acceptor's intro on a second invite: already a contact.
  Invite second = m.inviter.Invite("", false, UnixSeconds(kNoon)).value();
  // Without this the acceptor would refuse the second invite itself, since the inviter is already
  // its contact, and the inviter's check would not be reached.
  m.acceptor.Contacts.clear();
  Bytes env = Accept(m.acceptor, second, false, UnixMillis(kNoonMs)).value().envelope;
  // A new snapshot is needed, as making the second invite changed the inviter.
  const std::string before2 = Stored(m.inviter);
  Opened o = Open(m.inviter, HandshakeSteps(), env, UnixMillis(kNoonMs + 6));
  ASSERT_FALSE(o.ok());
  // The second invite was never spent, yet the error is the same as for a replay, because the
  // sender is already a contact.
  EXPECT_TRUE(o.error->Is(ErrInviteUsed()));
  EXPECT_EQ(Stored(m.inviter), before2);
}

TEST(OpenIntro, GroupInviteTakesTheMemberItWasMadeFor) {
  Meeting m;
  m.MakeInvite();
  auto g = std::make_shared<GroupState>();
  g->ID = "00112233445566778899aabbccddeeff";
  Bundle b = m.acceptor.Me->Bundle();
  // The member entry carries the acceptor's real keys, and To names the same DH key, so the
  // introduction comes from the person the invite was made for.
  g->Members.push_back(Member{b.Sign, b.DH, {}, {}, "", "B", false, 1});
  m.inviter.Groups.push_back(g);
  m.inviter.Invites.back().Group = g->ID;
  m.inviter.Invites.back().To = b.DH;
  m.AcceptIt();
  m.OpenFirst();
  EXPECT_TRUE(m.at_inviter->Group);
}

TEST(OpenIntro, ContactTimerFromTheHello) {
  struct Case {
    int64_t inviter_default, acceptor_default;
    bool no_level;
    int64_t want_timer, want_lv;
  };
  // The smaller timer wins, but 0 means none and gives way to the other side's: 0 and 3600 give
  // 3600, and 0 and 0 stay 0. A hello without a level counts as level 1 and leaves the timer at 0,
  // even though both sides have a default.
  for (const Case& tc : {Case{300, 3600, false, 300, kProtocolLevel}, Case{0, 3600, false, 3600, kProtocolLevel},
                         Case{3600, 0, false, 3600, kProtocolLevel}, Case{0, 0, false, 0, kProtocolLevel},
                         Case{300, 3600, true, 0, 1}}) {
    SCOPED_TRACE(Cat(std::to_string(tc.inviter_default), "/", std::to_string(tc.acceptor_default)));
    Meeting m;
    m.inviter.DefaultTimer = tc.inviter_default;
    m.acceptor.DefaultTimer = tc.acceptor_default;
    m.MakeInvite();
    // Must be set before the acceptor makes its first envelope, since that is what tells the
    // inviter the level.
    m.acceptor.Test.AsPreStage5 = tc.no_level;
    m.AcceptIt();
    m.OpenFirst();
    EXPECT_EQ(m.at_inviter->Timer, tc.want_timer);
    EXPECT_EQ(m.at_inviter->PeerLv, tc.want_lv);
  }
}

TEST(Accept, VersionOneOnlyUnderTheTestSwitch) {
  Meeting m;
  m.MakeInvite();
  // Without the KEM key and the hash the invite counts as version 1. The inviter's own record
  // loses its KEM secret too, so both sides agree on the form.
  m.invite.KEM.clear();
  m.invite.PQHash.clear();
  m.inviter.Invites.back().KEM.Wipe();

  const std::string before = Stored(m.acceptor);
  Result<Accepted> refused = Accept(m.acceptor, m.invite, true, UnixMillis(kNoonMs));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrBadInvite()));
  EXPECT_EQ(Stored(m.acceptor), before);

  m.acceptor.Test.AllowV1ForTest = true;
  m.inviter.Test.AllowV1ForTest = true;
  m.AcceptIt(/*scanned=*/true);
  // Trust is given at once here: the invite promises no post-quantum key, so there is nothing to
  // wait for and the contact is not pending.
  EXPECT_EQ(m.at_acceptor->Trust, 1);
  EXPECT_FALSE(m.at_acceptor->Pending());
  EXPECT_FALSE(m.at_acceptor->R->HasPQ());
  m.OpenFirst();
  EXPECT_TRUE(m.at_inviter->SignTr.empty());
  EXPECT_TRUE(m.at_inviter->Peer.PQ.empty());
  EXPECT_FALSE(m.at_inviter->R->HasPQ());
  m.AnswerHello();
  // The hello still has work to do in version 1, as it brings the inviter's name.
  EXPECT_EQ(m.at_acceptor->Name, "Anna");
}

TEST(IntroTranscript, CoversEveryFieldAndTheInvitesKeys) {
  Intro in{Bytes(32, 1), Bytes(32, 2), Bytes(32, 3), Bytes(32, 4), Bytes(16, 5), Bytes(32, 6),
           Bytes(32, 7), Bytes(1952, 8), Bytes(1088, 9), Bytes(3373, 10)};
  const Bytes kem(1184, 11), hash(32, 12);
  const Bytes base = introTranscript(in, kem, hash);
  ASSERT_EQ(base.size(), 32u);
  // The signature is not part of what it signs.
  Intro no_sig = in;
  no_sig.Sig.clear();
  EXPECT_EQ(introTranscript(no_sig, kem, hash), base);
  // One flipped bit in each of these nine fields must change the transcript. Sig is left out on
  // purpose, and a field added to Intro is only covered once it is listed here.
  for (Bytes Intro::*f : {&Intro::Sign, &Intro::DH, &Intro::EK, &Intro::OTK, &Intro::Pass, &Intro::Box,
                          &Intro::Notify, &Intro::PQ, &Intro::KEMCT}) {
    Intro changed = in;
    (changed.*f)[0] ^= 1;
    EXPECT_NE(introTranscript(changed, kem, hash), base);
  }
  // The KEM key and the hash come from the invite and not from the introduction, so they are
  // passed separately and changed one at a time.
  Bytes kem2 = kem, hash2 = hash;
  kem2[0] ^= 1;
  hash2[0] ^= 1;
  EXPECT_NE(introTranscript(in, kem2, hash), base);
  EXPECT_NE(introTranscript(in, kem, hash2), base);
}

}  // namespace
}  // namespace zelvo::core

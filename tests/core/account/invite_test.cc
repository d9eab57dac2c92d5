// Long invites: making, the text, link and QR forms, decoding, finding,
// expiring and pruning, and the account's Invite.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/errors.h"
#include "core/invite_fixtures.h"
#include "core/mlkeminc/decaps_key.h"
#include "crypto/hash.h"
#include "crypto/x25519.h"

namespace zelvo::core {
namespace {

using namespace testing;

// In person, the time is cut to the whole minute and 600 seconds are added: 12:00:30 and 12:00:59
// both give 12:10:00, and 12:01:00 gives 12:11:00. A link invite made at 12:00:30 ends 597,600
// seconds after noon, which is less than seven full days.
TEST(NewInvite, ExpiryAndKeptHalf) {
  Account a = NewAccount();
  struct Case {
    const char* name;
    bool in_person;
    int64_t now;
    int64_t expires;
  } cases[] = {
      {"in person at 12:00:30 ends 12:10:00", true, kNoon + 30, kNoon + 600},
      {"by link at 12:00:30 ends at 10:00:00 seven days on", false, kNoon + 30, kNoon + 7 * 86400 - 2 * 3600},
      {"in person at 12:00:59 ends 12:10:00", true, kNoon + 59, kNoon + 600},
      {"in person at 12:01:00 ends 12:11:00", true, kNoon + 60, kNoon + 660},
  };
  for (const Case& c : cases) {
    NewInviteResult made = NewInvite(*a.Me, a.MyBox(), a.Notify, "", c.in_person, UnixSeconds(c.now));
    const Invite& inv = made.Invite;
    const PendingInvite& p = made.Pending;
    // The invite that is handed out and the half the account keeps must name the same end, or the
    // two sides would disagree on whether it is still good.
    EXPECT_EQ(inv.Expires, c.expires) << c.name;
    EXPECT_EQ(p.Expires, c.expires) << c.name;
    EXPECT_EQ(p.Verified, c.in_person) << c.name;
  }

  NewInviteResult made = NewInvite(*a.Me, a.MyBox(), a.Notify, "relay.example", false, UnixSeconds(kNoon));
  const Invite& inv = made.Invite;
  const PendingInvite& p = made.Pending;
  EXPECT_TRUE(inv.V2());
  EXPECT_EQ(inv.Peer.Sign, a.Me->Bundle().Sign);
  EXPECT_EQ(inv.Peer.DH, a.Me->Bundle().DH);
  // The invite leaves out the ML-DSA key itself and carries its SHA-256 hash instead, so a key
  // that arrives later can be checked against the invite.
  EXPECT_TRUE(inv.Peer.PQ.empty());
  EXPECT_EQ(inv.Box, a.MyBox());
  EXPECT_EQ(inv.Notify, a.Notify);
  EXPECT_EQ(inv.Host, "relay.example");
  EXPECT_EQ(ToBytes(crypto::Sha256(a.Me->Bundle().PQ)), inv.PQHash);
  // The kept half holds the private sides of the invite's public keys.
  EXPECT_EQ(ToBytes(crypto::X25519PrivateKey::FromScalar(p.OTK).value().PublicKey()), inv.OTK);
  EXPECT_EQ(p.OTKPub, inv.OTK);
  // Rebuilding the decapsulation key from the kept secret and comparing its public half proves
  // that the account can open what is encapsulated to this invite.
  EXPECT_EQ(mlkeminc::NewDecapsKey(p.KEM).value().EncapsulationKey().Bytes(), inv.KEM);
  EXPECT_EQ(p.Pass, inv.Pass);
  EXPECT_EQ(p.Pass.size(), 16u);
  EXPECT_FALSE(p.Used);
  // No mailbox secret exists yet. It is filled in when the account makes a short form of the
  // invite.
  EXPECT_TRUE(p.Box.empty());

  // The same account at the same second must still get fresh keys and a fresh pass, since an
  // invite is found and used up by these values.
  NewInviteResult other = NewInvite(*a.Me, a.MyBox(), a.Notify, "", false, UnixSeconds(kNoon));
  EXPECT_NE(other.Invite.OTK, inv.OTK);
  EXPECT_NE(other.Invite.Pass, inv.Pass);
  EXPECT_NE(other.Invite.KEM, inv.KEM);
}

// Account A's invite survives each of its forms unchanged.
TEST(Invite, FormsRoundTrip) {
  Account a = NewAccount();
  // The empty host stands for the default relay and adds no bytes. The other one has a port, which
  // must survive every form.
  for (std::string host : {"", "relay.example:8443"}) {
    Result<Invite> inv = a.Invite(host, false, UnixSeconds(kNoon));
    ASSERT_TRUE(inv) << inv.error().Message();

    const std::string text = inv->Encode();
    ASSERT_TRUE(text.starts_with("ZL2:"));
    EXPECT_EQ(RawOf(text).size(), kRawInviteV2 + host.size());
    if (host.empty()) {
      // The fixed part is 1,398 bytes, which makes 1,864 base64 characters, and the four of the
      // marker bring the text to 1,868.
      EXPECT_EQ(text.size(), 1868u);
    }

    const std::string link = inv->Link(kRelays);
    // The invite follows the "#", a part of the address that browsers do not send to the server.
    EXPECT_EQ(link, "https://" + (host.empty() ? kRelays.Default : host) + "/i#" + text);

    const std::string qr = InviteQR(text);
    // The QR form puts the raw bytes after the marker instead of base64, so with the default host
    // it needs 1,402 bytes instead of 1,868. InviteQRText turns it back into the text.
    EXPECT_EQ(qr, "ZL2:" + AsString(inv->raw()));
    EXPECT_EQ(InviteQRText(qr), text);

    // Blanks around a link and words before the text are accepted. Words after it are not, as the
    // refusals of DecodeInvite show.
    for (const std::string& form : {text, link, "  \t" + link + "\n", "Join me: " + text, InviteQRText(qr)}) {
      Result<Invite> back = DecodeInvite(form, kRelays);
      ASSERT_TRUE(back) << host << " / " << form.substr(0, 30);
      EXPECT_EQ(*back, *inv) << host << " / " << form.substr(0, 30);
    }
  }
}

TEST(Invite, QRLeavesOtherTextsAlone) {
  Account a = NewAccount();
  const std::string text = a.Invite("", true, UnixSeconds(kNoon))->Encode();
  // The last of these texts lacks one character. Its remaining 1,863 base64 characters give 1,397
  // bytes, one short of the fixed part, so it is no invite and comes back unchanged.
  for (std::string other : {std::string("https://relay.zelvo.test/i#ZL3:AAAA"), std::string("garbage"),
                            std::string(""), text.substr(0, text.size() - 1)}) {
    EXPECT_EQ(InviteQR(other), other);
  }
  // A text that is already base64 must not be encoded a second time, and a bare marker or a wrong
  // one is no QR payload. All three come back as they were.
  for (std::string other : {text, std::string("ZL2:"), std::string("ZLL2:abc")}) {
    EXPECT_EQ(InviteQRText(other), other);
  }
}

// Both names of the deployment read as the empty host, so invites that write the default relay
// differently compare equal. A port makes it another host: relay.zelvo.test:8443 is kept as
// written.
TEST(Invite, HostsFoldIntoTheDefault) {
  Account a = NewAccount();
  struct Case {
    std::string written;
    std::string read;
  } cases[] = {
      {"relay.zelvo.test", ""},
      {"zelvo.test", ""},
      {"", ""},
      {"relay.zelvo.test:8443", "relay.zelvo.test:8443"},
      {"other.example", "other.example"},
  };
  for (const Case& c : cases) {
    Invite inv = *a.Invite(c.written, false, UnixSeconds(kNoon));
    Result<Invite> back = DecodeInvite(inv.Link(kRelays), kRelays);
    ASSERT_TRUE(back) << c.written;
    EXPECT_EQ(back->Host, c.read) << c.written;
    // Without the deployment's names the host reads as written.
    EXPECT_EQ(DecodeInvite(inv.Encode(), RelayHosts{})->Host, c.written);
  }
}

// Every malformed text is err.core.badInvite.
TEST(DecodeInvite, Refusals) {
  Account a = NewAccount();
  // The host "h" gives the raw form one byte after its fixed part, so the cases that add or remove
  // a last byte hit the host and its stored length.
  const Invite inv = *a.Invite("h", false, UnixSeconds(kNoon));
  const std::string text = inv.Encode();
  const Bytes raw = inv.raw();

  // The edit is made on the raw bytes and encoded again, so the base64 stays valid and the refusal
  // has to come from the content.
  auto edited = [&](auto edit) {
    Bytes r = raw;
    edit(r);
    return TextOf("ZL2:", r);
  };
  // The host is set on a finished invite because the account's Invite would refuse such a host
  // before there was any text to decode.
  auto withHost = [&](std::string host) {
    Invite i = inv;
    i.Host = std::move(host);
    return i.Encode();
  };
  // Without the KEM key and the hash of the ML-DSA key the invite encodes as version 1, which
  // DecodeInvite does not take.
  Invite v1 = inv;
  v1.KEM.clear();
  v1.PQHash.clear();

  // In the case of the KEM key out of range, bytes of 0xFF make each 12-bit coefficient 4095,
  // while ML-KEM allows only values below 3329. The length is right there, so only a check of the
  // key itself can refuse it.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no marker", text.substr(4)},
      {"version-1 text", v1.Encode()},
      {"version-2 bytes under ZL1", "ZL1:" + text.substr(4)},
      {"marker alone", "ZL2:"},
      {"first byte 1", edited([](Bytes& r) { r[0] = 1; })},
      {"one byte longer", edited([](Bytes& r) { r.push_back('x'); })},
      {"one byte shorter", edited([](Bytes& r) { r.pop_back(); })},
      {"shorter than the fixed part", TextOf("ZL2:", ByteView(raw).first(kRawInviteV2 - 1))},
      {"KEM key out of range", edited([](Bytes& r) { std::fill(r.begin() + 177, r.begin() + 177 + 1152, 0xFF); })},
      {"host with a space", withHost("a b")},
      {"host with an underscore", withHost("a_b")},
      {"host with a path", withHost("a/b")},
      {"words after the base64", text + " x"},
      {"a dot after the base64", text + "."},
      {"padding", text + "=="},
      {"standard alphabet", text.substr(0, 10) + "+" + text.substr(11)},
      {"a short invite", "ZL3:AxAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const Case& c : cases) {
    Result<Invite> r = DecodeInvite(c.text, kRelays);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().SameAs(ErrBadInvite())) << c.name;
  }
}

// The long form forgives stray bits in its last character.
TEST(DecodeInvite, LastCharacterIsLenient) {
  Account a = NewAccount();
  const Invite inv =
      *a.Invite("h", false, UnixSeconds(kNoon));  // 1,399 bytes: the last character carries 4 unused bits
  std::string text = inv.Encode();
  ASSERT_EQ(text.back(), 'A');  // the low 2 bits of 'h' (0x68), then 4 unused zero bits
  text.back() = 'B';            // the same used bits, an unused bit set
  Result<Invite> back = DecodeInvite(text, kRelays);
  ASSERT_TRUE(back);
  // Two different texts can thus stand for one invite. Whether two invites are the same has to be
  // decided on the decoded values and not on their texts.
  EXPECT_EQ(*back, inv);
}

// Pending invites of one account at noon: the list findInvite searches.
struct PendingList : ::testing::Test {
  // Members are initialised in the order of their declaration, so the account exists before the
  // invites, and first and second land at index 0 and 1 of its list. The tests rely on these
  // positions.
  Account a = NewAccount();
  Invite first = *a.Invite("", true, UnixSeconds(kNoon));    // expires kNoon + 600
  Invite second = *a.Invite("", false, UnixSeconds(kNoon));  // expires later
};

// The pass is checked before the state: with a wrong pass, a used or expired invite is reported as
// unknown. Only a caller who holds the pass learns that it was used or has expired.
TEST_F(PendingList, FindInvite) {
  a.Invites[1].Used = true;
  Invite used = second;
  const int64_t exp = first.Expires;
  const Bytes wrong = Bytes(16, 0x55);
  struct Case {
    const char* name;
    Bytes otk;
    Bytes pass;
    int64_t now;
    const Error* want;  // nullptr: found
  } cases[] = {
      {"good during its expiry second", first.OTK, first.Pass, exp, nullptr},
      {"expired one second later", first.OTK, first.Pass, exp + 1, &ErrInviteExpired()},
      {"unknown one-time key", Bytes(32, 1), first.Pass, kNoon, &ErrInviteUnknown()},
      {"truncated one-time key", Bytes(first.OTK.begin(), first.OTK.end() - 1), first.Pass, kNoon,
       &ErrInviteUnknown()},
      {"wrong pass", first.OTK, wrong, kNoon, &ErrInviteUnknown()},
      {"wrong pass, expired", first.OTK, wrong, exp + 1, &ErrInviteUnknown()},
      {"used", used.OTK, used.Pass, kNoon, &ErrInviteUsed()},
      {"wrong pass, used", used.OTK, wrong, kNoon, &ErrInviteUnknown()},
  };
  for (const Case& c : cases) {
    Result<size_t> r = findInvite(a.Invites, c.otk, c.pass, UnixSeconds(c.now));
    if (c.want == nullptr) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, 0u) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().SameAs(*c.want)) << c.name;
    }
  }
  // Once the mark is taken back, the same invite is found at index 1, so nothing but Used had
  // stood in its way.
  a.Invites[1].Used = false;
  EXPECT_EQ(findInvite(a.Invites, second.OTK, second.Pass, UnixSeconds(kNoon)).value(), 1u);
}

TEST_F(PendingList, ExpireWipesSecretsOnce) {
  const int64_t exp = first.Expires;
  const std::string before = Stored(a);
  // The expiry second itself still counts as valid, in line with findInvite, so nothing is wiped
  // and the stored account stays the same.
  EXPECT_FALSE(a.ExpireInvites(UnixSeconds(exp)));
  EXPECT_EQ(Stored(a), before);

  EXPECT_TRUE(a.ExpireInvites(UnixSeconds(exp + 1)));
  const PendingInvite& p = a.Invites[0];
  EXPECT_TRUE(p.OTK.empty());
  EXPECT_TRUE(p.KEM.empty());
  // The public one-time key and the pass outlive the secrets. They are what findInvite matches on,
  // so a late answer can still be told that the invite expired instead of that it is unknown.
  EXPECT_EQ(p.OTKPub, first.OTK);
  EXPECT_EQ(p.Pass, first.Pass);
  EXPECT_FALSE(a.Invites[1].OTK.empty());

  const std::string wiped = Stored(a);
  // The result tells whether anything changed. A second run at the same time finds nothing left to
  // wipe and returns false.
  EXPECT_FALSE(a.ExpireInvites(UnixSeconds(exp + 1)));
  EXPECT_EQ(Stored(a), wiped);
}

TEST_F(PendingList, PruneKeepsADayAndUnclosedBoxes) {
  const int64_t exp = first.Expires;
  // Both invites now expire together, so the mailbox secret is the only thing that can make
  // pruning treat them differently.
  a.Invites[1].Expires = exp;
  a.Invites[1].Box = Secret(Bytes(32, 7));
  struct Case {
    const char* name;
    int64_t now;
    size_t kept;
  } cases[] = {
      {"a day after expiry", exp + 86400, 2},
      {"a second later: only the one with a mailbox", exp + 86401, 1},
      {"two days after", exp + 2 * 86400, 1},
  };
  for (const Case& c : cases) {
    std::vector<PendingInvite> kept = PruneInvites(a.Invites, UnixSeconds(c.now));
    ASSERT_EQ(kept.size(), c.kept) << c.name;
    // The second invite is last in the list whether one or two are kept, so back() fits each case.
    EXPECT_EQ(kept.back().OTKPub, second.OTK) << c.name;
    EXPECT_TRUE(kept.back().OTK.empty()) << c.name;  // expired secrets are wiped on the way
  }
}

// A damaged or crafted account file may hold any 64-bit expiry: the keep
// time added to one at the top of the range must not overflow, and one at
// the bottom is long past.
TEST(PruneInvites, StoredExpiriesAtTheEndsOfTheRange) {
  std::ifstream file("tests/data/invites-exp-at-int64-ends.json");
  ASSERT_TRUE(file) << "tests/data/invites-exp-at-int64-ends.json is missing";
  std::stringstream text;
  text << file.rdbuf();
  Result<std::vector<PendingInvite>> stored = json::Decode<std::vector<PendingInvite>>(text.str());
  ASSERT_TRUE(stored) << stored.error().Message();
  ASSERT_EQ(stored->size(), 2u);
  ASSERT_EQ((*stored)[0].Expires, std::numeric_limits<int64_t>::max());

  // The entry at the top of the range stays. If its expiry plus a day wrapped around to a negative
  // number, it would look long past and be dropped.
  std::vector<PendingInvite> kept = PruneInvites(*stored, UnixSeconds(kNoon));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].OTKPub, (*stored)[0].OTKPub);
  // With the clock at the top as well, that entry is just in its expiry second and is kept, while
  // the other one is still dropped.
  EXPECT_EQ(PruneInvites(*stored, UnixSeconds(std::numeric_limits<int64_t>::max())).size(), 1u);
}

TEST_F(PendingList, AccountInvitePrunesAndAppends) {
  // This is 87,001 seconds after noon: one second more than a day past the end of the first
  // invite, but well before the end of the second.
  Result<Invite> third = a.Invite("", false, UnixSeconds(first.Expires + 86401));
  ASSERT_TRUE(third);
  ASSERT_EQ(a.Invites.size(), 2u);
  // Pruning moves the second invite from index 1 to index 0, so a position found earlier must not
  // be used after another call of Invite.
  EXPECT_EQ(a.Invites[0].OTKPub, second.OTK);
  EXPECT_EQ(a.Invites[1].OTKPub, third->OTK);
}

// Refusals of the account's Invite leave the stored record as it was.
TEST(AccountInvite, Refusals) {
  Inviters who;
  // This leaves a pending invite in the main account. Without it the list would be empty, and a
  // refusal that pruned could not be noticed.
  ASSERT_TRUE(who.main.Invite("", false, UnixSeconds(kNoon)));
  struct Case {
    const char* name;
    Account* account;
    std::string host;
    const Error* want;
  } cases[] = {
      {"linked device", &who.linked, "", &ErrNotPrimary()},
      {"linked device, own host", &who.linked, "relay.example", &ErrNotPrimary()},
      {"host with an underscore", &who.main, "a_b", &ErrBadInvite()},
      {"host with a path", &who.main, "relay.example/x", &ErrBadInvite()},
      {"host of 256 bytes", &who.main, std::string(250, 'a') + ":12345", &ErrBadInvite()},
  };
  for (const Case& c : cases) {
    // The snapshot is taken anew for each case, since the cases use two different accounts.
    const std::string before = Stored(*c.account);
    // Long after expiry, so that a refusal which still pruned would show.
    Result<Invite> r = c.account->Invite(c.host, false, UnixSeconds(kNoon + 30 * 86400));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().SameAs(*c.want)) << c.name;
    EXPECT_EQ(Stored(*c.account), before) << c.name;
  }
  // The longest host the pattern and the length byte both allow.
  std::string longest = std::string(249, 'a') + ":12345";
  // 249 letters and the six characters of ":12345" make 255, the largest number one byte can hold.
  // The refused host above has one letter more.
  ASSERT_EQ(longest.size(), 255u);
  Result<Invite> inv = who.main.Invite(longest, false, UnixSeconds(kNoon));
  ASSERT_TRUE(inv);
  // Decoding checks that a length of 255 is read back in full, and the host comes out as it was
  // written.
  EXPECT_EQ(DecodeInvite(inv->Encode(), kRelays).value(), *inv);
}

}  // namespace
}  // namespace zelvo::core

// Short invites: their text and link, the invite packet, and the invite
// mailbox secrets an account keeps until they are closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/account/invite3.h"
#include "core/invite_fixtures.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"

namespace zelvo::core {
namespace {

using namespace testing;

constexpr uint8_t kZeroNonce[12] = {};

// The packet format as a peer builds it: "ZLIP", length, invite, padding,
// sealed under the seed's packet key with a zero nonce.
Bytes Plain(ByteView invite) {
  Bytes p = ToBytes(std::string_view("ZLIP"));
  AppendBigEndian(p, static_cast<uint16_t>(invite.size()));
  p.insert(p.end(), invite.begin(), invite.end());
  p.resize(kInvitePacketSize - 16, 0);
  return p;
}
Secret PacketKey(const ShortInvite& s) { return crypto::HKDF(s.S, {}, "zelvo-invite-key-v3", 32); }
Bytes SealPlain(const ShortInvite& s, ByteView plain) {
  return crypto::Seal(PacketKey(s), kZeroNonce, plain, AsBytes("zelvo-invite-v3"));
}

struct ShortInvites : ::testing::Test {
  Account a = NewAccount();
  Invite inv = *a.Invite("", false, UnixSeconds(kNoon));
};

// Account A's short invite survives its text, its link and its packet.
TEST_F(ShortInvites, RoundTrip) {
  Result<ShortForm> made = a.ShortInvite(inv);
  ASSERT_TRUE(made) << made.error().Message();
  const ShortInvite& s = made->Short;
  EXPECT_TRUE(made->Replaced.empty());
  EXPECT_EQ(s.S.size(), 32u);
  EXPECT_EQ(s.Hash, ToBytes(crypto::Sha256(inv.raw())));
  EXPECT_EQ(s.Host, "");

  const std::string text = s.Encode();
  EXPECT_TRUE(text.starts_with("ZL3:"));
  EXPECT_EQ(text.size(), 4u + 88u);
  EXPECT_EQ(s.Link(kRelays), "https://relay.zelvo.test/i#" + text);
  // A short link is its own QR payload.
  EXPECT_EQ(InviteQR(s.Link(kRelays)), s.Link(kRelays));
  EXPECT_EQ(InviteQRText(s.Link(kRelays)), s.Link(kRelays));
  for (const std::string& form : {text, s.Link(kRelays), "Tap " + s.Link(kRelays) + " to chat.", "\n" + text + " "}) {
    EXPECT_TRUE(IsShortInvite(form)) << form;
    Result<ShortInvite> back = DecodeShortInvite(form, kRelays);
    ASSERT_TRUE(back) << form;
    EXPECT_EQ(back->S.view().size(), 32u);
    EXPECT_TRUE(std::equal(back->S.begin(), back->S.end(), s.S.begin())) << form;
    EXPECT_EQ(back->Hash, s.Hash) << form;
    EXPECT_EQ(back->Host, s.Host) << form;
  }

  // The packet opens with the decoded short form to the very invite made.
  ASSERT_EQ(made->Packet.size(), kInvitePacketSize);
  Result<Invite> opened = DecodeShortInvite(text, kRelays)->Open(made->Packet, kRelays);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(*opened, inv);

  // Its layout, as any peer reads it.
  Result<Bytes> plain = crypto::Open(PacketKey(s), kZeroNonce, made->Packet, AsBytes("zelvo-invite-v3"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, Plain(inv.raw()));

  // The inviter keeps the invite mailbox's secret in the pending invite.
  const Secret box = s.BoxSecret();
  EXPECT_EQ(box.size(), 32u);
  EXPECT_TRUE(ConstantTimeEqual(box, crypto::HKDF(s.S, {}, "zelvo-invite-box-v3", 32)));
  EXPECT_FALSE(ConstantTimeEqual(box, PacketKey(s)));
  EXPECT_TRUE(ConstantTimeEqual(a.Invites[0].Box, box));
}

TEST_F(ShortInvites, HostTravelsAndFolds) {
  for (auto [host, read] : {std::pair{"relay.example:8443", "relay.example:8443"}, std::pair{"zelvo.test", ""}}) {
    Invite other = *a.Invite(host, false, UnixSeconds(kNoon));
    Result<ShortForm> made = a.ShortInvite(other);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Short.Host, host);
    EXPECT_EQ(made->Short.Link(kRelays), "https://" + std::string(host) + "/i#" + made->Short.Encode());
    Result<ShortInvite> back = DecodeShortInvite(made->Short.Link(kRelays), kRelays);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Host, read);
    Result<Invite> opened = back->Open(made->Packet, kRelays);
    ASSERT_TRUE(opened) << host;
    EXPECT_EQ(opened->Host, read);
  }
}

// Every packet that is not exactly right is err.core.badInvite.
TEST_F(ShortInvites, PacketRefusals) {
  ShortForm made = *ShortenInvite(inv);
  const ShortInvite& s = made.Short;
  const Bytes raw = inv.raw();

  ShortInvite wrongHash{s.S, Bytes(32, 1), s.Host};
  ShortInvite otherSeed{Secret(Bytes(32, 9)), s.Hash, s.Host};
  ShortInvite otherHost{s.S, s.Hash, "relay.example"};
  ShortInvite shortSeed{Secret(Bytes(31, 9)), s.Hash, s.Host};

  Invite v1 = inv;
  v1.KEM.clear();
  v1.PQHash.clear();
  ShortInvite forV1{s.S, ToBytes(crypto::Sha256(v1.raw())), s.Host};

  Invite elsewhere = inv;
  elsewhere.Host = "relay.example";
  ShortInvite forElsewhere{s.S, ToBytes(crypto::Sha256(elsewhere.raw())), s.Host};

  Bytes padded = Plain(raw);
  padded.back() = 1;
  Bytes magic = Plain(raw);
  magic[3] = 'Q';
  Bytes tooLong = Plain(raw);
  tooLong[4] = 0x3F;  // 16,363 + more: past the room
  tooLong[5] = 0xEB;
  Bytes longer = made.Packet;
  longer.push_back(0);

  struct Case {
    const char* name;
    const ShortInvite* with;
    Bytes packet;
  } cases[] = {
      {"16,383 bytes", &s, Bytes(made.Packet.begin(), made.Packet.end() - 1)},
      {"16,385 bytes", &s, longer},
      {"empty", &s, {}},
      {"a flipped bit", &s, [&] { Bytes p = made.Packet; p[100] ^= 1; return p; }()},
      {"sealed for another seed", &otherSeed, made.Packet},
      {"a seed of 31 bytes", &shortSeed, made.Packet},
      {"an invite that does not hash to Hash", &wrongHash, made.Packet},
      {"a nonzero padding byte", &s, SealPlain(s, padded)},
      {"no magic", &s, SealPlain(s, magic)},
      {"a length past the room", &s, SealPlain(s, tooLong)},
      {"a version-1 invite", &forV1, SealPlain(forV1, Plain(v1.raw()))},
      {"an invite naming another host", &forElsewhere, SealPlain(forElsewhere, Plain(elsewhere.raw()))},
      {"a short form naming another host", &otherHost, SealPlain(otherHost, Plain(raw))},
  };
  for (const Case& c : cases) {
    Result<Invite> r = c.with->Open(c.packet, kRelays);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().SameAs(ErrBadInvite())) << c.name;
  }
  // The crafted packets differ from a good one only where they say.
  EXPECT_TRUE(s.Open(SealPlain(s, Plain(raw)), kRelays));
}

TEST_F(ShortInvites, DecodeRefusals) {
  const ShortInvite s{Secret(Bytes(32, 0xA5)), Bytes(32, 0x5A), "a"};  // 67 raw bytes: 4 unused bits at the end
  const std::string text = s.Encode();
  const Bytes raw = RawOf(text);
  auto edited = [&](auto edit) {
    Bytes r = raw;
    edit(r);
    return TextOf("ZL3:", r);
  };
  ASSERT_TRUE(DecodeShortInvite(text, kRelays));
  ASSERT_EQ(text.back(), 'Q');  // 'a' = 0x61: the low 2 bits, then 4 zero bits

  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"marker alone", "ZL3:"},
      {"marker and a blank", "ZL3: " + text.substr(4)},
      {"a long invite", inv.Encode()},
      {"an unused bit set", text.substr(0, text.size() - 1) + "R"},
      {"one byte longer", edited([](Bytes& r) { r.push_back('b'); })},
      {"one byte shorter", edited([](Bytes& r) { r.pop_back(); })},
      {"fixed part cut", TextOf("ZL3:", ByteView(raw).first(65))},
      {"first byte 2", edited([](Bytes& r) { r[0] = 2; })},
      {"host with an underscore", edited([](Bytes& r) { r.back() = '_'; })},
      {"host with a blank", edited([](Bytes& r) { r.back() = ' '; })},
  };
  for (const Case& c : cases) {
    Result<ShortInvite> r = DecodeShortInvite(c.text, kRelays);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().SameAs(ErrBadInvite())) << c.name;
  }
}

TEST(IsShortInvite, FindsTheMarkerWithBase64) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"ZL3:A", true},
      {"see https://r.example/i#ZL3:abc_-9 now", true},
      {"ZL3:", false},
      {"ZL3: abc", false},
      {"ZL2:AAAA", false},
      {"zl3:AAAA", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsShortInvite(c.text), c.want) << c.text;
}

// Refusals of the account's ShortInvite leave the stored record as it was.
TEST_F(ShortInvites, AccountRefusals) {
  Invite v1 = inv;
  v1.KEM.clear();
  v1.PQHash.clear();
  Invite pruned = inv;
  // An invite whose pending half is gone from the list.
  a.Invites = PruneInvites(std::move(a.Invites), UnixSeconds(inv.Expires + 86401));
  ASSERT_TRUE(a.Invites.empty());
  Invite current = *a.Invite("", false, UnixSeconds(inv.Expires + 86401));
  Invite stranger = current;
  stranger.OTK = Bytes(32, 3);

  struct Case {
    const char* name;
    Invite invite;
    const Error* want;
  } cases[] = {
      {"version 1", v1, &ErrBadInvite()},
      {"pending half pruned", pruned, &ErrInviteUnknown()},
      {"one-time key of no pending invite", stranger, &ErrInviteUnknown()},
  };
  for (const Case& c : cases) {
    const std::string before = Stored(a);
    Result<ShortForm> r = a.ShortInvite(c.invite);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().SameAs(*c.want)) << c.name;
    EXPECT_EQ(Stored(a), before) << c.name;
  }
  Result<ShortForm> v1Short = ShortenInvite(v1);
  ASSERT_FALSE(v1Short);
  EXPECT_TRUE(v1Short.error().SameAs(ErrBadInvite()));
}

// A second short form of one invite hands the first mailbox's secret back,
// so that mailbox can still be closed.
TEST_F(ShortInvites, RepeatedShortFormGivesBackTheEarlierSecret) {
  ShortForm first = *a.ShortInvite(inv);
  ShortForm second = *a.ShortInvite(inv);
  const Secret firstBox = first.Short.BoxSecret();
  const Secret secondBox = second.Short.BoxSecret();
  ASSERT_FALSE(ConstantTimeEqual(firstBox, secondBox));
  EXPECT_TRUE(ConstantTimeEqual(second.Replaced, firstBox));
  EXPECT_TRUE(ConstantTimeEqual(a.Invites[0].Box, secondBox));
  // Both packets open, each with its own seed only.
  EXPECT_TRUE(first.Short.Open(first.Packet, kRelays));
  EXPECT_TRUE(second.Short.Open(second.Packet, kRelays));
  EXPECT_FALSE(first.Short.Open(second.Packet, kRelays));

  EXPECT_FALSE(a.InviteBoxClosed(firstBox));
  EXPECT_TRUE(a.InviteBoxClosed(secondBox));
  EXPECT_TRUE(a.Invites[0].Box.empty());
}

TEST_F(ShortInvites, BoxesDueForClosing) {
  Invite second = *a.Invite("", true, UnixSeconds(kNoon));  // expires kNoon + 600
  Invite third = *a.Invite("", false, UnixSeconds(kNoon));
  const Secret box1 = a.ShortInvite(inv)->Short.BoxSecret();
  const Secret box2 = a.ShortInvite(second)->Short.BoxSecret();
  ASSERT_TRUE(a.ShortInvite(third));
  a.Invites[0].Used = true;  // used: due at once

  auto due = [&](int64_t now) {
    std::vector<Bytes> out;
    for (const Secret& s : a.InviteBoxesDone(UnixSeconds(now))) out.push_back(ToBytes(s.view()));
    return out;
  };
  EXPECT_EQ(due(kNoon), (std::vector<Bytes>{ToBytes(box1.view())}));
  EXPECT_EQ(due(second.Expires), (std::vector<Bytes>{ToBytes(box1.view())}));
  EXPECT_EQ(due(second.Expires + 1), (std::vector<Bytes>{ToBytes(box1.view()), ToBytes(box2.view())}));

  // Closing forgets exactly the matching secret; anything else changes nothing.
  const Bytes zeros(32, 0);
  for (ByteView other : {ByteView(), ByteView(zeros), box1.view().first(31)}) {
    const std::string before = Stored(a);
    EXPECT_FALSE(a.InviteBoxClosed(other));
    EXPECT_EQ(Stored(a), before);
  }
  EXPECT_TRUE(a.InviteBoxClosed(box1));
  EXPECT_EQ(due(second.Expires + 1), (std::vector<Bytes>{ToBytes(box2.view())}));
  EXPECT_FALSE(a.InviteBoxClosed(box1));

  // Closed, the invite can be pruned; unclosed, it stays.
  std::vector<PendingInvite> kept = PruneInvites(a.Invites, UnixSeconds(third.Expires + 86401));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].OTKPub, second.OTK);
  EXPECT_EQ(kept[1].OTKPub, third.OTK);
}

}  // namespace
}  // namespace zelvo::core

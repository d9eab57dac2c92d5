// Link codes: their texts and address, scanning and parsing with every
// refusal, the key packet, joining and accepting, renewal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "core/test_util.h"
#include "crypto/hkdf.h"

namespace zelvo::core {
namespace {

// The first name is the one written into the address of a code without a host. An address on the
// second name is accepted as the same deployment.
const RelayHosts kRelays{"relay.zelvo.test", {"zelvo.test"}};
// Times passed in are milliseconds, while a code stores its expiry in whole seconds, hence the
// ToSeconds in the comparisons below.
constexpr UnixMillis kNow(1'765'713'600'000);

// The code shown at kNow expires 120 s later.
constexpr UnixMillis kExp = kNow.Plus(120'000);

// The raw code of a version-2 text, to be changed and put back.
Bytes RawOf(const std::string& text) { return Unbase64Url(std::string_view(text).substr(5)).value(); }
// The prefix is free to choose, so a test can put the version-2 mark on a version-1 body.
std::string TextOf(std::string_view prefix, ByteView raw) { return Cat(prefix, Base64Url(raw)); }

TEST(LinkCode, TextsHaveTheirFixedLengths) {
  LinkWait w = NewLinkWait("", kNow);
  // 102 raw bytes and 1,254 raw bytes, in unpadded base64 after the prefix.
  EXPECT_EQ(w.Code().Text().size(), 141u);
  // Both sizes divide by three, so no bits are left over: 102 / 3 * 4 = 136 and 1,254 / 3 * 4 =
  // 1,672, each plus the 5 characters of the prefix. The 1,152 bytes between them are the
  // 1,184-byte key taking the place of its 32-byte hash.
  EXPECT_EQ(w.Code().TextV1().size(), 1677u);
  EXPECT_EQ(w.Code().Exp, ToSeconds(kExp));
  LinkWait hosted = NewLinkWait("relay.example:8443", kNow);
  EXPECT_EQ(hosted.Code().Encode(kRelays), "https://relay.example:8443/l#" + hosted.Code().Text());
  EXPECT_EQ(w.Code().Encode(kRelays), "https://relay.zelvo.test/l#" + w.Code().Text());
}

// The box secrets, worked out with Python's `cryptography` package:
//   HKDF(SHA256, length=32, salt=None, info=label).derive(b'\x03' * 32)
TEST(LinkCode, BoxSecretsComeFromTheRendezvousSecret) {
  // Only RV is set, which shows that the three boxes depend on nothing else. Renewal relies on
  // this: X and the expiry change while the boxes stay.
  LinkCode c;
  c.RV = Bytes(32, 0x03);
  EXPECT_EQ(Hex(c.CompBox()), "b71a48377edf097d37818cce9874d4cbf64fe3d472159b8c23b6873d34efb69b");
  EXPECT_EQ(Hex(c.PhoneBox()), "8efe2665bf6b23107a011b5a5c05fb5912e291041c71f6f69e9bfe3c44332d8c");
  EXPECT_EQ(Hex(c.KeyBox()), "6f6bcb02b2d580caf1bccf376d7a46f9b9518b3d15b6975f2faa7e4f86803b4f");
}

// The limit of 2,017 characters counts the code alone. Blanks around it and an address in front
// are removed first, so both pass with a code of full length, and one more "A" fails with or
// without the address. The text is only split here, not decoded, so a body of plain "A"s will do.
TEST(LinkCode, SplitsScannedText) {
  const std::string code = Cat("ZLL2:", std::string(2012, 'A'));  // 2,017 characters
  struct Case {
    std::string text;
    bool ok;
    std::string host;
  } cases[] = {
      {code, true, ""},
      {Cat(code, "A"), false, ""},
      {Cat(" \n", code, "\t "), true, ""},
      {Cat("https://relay.example:8443/l#", code), true, "relay.example:8443"},
      {Cat("https://relay.example/l#", code, "A"), false, ""},
      {Cat("see ", code), false, ""},
      {Cat(code, "."), false, ""},
      {"ZLL3:AAAA", false, ""},
      {"http://relay.example/l#ZLL2:AAAA", false, ""},
      {"https://relay.example/i#ZLL2:AAAA", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::optional<LinkQR> qr = splitLinkQR(c.text);
    // Stops the test on a mismatch, and the branch below reads the host only when there is a
    // result.
    ASSERT_EQ(qr.has_value(), c.ok) << c.text.substr(0, 40);
    if (qr) {
      EXPECT_EQ(qr->host, c.host);
    }
  }
}

TEST(LinkCode, ParsesBothVersionsAndTheAddress) {
  LinkWait w = NewLinkWait("", kNow);
  const LinkCode& shown = w.Code();
  for (const std::string& text : {shown.Text(), shown.Encode(kRelays), "https://zelvo.test/l#" + shown.Text()}) {
    Result<LinkCode> c = ParseLinkCode(text, kNow, kRelays);
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_TRUE(c->NeedKey()) << "a version-2 code carries only the key's hash";
    EXPECT_EQ(c->X, shown.X);
    EXPECT_EQ(c->RV, shown.RV);
    EXPECT_EQ(c->KEMHash, shown.KEMHash);
    EXPECT_EQ(c->Exp, shown.Exp);
    // An address on a default relay name leaves Host empty, so the result is the same whether the
    // bare text or the address was scanned.
    EXPECT_EQ(c->Host, "");
  }
  Result<LinkCode> v1 = ParseLinkCode(shown.TextV1(), kNow, kRelays);
  ASSERT_TRUE(v1) << v1.error().Message();
  EXPECT_EQ(v1->KEM, shown.KEM);
  // Version 1 carries the key and has no room for its hash, so parsing has to work the hash out
  // from the key.
  EXPECT_EQ(v1->KEMHash, shown.KEMHash);

  // A code naming a default host by name matches an address on the other
  // default name; the code's own host comes back as written.
  LinkWait named = NewLinkWait("zelvo.test", kNow);
  Result<LinkCode> c = ParseLinkCode("https://relay.zelvo.test/l#" + named.Code().Text(), kNow, kRelays);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Host, "zelvo.test");
}

TEST(LinkCode, ParseRefusals) {
  LinkWait w = NewLinkWait("", kNow);
  const std::string good = w.Code().Text();
  const Bytes raw = RawOf(good);
  // Edits a copy of the raw bytes and encodes it again. The base64 is then well formed, and a
  // refusal must come from the changed field.
  auto changed = [&](auto edit) {
    Bytes r = raw;
    edit(r);
    return TextOf("ZLL2:", r);
  };
  LinkCode v1 = w.Code();
  Bytes bad_kem = v1.KEM;
  bad_kem[0] = 0xFF;  // the first 12-bit value becomes 4,095, above the modulus
  bad_kem[1] = 0xFF;
  v1.KEM = bad_kem;
  // With a one-byte host the raw code is 103 bytes: its last base64
  // character carries four unused bits, which must be zero.
  std::string spare_bits = NewLinkWait("a", kNow).Code().Text();
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Setting the lowest bit touches only unused bits: 103 bytes leave one byte for the last two
  // characters, so the final index is 0, 16, 32 or 48, and "A" becomes "B", for example. A decoder
  // that ignored those bits would return the same 103 bytes and accept a second spelling of one
  // code.
  spare_bits.back() = alphabet[alphabet.find(spare_bits.back()) | 1];

  struct Case {
    const char* name;
    std::string text;
    UnixMillis now;
    const Error* want;
  } cases[] = {
      {"not a code", "hello", kNow, &ErrLinkCode()},
      {"trailing bits", spare_bits, kNow, &ErrLinkCode()},
      {"short", TextOf("ZLL2:", ByteView(raw).first(101)), kNow, &ErrLinkCode()},
      {"version byte", changed([](Bytes& r) { r[0] = 1; }), kNow, &ErrLinkCode()},
      {"v2 text, v1 body", TextOf("ZLL2:", RawOf(w.Code().TextV1())), kNow, &ErrLinkCode()},
      {"host length", changed([](Bytes& r) { r[101] = 1; }), kNow, &ErrLinkCode()},
      {"bad host", changed([](Bytes& r) {
         // Byte 101 is the length of the host. It matches the three bytes added, so only the slash
         // is at fault; the case before sets a length of 1 with no host behind it.
         r[101] = 3;
         r.insert(r.end(), {'a', '/', 'b'});
       }), kNow, &ErrLinkCode()},
      {"other host in address", "https://relay.example/l#" + good, kNow, &ErrLinkCode()},
      {"bad v1 key", v1.TextV1(), kNow, &ErrLinkCode()},
      {"zero X25519 key", changed([](Bytes& r) { std::fill(r.begin() + 1, r.begin() + 33, 0); }), kNow,
       &ErrLinkCode()},
      {"expiry 721 s ahead", good, kExp.Minus(721'000), &ErrLinkCode()},
      {"601 s past expiry", good, kExp.Plus(601'000), &ErrLinkExpired()},
  };
  for (const Case& c : cases) {
    Result<LinkCode> r = ParseLinkCode(c.text, c.now, kRelays);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().SameAs(*c.want)) << c.name << ": " << r.error().Message();
  }
  // Each side allows 600 s of clock difference. A new code lives 120 s, so the earliest accepted
  // time is 120 + 600 = 720 s before expiry and the latest is 600 s after it. One second further,
  // the early side gives ErrLinkCode and the late side ErrLinkExpired.
  for (UnixMillis now : {kExp.Minus(720'000), kExp.Plus(600'000)}) {
    EXPECT_TRUE(ParseLinkCode(good, now, kRelays)) << "at the edges of the window";
  }
}

TEST(LinkCode, TakesOnlyItsOwnKeyPacket) {
  LinkWait w = NewLinkWait("", kNow);
  // Parsed from version-2 text, this code knows only the hash of the key, and TakeKey has to hold
  // each packet against that hash.
  LinkCode c = ParseLinkCode(w.Code().Text(), kNow, kRelays).value();
  const Bytes good = w.Code().KeyPacket().value();
  ASSERT_EQ(good.size(), kLinkPacketSize);
  LinkWait other = NewLinkWait("", kNow);

  auto changed = [&](size_t at, uint8_t v) {
    Bytes p = good;
    p[at] = v;
    return p;
  };
  // The filler of a key packet must be zero to the last byte, unlike that of a join packet, which
  // Accept does not examine.
  struct Case {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"one non-zero filler byte", changed(kLinkPacketSize - 1, 1)},
      {"another key", other.Code().KeyPacket().value()},
      {"magic", changed(0, 'X')},
      {"short", Bytes(good.begin(), good.end() - 1)},
      {"long", [&] {
         Bytes p = good;
         p.push_back(0);
         return p;
       }()},
  };
  // All cases use the same code object, so a refusal that stored anything would also spoil the
  // good packet taken after the loop.
  for (const Case& k : cases) {
    EXPECT_TRUE(c.TakeKey(k.packet).error().SameAs(ErrLink())) << k.name;
    EXPECT_TRUE(c.NeedKey()) << k.name << ": the code must stay as it was";
  }
  ASSERT_TRUE(c.TakeKey(good));
  EXPECT_EQ(c.KEM, w.Code().KEM);

  // A default code has no key to send, so there is no packet to build.
  LinkCode empty;
  EXPECT_TRUE(empty.KeyPacket().error().SameAs(ErrLink()));
}

TEST(LinkCode, JoinAndAcceptAgreeOnOneSession) {
  LinkWait w = NewLinkWait("", kNow);
  LinkCode c = ParseLinkCode(w.Code().Text(), kNow, kRelays).value();
  EXPECT_TRUE(LinkJoin(kNow, c).error().SameAs(ErrLinkCode())) << "the key is not fetched yet";
  ASSERT_TRUE(c.TakeKey(w.Code().KeyPacket().value()));
  // The limit is exact to the millisecond: 600,001 ms after expiry is refused, 600,000 ms is still
  // accepted just below.
  EXPECT_TRUE(LinkJoin(kExp.Plus(600'001), c).error().SameAs(ErrLinkExpired()));

  Result<LinkJoined> joined = LinkJoin(kExp.Plus(600'000), c);
  ASSERT_TRUE(joined) << joined.error().Message();
  ASSERT_EQ(joined->packet.size(), kLinkPacketSize);

  // The two devices use clocks that are 720 s apart here (120 s of lifetime and 600 s past
  // expiry). Each side checks only its own time, so the packet is still taken.
  Result<LinkSess> taken = w.Accept(joined->packet, kNow);
  ASSERT_TRUE(taken) << taken.error().Message();
  LinkMsg wait_msg{.Op = "wait"};
  // Opening on one side what the other sealed proves that both derived the same keys, as a wrong
  // key would fail to open it.
  Bytes sealed = joined->session.Seal(wait_msg).value();
  Result<LinkMsg> got = taken->Open(sealed);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Op, "wait");

  // Used up: the same or any other packet is refused.
  EXPECT_TRUE(w.Accept(joined->packet, kNow).error().SameAs(ErrLink()));
}

TEST(LinkCode, AcceptRefusesWrongPacketsAndKeepsWaiting) {
  LinkWait w = NewLinkWait("", kNow);
  LinkCode c = w.Code();  // the main device's copy once the key is fetched
  LinkJoined j = LinkJoin(kNow, c).value();

  Bytes wrong_confirm = j.packet;
  // The confirmation value starts at 1,124: 4 bytes of magic, the 32-byte ephemeral key and the
  // 1,088-byte ciphertext come first. It ends at 1,156, so byte 2,000 below lies in the filler.
  wrong_confirm[1124] ^= 1;
  Bytes magic = j.packet;
  magic[3] = '2';
  Bytes filler = j.packet;
  filler[2000] = 7;  // the filler is not examined

  EXPECT_TRUE(w.Accept(wrong_confirm, kNow).error().SameAs(ErrLink()));
  EXPECT_TRUE(w.Accept(magic, kNow).error().SameAs(ErrLink()));
  EXPECT_TRUE(w.Accept(ByteView(j.packet).first(kLinkPacketSize - 1), kNow).error().SameAs(ErrLink()));
  // The waiting device gives only 30 s of grace after expiry, against the 600 s that LinkJoin
  // allows on the joining side.
  EXPECT_TRUE(w.Accept(j.packet, kExp.Plus(30'001)).error().SameAs(ErrLinkExpired()));
  // After every refusal the wait still takes the right packet, up to 30 s
  // after the expiry.
  EXPECT_TRUE(w.Accept(filler, kExp.Plus(30'000)));
}

TEST(LinkCode, RenewKeepsTheBoxesAndDisablesTheOldWait) {
  LinkWait first = NewLinkWait("relay.example", kNow);
  // Taken as a copy before Renew, because the old code is compared with the new one and a packet
  // is joined to it.
  const LinkCode old = first.Code();
  LinkJoined j = LinkJoin(kNow, old).value();

  LinkWait next = first.Renew(kExp);
  EXPECT_NE(next.Code().X, old.X);
  // The new lifetime counts from the time given to Renew, here kExp, so the expiry moves 120 s
  // beyond the old one.
  EXPECT_EQ(next.Code().Exp, ToSeconds(kExp).Plus(120));
  EXPECT_EQ(next.Code().KEMHash, old.KEMHash);
  EXPECT_EQ(next.Code().Host, "relay.example");
  EXPECT_EQ(Hex(next.Code().CompBox()), Hex(old.CompBox()));
  EXPECT_EQ(Hex(next.Code().PhoneBox()), Hex(old.PhoneBox()));
  EXPECT_EQ(Hex(next.Code().KeyBox()), Hex(old.KeyBox()));
  // With the key unchanged, a key packet made for the old code also fits the hash in the new one.
  EXPECT_EQ(next.Code().KeyPacket().value(), old.KeyPacket().value());

  EXPECT_TRUE(first.Accept(j.packet, kNow).error().SameAs(ErrLink())) << "renewed waits take nothing";
  // The key and RV are the same in both codes, so the changed X is what makes the old packet fail.
  // The refusal does not use up the new wait, which takes a fresh packet below.
  EXPECT_TRUE(next.Accept(j.packet, kExp).error().SameAs(ErrLink())) << "joined to the old X";
  LinkJoined again = LinkJoin(kExp, next.Code()).value();
  EXPECT_TRUE(next.Accept(again.packet, kExp));
}

}  // namespace
}  // namespace zelvo::core

// The link session: its keys and transcript against values worked out
// outside the code, sealing and opening in both roles, counters, and the
// rules of each message.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/encoding.h"
#include "core/account/account.h"
#include "core/account_fixtures.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "core/link/link_session.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"

namespace zelvo::core {
namespace {

// Fixed inputs: X = 01.., KEM = 02.. (1,184), RV = 03.., Exp = 0x01020304,
// ephemeral key = 04.., ciphertext = 05.. (1,088), agreement output 06..,
// KEM secret 07.. (all 32 bytes unless said).
LinkCode FixedCode() {
  LinkCode c;
  c.X = Bytes(32, 0x01);
  c.KEM = Bytes(1184, 0x02);
  c.RV = Bytes(32, 0x03);
  c.Exp = UnixSeconds(0x01020304);
  return c;
}
const Bytes kEph(32, 0x04);
const Bytes kCt(1088, 0x05);

std::pair<LinkSess, Secret> FixedSession(LinkRole role) {
  return newLinkSess(kEph, kCt, Secret(Bytes(32, 0x06)), FixedCode(), Secret(Bytes(32, 0x07)), role);
}

// Worked out with Python (hashlib and the `cryptography` package):
//   tr  = sha256(b"zelvo-link-v1" + X + sha256(KEM) + RV + exp.to_bytes(4, "big")
//                + eph + sha256(ct))
//   okm = HKDF(SHA256, 96, salt=tr, info=b"zelvo-link-v1").derive(b"\x06"*32 + b"\x07"*32)
//   pt  = len(js).to_bytes(4, "big") + js + zeros to 16,368 with js = b'{"op":"wait"}'
//   pkt = AESGCM(key).encrypt(b"\0"*8 + counter.to_bytes(4, "big"), pt, b"zelvo-link-msg-v1")
// The waiting role seals with okm[0:32], the joining role with okm[32:64];
// okm[64:96] is the confirmation value.
constexpr const char* kTranscript = "91705445d9ee5241ae9654cfa02d616fe661e0bf317f4e6834c22cce7a3c8039";
constexpr const char* kConfirm = "b3ac02125558bb3eaa77199676bcbf2cddef58fee4dcd2215fcda94ec492c9be";
constexpr const char* kWaitingFirstSha = "cb551757aa91d44dc82180f007e559de1fd41cd0d608f9183c6caa7c249d89af";
constexpr const char* kJoiningSecondSha = "83e3e8d9606a0d2c72404bafbb7c3d18b74c806f9897db91fe6e914965dcc900";

// A packet sealed by hand, as a peer would, with the waiting role's key
// and counter 0 of the fixed session.
Bytes SealAsWaiting(ByteView plain) {
  Bytes ikm(32, 0x06);
  ikm.resize(64, 0x07);
  Secret okm = crypto::HKDF(ikm, Unhex(kTranscript).value(), "zelvo-link-v1", 96);
  const std::array<uint8_t, 12> nonce{};
  return crypto::Seal(ByteView(okm.data(), 32), nonce, plain, AsBytes("zelvo-link-msg-v1"));
}

TEST(LinkSession, KeysAndTranscriptMatchKnownAnswers) {
  EXPECT_EQ(Hex(linkTranscript(kEph, kCt, FixedCode())), kTranscript);
  LinkCode hosted = FixedCode();
  hosted.Host = "relay.example";
  EXPECT_EQ(Hex(linkTranscript(kEph, kCt, hosted)), kTranscript) << "the host is not part of it";

  auto [waiting, confirm] = FixedSession(LinkRole::kWaiting);
  EXPECT_EQ(Hex(confirm), kConfirm);
  Bytes first = waiting.Seal(LinkMsg{.Op = "wait"}).value();
  EXPECT_EQ(Hex(crypto::Sha256(first)), kWaitingFirstSha);

  auto [joining, confirm2] = FixedSession(LinkRole::kJoining);
  EXPECT_EQ(Hex(confirm2), kConfirm);
  ASSERT_TRUE(joining.Seal(LinkMsg{.Op = "no"}));
  Bytes second = joining.Seal(LinkMsg{.Op = "wait"}).value();
  EXPECT_EQ(Hex(crypto::Sha256(second)), kJoiningSecondSha) << "the second message uses counter 1";
}

TEST(LinkSession, RolesCrossAndCountersGuardOrder) {
  auto [waiting, c1] = FixedSession(LinkRole::kWaiting);
  auto [joining, c2] = FixedSession(LinkRole::kJoining);

  Bytes done = waiting.Seal(LinkMsg{.Op = "done"}).value();
  EXPECT_TRUE(waiting.Open(done).error().SameAs(ErrLink())) << "a device cannot open its own message";
  EXPECT_EQ(waiting.opened(), 0u);

  Bytes no = waiting.Seal(LinkMsg{.Op = "no"}).value();
  EXPECT_TRUE(joining.Open(no).error().SameAs(ErrLink())) << "counter 0 expected first";
  EXPECT_EQ(joining.opened(), 0u) << "a failed open uses up no counter";
  EXPECT_EQ(joining.Open(done).value().Op, "done");
  EXPECT_TRUE(joining.Open(done).error().SameAs(ErrLink())) << "a replay fails";
  EXPECT_EQ(joining.opened(), 1u);
  EXPECT_EQ(joining.Open(no).value().Op, "no");

  Bytes tampered = joining.Seal(LinkMsg{.Op = "wait"}).value();
  tampered[100] ^= 1;
  EXPECT_TRUE(waiting.Open(tampered).error().SameAs(ErrLink()));
  EXPECT_TRUE(waiting.Open(ByteView(tampered).first(kLinkPacketSize - 1)).error().SameAs(ErrLink()));

  joining.Wipe();
  EXPECT_TRUE(joining.Seal(LinkMsg{.Op = "wait"}).error().SameAs(ErrLink())) << "a wiped session seals nothing";
}

// A well-formed offer of a desktop with the secret of its mailbox.
LinkMsg Offer() {
  LinkMsg m{.Op = "offer"};
  m.BoxSec = Bytes(32, 0x44);
  m.Dev = testing::Dev(7, 2, 0x30);
  m.Dev->Box = BoxAddr(m.BoxSec);
  return m;
}

LinkMsg Pack() {
  return LinkMsg{.Op = "pack",
                 .File = Base64Url(Bytes(16, 0x09)),
                 .Key = Bytes(32, 0x0A),
                 .SHA = Bytes(32, 0x0B),
                 .Size = kMaxLinkPack};
}

TEST(LinkSession, MessageRules) {
  struct Case {
    const char* name;
    LinkMsg msg;
    bool valid;
  };
  auto offer = [](auto edit) {
    LinkMsg m = Offer();
    edit(m);
    return m;
  };
  auto pack = [](auto edit) {
    LinkMsg m = Pack();
    edit(m);
    return m;
  };
  const Case cases[] = {
      {"offer", Offer(), true},
      {"offer, secret of another box", offer([](LinkMsg& m) { m.BoxSec[0] ^= 1; }), false},
      {"offer, device 0", offer([](LinkMsg& m) { m.Dev->ID = DevID{0}; }), false},
      {"offer, kind 0", offer([](LinkMsg& m) { m.Dev->Kind = 0; }), false},
      {"offer, name not clean", offer([](LinkMsg& m) { m.Dev->Name = "Lap\xE2\x80\x8Btop"; }), false},
      {"offer, no device", offer([](LinkMsg& m) { m.Dev.reset(); }), false},
      {"offer with a size", offer([](LinkMsg& m) { m.Size = 1; }), false},
      {"pack of 512 MiB", Pack(), true},
      {"pack of 1 byte", pack([](LinkMsg& m) { m.Size = 1; }), true},
      {"pack one byte over", pack([](LinkMsg& m) { m.Size = kMaxLinkPack + 1; }), false},
      {"pack of 0 bytes", pack([](LinkMsg& m) { m.Size = 0; }), false},
      {"pack, file of 15 bytes", pack([](LinkMsg& m) { m.File = Base64Url(Bytes(15, 1)); }), false},
      {"pack, file of 17 bytes", pack([](LinkMsg& m) { m.File = Base64Url(Bytes(17, 1)); }), false},
      {"pack, padded file", pack([](LinkMsg& m) { m.File += "=="; }), false},
      {"pack, short key", pack([](LinkMsg& m) { m.Key.pop_back(); }), false},
      {"pack with a box secret", pack([](LinkMsg& m) { m.BoxSec = Bytes(32, 1); }), false},
      {"wait", LinkMsg{.Op = "wait"}, true},
      {"done", LinkMsg{.Op = "done"}, true},
      {"no", LinkMsg{.Op = "no"}, true},
      {"wait with a key", LinkMsg{.Op = "wait", .Key = Bytes(32, 1)}, false},
      {"no with a file", LinkMsg{.Op = "no", .File = Base64Url(Bytes(16, 1))}, false},
      {"unknown op", LinkMsg{.Op = "hello"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.msg.valid(), c.valid) << c.name;
    auto [waiting, c1] = FixedSession(LinkRole::kWaiting);
    auto [joining, c2] = FixedSession(LinkRole::kJoining);
    Result<Bytes> sealed = waiting.Seal(c.msg);
    ASSERT_EQ(sealed.has_value(), c.valid) << c.name;
    if (c.valid) {
      Result<LinkMsg> opened = joining.Open(*sealed);
      ASSERT_TRUE(opened) << c.name;
      EXPECT_EQ(json::Encode(*opened), json::Encode(c.msg)) << c.name;
      continue;
    }
    EXPECT_TRUE(sealed.error().SameAs(ErrLink())) << c.name;
    EXPECT_EQ(waiting.sent(), 0u) << c.name;

    // The same message sealed by hand as a peer would: refused on opening.
    std::string js = json::Encode(c.msg);
    Bytes plain(kLinkPacketSize - 16, 0);
    plain[3] = static_cast<uint8_t>(js.size());
    plain[2] = static_cast<uint8_t>(js.size() >> 8);
    std::copy(js.begin(), js.end(), plain.begin() + 4);
    EXPECT_TRUE(joining.Open(SealAsWaiting(plain)).error().SameAs(ErrLink())) << c.name;
    EXPECT_EQ(joining.opened(), 0u) << c.name;
  }
}

// The JSON may fill the whole room after the length field (here a "wait"
// padded with blanks, which JSON allows); a length one beyond it is refused.
TEST(LinkSession, LengthFieldUpToTheLargestMessage) {
  struct Case {
    uint32_t length;
    bool opens;
  } cases[] = {{kMaxLinkMsgJson, true}, {kMaxLinkMsgJson + 1, false}};
  for (Case c : cases) {
    auto [joining, confirm] = FixedSession(LinkRole::kJoining);
    Bytes plain(kLinkPacketSize - 16, 0);
    plain[0] = static_cast<uint8_t>(c.length >> 24);
    plain[1] = static_cast<uint8_t>(c.length >> 16);
    plain[2] = static_cast<uint8_t>(c.length >> 8);
    plain[3] = static_cast<uint8_t>(c.length);
    const std::string js = std::string(R"({"op":"wait"})") + std::string(kMaxLinkMsgJson - 13, ' ');
    std::copy(js.begin(), js.end(), plain.begin() + 4);
    Result<LinkMsg> got = joining.Open(SealAsWaiting(plain));
    ASSERT_EQ(got.has_value(), c.opens) << c.length;
    if (c.opens) {
      EXPECT_EQ(got->Op, "wait");
    } else {
      EXPECT_TRUE(got.error().SameAs(ErrLink())) << c.length;
    }
  }
}

}  // namespace
}  // namespace zelvo::core

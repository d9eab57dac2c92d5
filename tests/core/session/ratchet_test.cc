/*
 * Drives the two ratchets of a session through reordering, loss, repeats, tampering and key
 * renewal, and pins the byte and JSON forms of the header. Messages are usually encrypted in a
 * batch and then handed over in a chosen order, which is what fills the receiver's skip store.
 * Alice has to send first, because Bob gets a sending chain only by reading. Many tests end by
 * opening genuine messages after the refused ones, to show that a refusal used up no key and moved
 * no chain.
 */
#include "core/session/ratchet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/errors.h"
#include "crypto/errors.h"
#include "i18n/err.h"
#include "core/ratchet_session.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

Bytes text(const std::string& s) { return ToBytes(s); }

// Sends `count` messages from `from`; message i carries the text "m<i>".
std::vector<Encrypted> sendMany(Ratchet& from, size_t count, const std::string& tag = "m") {
  std::vector<Encrypted> out;
  out.reserve(count);
  // The sender reads nothing in between, so the messages lie on one chain with consecutive N and
  // can be delivered in any order or not at all.
  for (size_t i = 0; i < count; ++i) {
    Result<Encrypted> m = from.Encrypt(text(Cat(tag, std::to_string(i))));
    EXPECT_TRUE(m) << m.error().Message();
    out.push_back(*std::move(m));
  }
  return out;
}

TEST(Ratchet, OutOfOrderMessagesOpenFromTheSkipStore) {
  Session s = NewSession();
  std::vector<Encrypted> m = sendMany(s.alice, 3);
  expectOpens(s.bob, m[2], "m2");
  // Reaching N = 2 passes over 0 and 1 and stores a key for each. Opening m0 and m1 takes them out
  // again, hence the 0 at the end.
  EXPECT_EQ(s.bob.Skip.size(), 2u);
  expectOpens(s.bob, m[0], "m0");
  expectOpens(s.bob, m[1], "m1");
  EXPECT_EQ(s.bob.Skip.size(), 0u);
}

TEST(Ratchet, ResponderCannotSendBeforeItReads) {
  Session s = NewSession();
  std::string before = Json(s.bob);
  Result<Encrypted> m = s.bob.Encrypt(text("too early"));
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Is(i18n::E("err.core.sessionNotReady")));
  EXPECT_EQ(Json(s.bob), before);

  // Bob starts with an empty sending chain key. Alice's first message brings her ratchet key, and
  // the root step it sets off gives him a chain to send on.
  expectOpens(s.bob, *s.alice.Encrypt(text("hi")), "hi");
  Result<Encrypted> reply = s.bob.Encrypt(text("now I can"));
  ASSERT_TRUE(reply);
  expectOpens(s.alice, *reply, "now I can");
}

TEST(Ratchet, AGapOfAThousandIsTheLimit) {
  Session s = NewSession();
  std::vector<Encrypted> m = sendMany(s.alice, 1002);
  // m1001 as the first message needs the keys of 0 to 1000, which is 1,001; m1000 needs only 0 to
  // 999.
  expectRefused(s.bob, m[1001].header, m[1001].ciphertext, ErrTooManySkipped(), "a gap of 1,001");
  expectOpens(s.bob, m[1000], "m1000");
  EXPECT_EQ(s.bob.Skip.size(), 1000u);
  // The refusal above was not final: with m1000 read, m1001 is simply the next in order and leaves
  // no gap.
  expectOpens(s.bob, m[1001], "m1001");
  expectOpens(s.bob, m[0], "m0");
}

// The store keeps at most 2,000 keys; a gap that needs more room drops the
// oldest keys instead of refusing the message for good.
TEST(Ratchet, AFullSkipStoreGivesUpItsOldestKeys) {
  Session s = NewSession();
  std::vector<Encrypted> m = sendMany(s.alice, 2004);
  // The store is filled in two hops because one gap may not exceed 1,000: 1,000 keys here and 500
  // in the next line.
  expectOpens(s.bob, m[1000], "m1000");  // skips 0..999
  expectOpens(s.bob, m[1501], "m1501");  // skips 1001..1500
  ASSERT_EQ(s.bob.Skip.size(), 1500u);

  // The copy lets both outcomes, exactly full and one too many, start from the same 1,500 keys.
  Ratchet spare = s.bob;
  expectOpens(spare, m[2002], "m2002");  // 500 more keys: room without dropping
  EXPECT_EQ(spare.Skip.size(), 2000u);
  expectOpens(spare, m[0], "m0");

  expectOpens(s.bob, m[2003], "m2003");  // 501 more keys: the oldest one goes
  EXPECT_EQ(s.bob.Skip.size(), 2000u);
  // Keys 1502 to 2002 would bring the store to 2,001, so just one has to go. Key 0 is lost, while
  // its neighbour m1 and the newly stored m2002 still open.
  expectRefused(s.bob, m[0].header, m[0].ciphertext, crypto::ErrDecrypt(), "the dropped oldest key");
  expectOpens(s.bob, m[1], "m1");
  expectOpens(s.bob, m[2002], "m2002");
}

// Losses fill the store over time; once full, later gaps still open.
TEST(Ratchet, ASessionWithAFullStoreKeepsWorkingAcrossSteps) {
  Session s = NewSession();
  for (int round = 0; round < 6; ++round) {
    std::string tag = Cat("a", std::to_string(round), "-");
    std::vector<Encrypted> m = sendMany(s.alice, 501, tag);
    expectOpens(s.bob, m[500], Cat(tag, "500"));  // 500 lost
    // Bob's answer makes Alice take a new ratchet key, so the next 501 messages start again at N =
    // 0 and the gap stays at 500 each round.
    std::vector<Encrypted> back = sendMany(s.bob, 1, "b");
    expectOpens(s.alice, back[0], "b0");
  }
  // Six rounds lose 6 * 500 = 3,000 messages, so 1,000 keys have been dropped by now. The ten that
  // m10 adds below push out ten more, and m3 is among the new ones.
  EXPECT_EQ(s.bob.Skip.size(), 2000u);
  std::vector<Encrypted> m = sendMany(s.alice, 11);
  expectOpens(s.bob, m[10], "m10");
  EXPECT_EQ(s.bob.Skip.size(), 2000u);
  expectOpens(s.bob, m[3], "m3");
}

TEST(Ratchet, AMessageOpensOnlyOnce) {
  Session s = NewSession();
  std::vector<Encrypted> m = sendMany(s.alice, 3);
  expectOpens(s.bob, m[0], "m0");
  // m0 was read in order, so its key was never stored and the chain has moved past it. The second
  // refusal below differs: m1's key was in the store and left it when m1 opened.
  expectRefused(s.bob, m[0].header, m[0].ciphertext, crypto::ErrDecrypt(), "in order, read again");
  expectOpens(s.bob, m[2], "m2");
  expectOpens(s.bob, m[1], "m1");
  expectRefused(s.bob, m[1].header, m[1].ciphertext, crypto::ErrDecrypt(), "from the store, read again");
}

TEST(Ratchet, AFlippedBitChangesNothing) {
  Session s = NewSession();
  std::vector<Encrypted> m = sendMany(s.alice, 3);
  expectOpens(s.bob, m[0], "m0");
  // m1 is the next in order, while m2 would first have to store the key of m1, so both ways
  // through Decrypt meet a damaged ciphertext.
  for (size_t i : {size_t{1}, size_t{2}}) {
    // The first and the last bit of the ciphertext. For m1, 2 bytes of text and a 16-byte tag make
    // 18 bytes, so the last is bit 143: byte 17, mask 0x80.
    for (size_t bit : {size_t{0}, m[i].ciphertext.size() * 8 - 1}) {
      Bytes ct = m[i].ciphertext;
      ct[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      expectRefused(s.bob, m[i].header, ct, crypto::ErrDecrypt(), "flipped bit " + std::to_string(bit));
    }
  }
  // Opening m2 before m1 still needs both keys, so this fails if a refused copy had advanced the
  // chain or used up a key.
  expectOpens(s.bob, m[2], "m2");
  expectOpens(s.bob, m[1], "m1");
}

// Every header field is bound to the ciphertext.
TEST(Ratchet, AChangedHeaderIsRefused) {
  Session s = NewSession();
  std::vector<Encrypted> m = sendMany(s.alice, 2);
  expectOpens(s.bob, m[0], "m0");
  Header h = m[1].header;
  // Each row alters a copy of m1's header, which has N = 1 and PN = 0, and keeps the ciphertext.
  // The byte form of a classic header ends after N (see Header.ByteForm), so stray PN2 or PE
  // values have to be refused in their own right.
  struct Case {
    const char* why;
    Header header;
  } cases[] = {
      {"another N", [&] { Header x = h; x.N = 0; return x; }()},
      {"another PN", [&] { Header x = h; x.PN = 1; return x; }()},
      {"DH of 31 bytes", [&] { Header x = h; x.DH.pop_back(); return x; }()},
      {"DH of 33 bytes", [&] { Header x = h; x.DH.push_back(1); return x; }()},
      {"all-zero DH", [&] { Header x = h; x.DH.assign(32, 0); return x; }()},
      {"another DH", [&] { Header x = h; x.DH[5] ^= 1; return x; }()},
      {"PN2 without a post-quantum part", [&] { Header x = h; x.PN2 = 5; return x; }()},
      {"PE without a post-quantum part", [&] { Header x = h; x.PE = 1; return x; }()},
      {"a post-quantum part on a classic session", [&] { Header x = h; x.PQ = {1}; x.PN2 = 1; return x; }()},
  };
  for (const Case& c : cases) {
    expectRefused(s.bob, c.header, m[1].ciphertext, crypto::ErrDecrypt(), c.why);
  }
  // The unchanged header still opens, so even the foreign DH, which looks like a new peer key,
  // left Bob's root and chains alone.
  expectOpens(s.bob, m[1], "m1");
}

TEST(Ratchet, TheSessionsDataIsBoundToo) {
  Session s = NewSession();
  Result<Encrypted> m = s.alice.Encrypt(text("x"));
  ASSERT_TRUE(m);
  // Only Bob's copy changes. Both sides still derive the same message key, but AD is authenticated
  // ahead of the header bytes, so the tag no longer matches.
  s.bob.AD[0] ^= 1;
  expectRefused(s.bob, m->header, m->ciphertext, crypto::ErrDecrypt(), "another AD");
}

TEST(Ratchet, AStepRenewsTheKeyAndCountsThePreviousChain) {
  Session s = NewSession();
  std::vector<Encrypted> first = sendMany(s.alice, 4);
  for (size_t i = 0; i < 4; ++i) expectOpens(s.bob, first[i], Cat("m", std::to_string(i)));
  std::vector<Encrypted> reply = sendMany(s.bob, 2, "r");
  // Reading Bob's new key makes Alice renew her own. Taking r1 before r0 leaves r0's key in her
  // store, where it has to survive that step.
  expectOpens(s.alice, reply[1], "r1");

  Result<Encrypted> next = s.alice.Encrypt(text("after the step"));
  ASSERT_TRUE(next);
  EXPECT_NE(next->header.DH, first[0].header.DH);
  // PN is the length of the chain Alice has left, four messages, and N starts again from 0 on the
  // new one.
  EXPECT_EQ(next->header.PN, 4u);
  EXPECT_EQ(next->header.N, 0u);
  expectOpens(s.bob, *next, "after the step");
  // Bob's first reply, passed over, still opens after Alice has moved on.
  expectOpens(s.alice, reply[0], "r0");
}

TEST(Ratchet, LateMessagesOfAnOldChainOpenAfterTheStep) {
  Session s = NewSession();
  std::vector<Encrypted> old_chain = sendMany(s.alice, 5, "old");
  expectOpens(s.bob, old_chain[0], "old0");
  expectOpens(s.alice, *s.bob.Encrypt(text("turn")), "turn");
  std::vector<Encrypted> new_chain = sendMany(s.alice, 2, "new");
  expectOpens(s.bob, new_chain[1], "new1");  // stores old 1..4 and new 0
  // PN = 5 in new1 tells Bob that the old chain ran up to N = 4. He had read only old0, so he
  // stores 1 to 4 before leaving it, then new0: 4 + 1 = 5.
  EXPECT_EQ(s.bob.Skip.size(), 5u);
  for (size_t i = 1; i < 5; ++i) expectOpens(s.bob, old_chain[i], Cat("old", std::to_string(i)));
  expectOpens(s.bob, new_chain[0], "new0");
  EXPECT_TRUE(s.bob.Skip.empty());
}

TEST(Ratchet, InitSenderRefusesABadPeerKey) {
  // One key has the wrong length. The other has the right one, but X25519 with an all-zero public
  // key gives an all-zero shared secret.
  for (const Bytes& peer : {Bytes(31, 7), Bytes(32, 0)}) {
    Result<Ratchet> r = RatchetInitSender(Bytes(32, 1), Bytes(128, 2), peer);
    ASSERT_FALSE(r);
    // No message is being opened here, so the failure must not look like one that would not
    // decrypt.
    EXPECT_FALSE(r.error().Is(crypto::ErrDecrypt()));
  }
}

TEST(Ratchet, PostQuantumHeaderChecksComeBeforeAnyKeyWork) {
  Session s = NewSession();
  // Encrypted before either side starts the post-quantum half, so these headers carry no part.
  std::vector<Encrypted> m = sendMany(s.alice, 2);
  ASSERT_TRUE(s.alice.startFromSeed(Bytes(32, 4), true));
  ASSERT_TRUE(s.bob.startFromSeed(Bytes(32, 4), false));

  // While waiting for the peer's first post-quantum part, messages go out
  // classic.
  Result<Encrypted> classic = s.alice.Encrypt(text("classic"));
  ASSERT_TRUE(classic);
  EXPECT_TRUE(classic->header.PQ.empty());

  Header pq = m[0].header;
  pq.PQ = Bytes(kMaxPQPart + 1, 1);
  pq.PN2 = 1;
  expectRefused(s.bob, pq, m[0].ciphertext, crypto::ErrDecrypt(), "a part of 213 bytes");
  // Back at the limit of 212 bytes, which leaves PN2 = 0 beside a part as the field under test.
  pq.PQ.resize(kMaxPQPart);
  pq.PN2 = 0;
  expectRefused(s.bob, pq, m[0].ciphertext, crypto::ErrDecrypt(), "PN2 0");
  // Set by hand, since no post-quantum part has been exchanged. The same m0 opens once the lock is
  // off, so being refused cost it nothing.
  s.bob.PQLock = true;
  expectRefused(s.bob, m[0].header, m[0].ciphertext, crypto::ErrDecrypt(), "classic while locked");
  s.bob.PQLock = false;
  expectOpens(s.bob, m[0], "m0");  // not yet locked: classic messages open
}

TEST(Ratchet, WipeForgetsEveryKey) {
  Session s = NewSession();
  std::vector<Encrypted> m = sendMany(s.alice, 3);
  // Reading m2 first gives Bob both chain keys and two stored ones, and the seed is set by hand,
  // so Wipe has something to clear in every field checked below.
  expectOpens(s.bob, m[2], "m2");
  s.bob.PQSeed = Key32(Bytes(32, 9));
  s.bob.Wipe();
  EXPECT_FALSE(s.bob.DHs.has_value());
  EXPECT_TRUE(s.bob.RK.empty() && s.bob.CKs.empty() && s.bob.CKr.empty() && s.bob.PQSeed.empty());
  EXPECT_TRUE(s.bob.Skip.empty());
  expectRefused(s.bob, m[0].header, m[0].ciphertext, crypto::ErrDecrypt(), "a wiped record");
}

// A stored post-quantum ratchet read straight from its text and read
// through the parsed tree must come out the same, and keep working; texts
// either reading refuses must be refused by the other too.
TEST(Ratchet, DirectAndTreeReadingsAgree) {
  Session s = NewPQXDHSession();
  for (int i = 0; i < 6; ++i) {  // far enough for chunks in flight both ways
    Result<Encrypted> a = s.alice.Encrypt(AsBytes("to bob"));
    ASSERT_TRUE(a);
    ASSERT_TRUE(s.bob.Decrypt(a->header, a->ciphertext));
    Result<Encrypted> b = s.bob.Encrypt(AsBytes("to alice"));
    ASSERT_TRUE(b);
    ASSERT_TRUE(s.alice.Decrypt(b->header, b->ciphertext));
  }
  ASSERT_TRUE(s.bob.HasPQ());
  const std::string text = json::Encode(s.bob);

  Ratchet direct;
  ASSERT_TRUE(json::ReadDirect(text, direct)) << "the direct reading stopped";
  Result<json::Value> tree = json::Parse(text);
  ASSERT_TRUE(tree);
  Ratchet from_tree;
  ASSERT_TRUE(json::ReadValue(*tree, from_tree));
  EXPECT_EQ(json::Encode(direct), text);
  EXPECT_EQ(json::Encode(from_tree), text);
  // Alice goes on with her live ratchet, and only the copy read from text sees this message, so
  // its chains must match hers exactly.
  Result<Encrypted> next = s.alice.Encrypt(AsBytes("after the reload"));
  ASSERT_TRUE(next);
  Result<Bytes> opened = direct.Decrypt(next->header, next->ciphertext);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(AsString(*opened), "after the reload");

  // One field spoilt at a time: both readings refuse it.
  const std::string scalar = json::Encode(s.bob.DHs);
  const std::string root = json::Encode(s.bob.RK);
  struct Case {
    const char* name;
    std::string from, to;
  } cases[] = {
      {"own key of 31 bytes", scalar, "\"" + Base64(Bytes(31, 7)) + "\""},
      {"own key not base64", scalar, "\"!!!!\""},
      {"root key of 33 bytes", root, "\"" + Base64(Bytes(33, 7)) + "\""},
      {"unknown post-quantum state", "\"st\":\"", "\"st\":\"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string spoilt = text;
    size_t at = spoilt.find(c.from);
    // Without a match the record would stay whole and the case would test nothing.
    ASSERT_NE(at, std::string::npos);
    spoilt.replace(at, c.from.size(), c.to);
    Ratchet r;
    EXPECT_FALSE(json::ReadDirect(spoilt, r));
    EXPECT_FALSE(json::Decode<Ratchet>(spoilt));
  }
}

TEST(Header, ByteForm) {
  Header h;
  h.DH = Bytes(32, 0xdd);
  h.PN = 0x01020304;
  h.N = 0x05060708;
  // Numbers are written big-endian. Without a post-quantum part the form is 32 + 4 + 4 = 40 bytes.
  EXPECT_EQ(Hex(h.bytes()), Hex(h.DH) + "01020304" "05060708");
  h.PQ = {0xaa, 0xbb, 0xcc};
  h.PE = 0x1112131415161718;
  h.PN2 = 0x21222324;
  Bytes b = h.bytes();
  // With a part, 57 bytes come before it: 32 + 4 + 4 for the classic fields, the 02 byte, 8 for
  // PE, 4 for PN2 and 4 for the part's length.
  EXPECT_EQ(b.size(), 57u + 3);
  EXPECT_EQ(Hex(b), Hex(h.DH) + "01020304" "05060708" "02" "1112131415161718" "21222324" "00000003" "aabbcc");
}

TEST(Header, Json) {
  Header h;
  h.DH = Bytes(32, 0);
  h.N = 7;
  // PN is written even when it is 0, while pq, pe and pn2 appear only once there is a part.
  EXPECT_EQ(json::Encode(h), R"({"dh":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","pn":0,"n":7})");
  h.PQ = {1, 2};
  h.PE = 3;
  h.PN2 = 4;
  std::string text = json::Encode(h);
  EXPECT_EQ(text, R"({"dh":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","pn":0,"n":7,"pq":"AQI=","pe":3,"pn2":4})");
  // A failed decode yields an empty Header, which differs from h and so fails the comparison.
  EXPECT_EQ(json::Decode<Header>(text).value_or(Header{}), h);
}

}  // namespace
}  // namespace zelvo::core

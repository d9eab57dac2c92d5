#include "core/session/triple.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/errors.h"
#include "crypto/errors.h"
#include "crypto/hash.h"
#include "i18n/err.h"
#include "core/ratchet_session.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

Bytes hex(std::string_view s) { return *Unhex(s); }
Bytes fill(uint8_t b, size_t n = 32) { return Bytes(n, b); }
Bytes bytesOf(const Key32& k) { return ToBytes(k.view()); }

Bytes seq32() {
  Bytes b(32);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

Encrypted send(Ratchet& from, const std::string& text) {
  Result<Encrypted> m = from.Encrypt(ToBytes(text));
  EXPECT_TRUE(m) << m.error().Message();
  return m ? *std::move(m) : Encrypted{};
}

// Messages back and forth, each read at once, until both sides have chains
// of epoch `epoch` (or give up). Returns the messages sent.
int runToEpoch(Session& s, uint64_t epoch) {
  int n = 0;
  for (; n < 400 && (s.alice.PQEpoch < epoch || s.bob.PQEpoch < epoch); ++n) {
    Ratchet& from = n % 2 == 0 ? s.alice : s.bob;
    Ratchet& to = n % 2 == 0 ? s.bob : s.alice;
    std::string text = Cat("m", std::to_string(n));
    Encrypted m = send(from, text);
    expectOpens(to, m, text);
    if (::testing::Test::HasFatalFailure()) break;
  }
  return n;
}

// Known answers computed apart from this code with a separate HKDF over the
// same labels: they pin the labels (two spaces before "Start"), the salts,
// the index's byte order and the chain split.
TEST(TripleDerivations, KnownAnswers) {
  EXPECT_EQ(bytesOf(pqAuthKey(seq32())), hex("206ea11a42a01935d195f26d374e5383420bdd0b947c9e97944537436d4c2279"));
  EXPECT_EQ(ToBytes(pqID(seq32())), hex("630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd"));

  const Bytes root = hex("dd830502bca5cb3e745174cc3b582e9d79b7d8a8cb331fa053b3b33a42ec5fa4");
  const Bytes a = hex("353c4aca333a63540086c121b3dac065b1c6846bb718129b96b179b59b13faa7");
  const Bytes b = hex("7430d729919a0144060ccaded5554ff1408651c8e3aa61f64a5f3a72aaf2de19");
  PQChainKeys alice = pqChainStart(fill(0x11), true);
  PQChainKeys bob = pqChainStart(fill(0x11), false);
  EXPECT_EQ(bytesOf(alice.root), root);
  EXPECT_EQ(bytesOf(bob.root), root);
  EXPECT_EQ(bytesOf(alice.send), a);
  EXPECT_EQ(bytesOf(alice.recv), b);
  EXPECT_EQ(bytesOf(bob.send), b);
  EXPECT_EQ(bytesOf(bob.recv), a);

  PQChainKeys e = pqChainEpoch(fill(0x22), fill(0x33), true);
  EXPECT_EQ(bytesOf(e.root), hex("7b4e0c07136ce8be8d56e0bb226a64e6ca246dcd85df8efb96687d7f14329841"));
  EXPECT_EQ(bytesOf(e.send), hex("09f1f39a00ac732116bf76b4b7e89b3d67a9cc6dd60eba5f8bfa826c8c4f03d6"));
  EXPECT_EQ(bytesOf(e.recv), hex("b4819fe587e0e34ee7e020575d6a45bb9e976e29d8347d0271a69469f81212bf"));

  struct NextCase {
    uint32_t index;
    const char* next;
    const char* mk;
  } nexts[] = {
      {1, "f7ef3a8c8993095869df89b58c432ad9d7f576065673a6c978f9ec56a5cfe2c4",
       "375ca55727eb6b65bdbe93e620d64fceff9632fb7893a3bc17877eab598d3fcb"},
      {0x01020304, "0f260ad232fa55227ad7c05ee6eee35fe58b6ef727716191567752a1c7e78593",
       "e73ea934fcf01d944f3ee78a74c09683c8e4c890e9df96fd29571e5126cb73eb"},
  };
  for (const NextCase& c : nexts) {
    PQChainStep step = pqNext(fill(0x44), c.index);
    EXPECT_EQ(bytesOf(step.next), hex(c.next)) << c.index;
    EXPECT_EQ(bytesOf(step.mk), hex(c.mk)) << c.index;
  }

  Key32 mk(fill(0x55)), pqk(fill(0x66));
  Secret keys = hybridKeys(mk, pqk);
  EXPECT_EQ(ToBytes(keys.view()),
            hex("7b894c124250a2e0acf5f88a7c591a926c560dc79f8b70485b69c66069075d99c23f6fd10e9a3e8f2ffa9517"));
  EXPECT_TRUE(mk.empty() && pqk.empty()) << "both message keys are wiped";
}

TEST(TripleRecords, NamesAndPackedChains) {
  EXPECT_EQ(chainKey(0, true), "0/s");
  EXPECT_EQ(chainKey(18446744073709551615u, false), "18446744073709551615/r");
  struct EpochCase {
    const char* name;
    std::optional<uint64_t> want;
  } epochs[] = {{"12/s", 12},     {"0/7", 0},    {"18446744073709551615/r", 18446744073709551615u},
                {"s", std::nullopt}, {"/s", std::nullopt}, {"1x/s", std::nullopt},
                {"-1/s", std::nullopt}, {"18446744073709551616/s", std::nullopt}};
  for (const EpochCase& c : epochs) EXPECT_EQ(epochOf(c.name), c.want) << c.name;

  Secret packed = packChain(0x01020304, Key32(fill(9)));
  EXPECT_EQ(ToBytes(packed.view()), Concat(Bytes{1, 2, 3, 4}, fill(9)));
  std::optional<PQChain> back = unpackChain(packed);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->index, 0x01020304u);
  EXPECT_EQ(bytesOf(back->key), fill(9));
  EXPECT_FALSE(unpackChain(fill(1, 35)));
  EXPECT_FALSE(unpackChain(fill(1, 37)));
}

TEST(TripleStart, TheTwoSidesChainsOfEpochZeroCross) {
  Session s = NewSession();
  ASSERT_TRUE(s.alice.StartPQ(true, fill(7)));
  ASSERT_TRUE(s.bob.StartPQ(false, fill(7)));
  for (auto [mine, theirs] : {std::pair{"0/s", "0/r"}, std::pair{"0/r", "0/s"}}) {
    const Secret& a = s.alice.PQChains.at(mine);
    const Secret& b = s.bob.PQChains.at(theirs);
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(ToBytes(a.view()), ToBytes(b.view()));
    EXPECT_EQ(ToBytes(a.view().first(4)), Bytes(4, 0));
  }
  EXPECT_NE(ToBytes(s.alice.PQChains.at("0/s").view()), ToBytes(s.alice.PQChains.at("0/r").view()));
  EXPECT_EQ(s.alice.PQChains.size(), 2u);
  EXPECT_TRUE(s.alice.PQAlice);
  EXPECT_FALSE(s.bob.PQAlice);
  EXPECT_EQ(s.alice.PQ->St(), spqr::StateName::kKeysUnsampled);
  EXPECT_EQ(s.bob.PQ->St(), spqr::StateName::kNoHeaderReceived);
  EXPECT_TRUE(s.alice.PQRoot == s.bob.PQRoot);
  EXPECT_TRUE(s.alice.PQID.empty()) << "a start from a key has no seed to name";
}

TEST(TripleStart, WrongKeyAndSecondStartChangeNothing) {
  Session s = NewSession();
  std::string classic = Json(s.alice);
  Status short_key = s.alice.StartPQ(true, fill(7, 31));
  ASSERT_FALSE(short_key);
  EXPECT_TRUE(short_key.error().Is(i18n::E("err.core.pqKey32")));
  EXPECT_EQ(Json(s.alice), classic);

  ASSERT_TRUE(s.alice.StartPQ(true, fill(7)));
  std::string started = Json(s.alice);
  for (bool alice : {true, false}) {
    Status again = s.alice.StartPQ(alice, fill(8));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(i18n::E("err.core.pqStarted")));
    EXPECT_FALSE(s.alice.startFromSeed(fill(8), alice));
    EXPECT_EQ(Json(s.alice), started);
  }
}

TEST(TripleStart, SeedMakerWaitsUntilThePeersFirstPart) {
  Session s = NewSession();
  const Bytes seed = fill(0x5E);
  ASSERT_TRUE(s.alice.startFromSeed(seed, true));
  ASSERT_TRUE(s.bob.startFromSeed(seed, false));
  EXPECT_TRUE(s.alice.PQWait);
  EXPECT_EQ(bytesOf(s.alice.PQSeed), seed);
  EXPECT_EQ(bytesOf(s.alice.PQID), ToBytes(crypto::Sha256(seed)));
  EXPECT_EQ(bytesOf(s.bob.PQID), ToBytes(crypto::Sha256(seed)));
  EXPECT_FALSE(s.bob.PQWait);
  EXPECT_TRUE(s.bob.PQSeed.empty());
  EXPECT_TRUE(s.alice.PQRoot == s.bob.PQRoot) << "both start from pqAuthKey(seed)";

  Encrypted first = send(s.alice, "classic while waiting");
  EXPECT_TRUE(first.header.PQ.empty());
  EXPECT_EQ(first.header.PE, 0u);
  EXPECT_EQ(first.header.PN2, 0u);
  expectOpens(s.bob, first, "classic while waiting");  // Bob is not locked

  Encrypted reply = send(s.bob, "with a part");
  EXPECT_FALSE(reply.header.PQ.empty());
  EXPECT_EQ(reply.header.PN2, 1u);
  s.alice.PQAgain = true;
  expectOpens(s.alice, reply, "with a part");
  EXPECT_FALSE(s.alice.PQWait);
  EXPECT_FALSE(s.alice.PQAgain);
  EXPECT_TRUE(s.alice.PQSeed.empty());
  EXPECT_FALSE(s.alice.PQID.empty()) << "the start keeps its name";

  Encrypted now = send(s.alice, "now with a part");
  EXPECT_FALSE(now.header.PQ.empty());
  expectOpens(s.bob, now, "now with a part");
}

TEST(TripleStart, PendingOnlyWhileRunningUnlocked) {
  Session s = NewSession();
  EXPECT_FALSE(s.alice.PQPending()) << "classic";
  ASSERT_TRUE(s.alice.startFromSeed(fill(1), true));
  EXPECT_FALSE(s.alice.PQPending()) << "waiting";
  ASSERT_TRUE(s.bob.startFromSeed(fill(1), false));
  EXPECT_TRUE(s.bob.PQPending()) << "seed receiver";
  s.bob.PQLock = true;
  EXPECT_FALSE(s.bob.PQPending()) << "locked";
}

TEST(TripleStart, ResetDropsTheHalfAndKeepsTheClassicRatchet) {
  Session s = NewSession();
  expectOpens(s.bob, send(s.alice, "a"), "a");
  Encrypted late = send(s.alice, "late");
  expectOpens(s.bob, send(s.alice, "b"), "b");
  ASSERT_EQ(s.bob.Skip.size(), 1u);
  const std::string classic = Json(s.bob);

  ASSERT_TRUE(s.bob.startFromSeed(fill(3), false));
  ASSERT_TRUE(s.alice.startFromSeed(fill(3), true));
  expectOpens(s.alice, send(s.bob, "pq"), "pq");
  expectOpens(s.bob, send(s.alice, "pq back"), "pq back");
  ASSERT_FALSE(s.bob.PQChains.empty());
  ASSERT_NE(Json(s.bob), classic);

  // The post-quantum fields come last in the record: after the reset the
  // record is its classic fields exactly as they were, and nothing else.
  const std::string running = Json(s.bob);
  const std::string classicNow = running.substr(0, running.find(R"(,"pq":)")) + "}";
  s.bob.resetPQ();
  EXPECT_EQ(Json(s.bob), classicNow);
  EXPECT_FALSE(s.bob.HasPQ());
  EXPECT_EQ(s.bob.Skip.size(), 1u);
  expectOpens(s.bob, late, "late");
  // A new start from the peer's seed is possible again.
  EXPECT_TRUE(s.bob.startFromSeed(fill(4), false));
}

TEST(TripleMessages, FirstPartOfAnEpochIsIndexOneOnBothSides) {
  Session s = NewPQXDHSession();
  Encrypted m = send(s.alice, "hello");
  EXPECT_EQ(m.header.PE, 0u);
  EXPECT_EQ(m.header.PN2, 1u);
  EXPECT_FALSE(m.header.PQ.empty());
  EXPECT_LE(m.header.PQ.size(), kMaxPQPart);
  expectOpens(s.bob, m, "hello");
  EXPECT_EQ(ReadBigEndian<uint32_t>(s.bob.PQChains.at("0/r").view()), 1u);
  EXPECT_EQ(ReadBigEndian<uint32_t>(s.alice.PQChains.at("0/s").view()), 1u);
}

TEST(TripleMessages, AHeaderWithoutAPartIsRefusedOnceLocked) {
  // Locked from the start after PQXDH.
  Session s = NewPQXDHSession();
  Encrypted m = send(s.alice, "x");
  Header classic = m.header;
  classic.PQ.clear();
  classic.PE = classic.PN2 = 0;
  expectRefused(s.bob, classic, m.ciphertext, crypto::ErrDecrypt(), "no part after PQXDH");

  // A seed-started session locks with its first new epoch.
  Session t = NewSeedSession();
  expectOpens(t.bob, send(t.alice, "classic"), "classic");
  runToEpoch(t, 1);
  ASSERT_TRUE(t.alice.PQLock && t.bob.PQLock);
  Ratchet waiting = t.alice;
  waiting.PQWait = true;  // as if it still waited: it sends classic
  Encrypted late = send(waiting, "classic after the lock");
  ASSERT_TRUE(late.header.PQ.empty());
  expectRefused(t.bob, late.header, late.ciphertext, crypto::ErrDecrypt(), "no part after the first epoch");
}

TEST(TripleMessages, DamagedPartsAndCiphertextsChangeNothing) {
  Session s = NewPQXDHSession();
  runToEpoch(s, 1);
  Encrypted m = send(s.alice, "z");
  struct Case {
    const char* why;
    Header h;
    Bytes ct;
    const Error* err;
  } cases[] = {
      {"a flipped ciphertext bit", m.header, [&] { Bytes c = m.ciphertext; c[3] ^= 1; return c; }(), &crypto::ErrDecrypt()},
      {"a part the grammar refuses", [&] { Header h = m.header; h.PQ[0] = 2; return h; }(), m.ciphertext,
       &crypto::ErrDecrypt()},
      {"a part of another epoch than PE", [&] { Header h = m.header; ++h.PE; return h; }(), m.ciphertext,
       &crypto::ErrDecrypt()},
      {"a changed chunk", [&] { Header h = m.header; h.PQ.back() ^= 1; return h; }(), m.ciphertext,
       &crypto::ErrDecrypt()},
      {"PN2 far ahead", [&] { Header h = m.header; h.PN2 += 1001; return h; }(), m.ciphertext,
       &ErrTooManySkipped()},
  };
  for (const Case& c : cases) expectRefused(s.bob, c.h, c.ct, *c.err, c.why);
  expectOpens(s.bob, m, "z");
}

TEST(TripleMessages, EpochsAdvanceAndBothSidesAgreeOnEveryRoot) {
  for (bool pqxdh : {true, false}) {
    SCOPED_TRACE(pqxdh ? "PQXDH" : "seed");
    Session s = pqxdh ? NewPQXDHSession() : NewSeedSession();
    if (!pqxdh) expectOpens(s.bob, send(s.alice, "classic first"), "classic first");
    std::map<uint64_t, Bytes> roots[2];
    for (uint64_t e = 1; e <= 4; ++e) {
      runToEpoch(s, e);
      ASSERT_EQ(s.alice.PQEpoch, e);
      ASSERT_EQ(s.bob.PQEpoch, e);
      EXPECT_TRUE(s.alice.PQRoot == s.bob.PQRoot) << "epoch " << e;
      EXPECT_TRUE(s.alice.PQLock && s.bob.PQLock);
      roots[0][e] = bytesOf(s.alice.PQRoot);
    }
    EXPECT_NE(roots[0][1], roots[0][2]);
    // Old chains are gone: nothing below PQSendEp − 1 remains.
    for (const Ratchet* r : {&s.alice, &s.bob}) {
      for (const auto& [name, value] : r->PQChains) EXPECT_GE(*epochOf(name) + 1, r->PQSendEp) << name;
    }
  }
}

TEST(TripleChains, NewEpochKeysOnlyInTurn) {
  Session s = NewPQXDHSession();
  Ratchet& r = s.bob;
  r.PQLock = false;
  std::string before = Json(r);
  spqr::Key skip{2, Secret(fill(9))};
  Status st = pqAddEpoch(r, skip);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrPQState()));
  EXPECT_TRUE(skip.k.empty()) << "the key is wiped on every way out";
  spqr::Key shortKey{1, Secret(fill(9, 31))};
  EXPECT_FALSE(pqAddEpoch(r, shortKey));
  EXPECT_EQ(Json(r), before);

  spqr::Key next{1, Secret(fill(9))};
  ASSERT_TRUE(pqAddEpoch(r, next));
  EXPECT_TRUE(next.k.empty());
  EXPECT_EQ(r.PQEpoch, 1u);
  EXPECT_TRUE(r.PQLock);
  ASSERT_TRUE(r.PQChains.contains("1/s") && r.PQChains.contains("1/r"));
  PQChainKeys want = pqChainEpoch(s.alice.PQRoot, fill(9), false);
  EXPECT_EQ(ToBytes(r.PQChains.at("1/s").view()), Concat(Bytes(4, 0), bytesOf(want.send)));
  EXPECT_EQ(ToBytes(r.PQChains.at("1/r").view()), Concat(Bytes(4, 0), bytesOf(want.recv)));
  EXPECT_TRUE(r.PQRoot == want.root);
}

TEST(TripleChains, SendingKeysOnlyFromTheCurrentRange) {
  Session s = NewPQXDHSession();
  Ratchet& r = s.alice;
  spqr::Key k1{1, Secret(fill(1))};
  ASSERT_TRUE(pqAddEpoch(r, k1));
  ASSERT_TRUE(pqSendKey(r, 1));
  EXPECT_EQ(r.PQSendEp, 1u);
  for (uint64_t e : {0u, 2u}) {
    Result<std::pair<uint32_t, Key32>> k = pqSendKey(r, e);
    ASSERT_FALSE(k) << e;
    EXPECT_TRUE(k.error().Is(ErrPQState()));
  }
  r.PQChains.at("1/s") = packChain(0xFFFFFFFF, Key32(fill(2)));
  EXPECT_FALSE(pqSendKey(r, 1)) << "a used-up chain";
  r.PQChains.at("1/s") = Secret(fill(2, 35));
  EXPECT_FALSE(pqSendKey(r, 1)) << "a damaged chain";
  r.PQChains.erase("1/s");
  EXPECT_FALSE(pqSendKey(r, 1)) << "no chain";
}

TEST(TripleChains, GapsUpToAThousandAreKept) {
  Session s = NewPQXDHSession();
  Ratchet& r = s.bob;
  ASSERT_TRUE(pqRecvKey(r, 0, 2));
  ASSERT_EQ(r.PQSkip.size(), 1u);
  const Ratchet atTwo = r;

  Result<Key32> far = pqRecvKey(r, 0, 1004);
  ASSERT_FALSE(far);
  EXPECT_TRUE(far.error().Is(ErrTooManySkipped()));

  Result<Key32> k = pqRecvKey(r, 0, 1003);
  ASSERT_TRUE(k) << k.error().Message();
  EXPECT_EQ(r.PQSkip.size(), 1u + 1000u);
  EXPECT_EQ(ReadBigEndian<uint32_t>(r.PQChains.at("0/r").view()), 1003u);
  // The kept keys are those the sender's chain gives.
  Ratchet sender = s.alice;
  Key32 want;
  for (uint32_t i = 1; i <= 500; ++i) want = pqSendKey(sender, 0)->second;
  Result<Key32> kept = pqRecvKey(r, 0, 500);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == want);
  EXPECT_FALSE(pqRecvKey(r, 0, 500)) << "taken once";

  Ratchet again = atTwo;
  struct Case {
    const char* why;
    uint64_t e;
    uint32_t n;
  } refused[] = {{"index 0", 0, 0}, {"an index passed", 0, 2}, {"no chain", 1, 1}, {"epoch above PQEpoch", 5, 1}};
  for (const Case& c : refused) {
    Result<Key32> got = pqRecvKey(again, c.e, c.n);
    ASSERT_FALSE(got) << c.why;
    EXPECT_TRUE(got.error().Is(crypto::ErrDecrypt())) << c.why;
  }
}

TEST(TripleChains, AFullStoreGivesUpItsOldestKeys) {
  Session s = NewPQXDHSession();
  Ratchet& r = s.bob;
  ASSERT_TRUE(pqRecvKey(r, 0, 1001));
  ASSERT_TRUE(pqRecvKey(r, 0, 2002));
  ASSERT_EQ(r.PQSkip.size(), 2000u);
  ASSERT_TRUE(pqRecvKey(r, 0, 2004));
  EXPECT_EQ(r.PQSkip.size(), 2000u);
  EXPECT_FALSE(r.PQSkip.Contains(PQSkipIndex{0, 1})) << "the oldest gave way";
  EXPECT_TRUE(r.PQSkip.Contains(PQSkipIndex{0, 2})) << "only as many as needed";
  EXPECT_TRUE(r.PQSkip.Contains(PQSkipIndex{0, 2003}));
}

TEST(TripleChains, MovingTheSendEpochClearsOlderChains) {
  Session s = NewPQXDHSession();
  Ratchet& r = s.alice;
  for (uint64_t e = 1; e <= 3; ++e) {
    spqr::Key k{e, Secret(fill(static_cast<uint8_t>(e)))};
    ASSERT_TRUE(pqAddEpoch(r, k));
  }
  r.PQSendEp = 2;
  r.PQChains.insert_or_assign("junk", Secret(fill(1, 36)));
  for (uint32_t n : {1u, 2u}) r.PQSkip.Add(PQSkipIndex{1, n}, fill(1));
  for (uint32_t n : {1u, 2u}) r.PQSkip.Add(PQSkipIndex{2, n}, fill(2));
  // Chains of epochs 0 to 3 exist; 0/s, 0/r and 1/s are already below what
  // epoch 2 keeps but stay until the send epoch moves.
  ASSERT_TRUE(pqSendKey(r, 3));
  std::vector<std::string> names;
  for (const auto& [name, value] : r.PQChains) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"2/r", "3/r", "3/s"}));
  EXPECT_EQ(r.PQSkip.size(), 2u);
  EXPECT_TRUE(r.PQSkip.Contains(PQSkipIndex{2, 1}) && r.PQSkip.Contains(PQSkipIndex{2, 2}));
}

}  // namespace
}  // namespace zelvo::core

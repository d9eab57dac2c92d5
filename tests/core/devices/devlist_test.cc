// The signed device list: its transcript, signing and checking, lookups and
// copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/account_fixtures.h"
#include "core/devices/device.h"
#include "core/devices/devices_fixture.h"
#include "core/devices/devsign.h"
#include "core/errors.h"

namespace zelvo::core {
namespace {

using testing::Fill;
using testing::Seq;
using testing::SignedList;

// A device whose keys are tag (DH), tag+1 (Box), tag+2 (Notify) and tag+3
// (KEM, 1,184 bytes) repeated: the transcript takes KEM only by its digest,
// so no real key is needed here.
Device Raw(uint64_t id, int64_t kind, uint8_t tag, std::string name, int64_t at) {
  return Device{DevID{id}, kind, Fill(tag, 32), Fill(tag + 3, 1184), Fill(tag + 1, 32), Fill(tag + 2, 32),
                std::move(name), at};
}

// The expected digest was worked out with Python's hashlib, step by step
// from the layout:
//   t = b"zelvo-devices-v1" + sign + dh + pack('>q', ver) + pack('>q', at)
//       + bytes([count])
//   per device: pack('>Q', id) + bytes([kind]) + dh + sha256(kem) + box
//       + notify + pack('>q', at) + pack('>H', len(name_utf8)) + name_utf8
//   sha256(t).hexdigest()
// with sign = bytes 0..31, dh = bytes 32..63, and the devices below; the
// input is 405 bytes long (the name "Ноутбук" is 14 UTF-8 bytes).
TEST(DevListTranscript, KnownDigest) {
  const Bundle signer{Seq(0, 32), Seq(32, 32), Bytes(1952, 0xA5)};
  DeviceList l{1700000000123, 1700000000456,
               {Raw(0, 0, 0x10, "", 1700000000000), Raw(0x0123456789abcdef, 2, 0x20, "Ноутбук", 1700000000999)},
               Fill(0x5A, kDevListSigSize)};
  EXPECT_EQ(Hex(devListTranscript(signer, l)), "be891a366124af551f9b9c340f58cab04894928a350c61afe36f39cddee07d1b");

  // The signer's ML-DSA key and the signature are not part of it; every
  // other field is.
  Bundle other_pq = signer;
  other_pq.PQ[0] ^= 1;
  DeviceList other_sig = l;
  other_sig.Sig[0] ^= 1;
  EXPECT_EQ(devListTranscript(other_pq, l), devListTranscript(signer, l));
  EXPECT_EQ(devListTranscript(signer, other_sig), devListTranscript(signer, l));
  struct Case {
    const char* name;
    void (*edit)(Bundle&, DeviceList&);
  };
  const Case cases[] = {
      {"sign", [](Bundle& b, DeviceList&) { b.Sign[0] ^= 1; }},
      {"dh", [](Bundle& b, DeviceList&) { b.DH[0] ^= 1; }},
      {"ver", [](Bundle&, DeviceList& x) { x.Ver += 1; }},
      {"at", [](Bundle&, DeviceList& x) { x.At += 1; }},
      {"order", [](Bundle&, DeviceList& x) { std::swap(x.Devs[0], x.Devs[1]); }},
      {"id", [](Bundle&, DeviceList& x) { x.Devs[1].ID.v ^= 1; }},
      {"kind", [](Bundle&, DeviceList& x) { x.Devs[1].Kind = 1; }},
      {"device dh", [](Bundle&, DeviceList& x) { x.Devs[1].DH[31] ^= 1; }},
      {"kem", [](Bundle&, DeviceList& x) { x.Devs[1].KEM[1183] ^= 1; }},
      {"box", [](Bundle&, DeviceList& x) { x.Devs[1].Box[0] ^= 1; }},
      {"notify", [](Bundle&, DeviceList& x) { x.Devs[1].Notify[0] ^= 1; }},
      {"device at", [](Bundle&, DeviceList& x) { x.Devs[1].At += 1; }},
      {"name", [](Bundle&, DeviceList& x) { x.Devs[1].Name = "Ноутбуk"; }},
  };
  for (const Case& c : cases) {
    Bundle b = signer;
    DeviceList x = l;
    c.edit(b, x);
    EXPECT_NE(devListTranscript(b, x), devListTranscript(signer, l)) << c.name;
  }
}

TEST(DevListCheck, SignedListPassesAndEveryFlawFails) {
  Account alice = NewAccount();
  const Bundle signer = alice.Me->Bundle();
  const DeviceList good = SignedList(alice, 5, {testing::Linked(7, 0x40)});
  EXPECT_TRUE(Check(good, signer));

  struct Case {
    const char* name;
    void (*edit)(Bundle&, DeviceList&);
    bool resign;  // signed again after the edit, so only the edit itself can fail
  };
  const Case cases[] = {
      {"version 0", [](Bundle&, DeviceList& l) { l.Ver = 0; }, true},
      {"version above 2^52", [](Bundle&, DeviceList& l) { l.Ver = kMaxListVer + 1; }, true},
      {"signature 3,372 bytes", [](Bundle&, DeviceList& l) { l.Sig.pop_back(); }, false},
      {"signature 3,374 bytes", [](Bundle&, DeviceList& l) { l.Sig.push_back(0); }, false},
      {"main device with another key", [](Bundle&, DeviceList& l) { l.Devs[0].DH = Fill(0x33, 32); }, true},
      {"changed after signing", [](Bundle&, DeviceList& l) { l.Devs[1].Name = "Other"; }, false},
      {"signature flipped", [](Bundle&, DeviceList& l) { l.Sig[100] ^= 1; }, false},
      {"ML-DSA half flipped", [](Bundle&, DeviceList& l) { l.Sig[3000] ^= 1; }, false},
      {"signer's ML-DSA key changed", [](Bundle& b, DeviceList&) { b.PQ[10] ^= 1; }, false},
      {"signer without ML-DSA key", [](Bundle& b, DeviceList&) { b.PQ.clear(); }, false},
      {"another signer", [](Bundle& b, DeviceList&) { b.Sign = NewAccount().Me->Bundle().Sign; }, false},
  };
  for (const Case& c : cases) {
    Bundle b = signer;
    DeviceList l = good;
    c.edit(b, l);
    if (c.resign) signDevices(*alice.Me, l);
    Status s = Check(l, b);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().Is(ErrDevList())) << c.name;
  }
  EXPECT_TRUE(Check(std::nullopt, signer).error().Is(ErrDevList()));

  DeviceList top = good;  // the highest version is still well formed
  top.Ver = kMaxListVer;
  signDevices(*alice.Me, top);
  EXPECT_TRUE(Check(top, signer));
}

TEST(DevListLookups, FindAndByDH) {
  Account alice = NewAccount();
  const std::optional<DeviceList> l = SignedList(alice, 1, {testing::Linked(7, 0x40), testing::Linked(9, 0x50)});
  ASSERT_NE(Find(l, DevID{0}), nullptr);
  EXPECT_EQ(Find(l, DevID{0})->DH, alice.Me->Bundle().DH);
  EXPECT_EQ(Find(l, DevID{9}), &l->Devs[2]);
  EXPECT_EQ(Find(l, DevID{8}), nullptr);
  EXPECT_EQ(ByDH(l, Fill(0x40, 32)), &l->Devs[1]);
  EXPECT_EQ(ByDH(l, Fill(0x40, 31)), nullptr);  // a 31-byte key finds nothing
  EXPECT_EQ(Find(std::optional<DeviceList>(), DevID{0}), nullptr);
  EXPECT_EQ(ByDH(std::optional<DeviceList>(), Fill(0x40, 32)), nullptr);
}

TEST(DevListCopy, SharesNoBuffer) {
  Account alice = NewAccount();
  DeviceList source = SignedList(alice, 1, {testing::Linked(7, 0x40)});
  const DeviceList copy = source;
  for (Device& d : source.Devs) {
    for (Bytes* b : {&d.DH, &d.KEM, &d.Box, &d.Notify}) SecureWipe(*b);
  }
  SecureWipe(source.Sig);
  EXPECT_TRUE(Check(copy, alice.Me->Bundle()));
  EXPECT_EQ(copy.Devs[1].DH, Fill(0x40, 32));
}

}  // namespace
}  // namespace zelvo::core

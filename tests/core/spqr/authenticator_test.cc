// Known answers computed apart from this code with a separate HKDF and HMAC
// over the published labels: they pin the labels, the big-endian epoch and
// the order of root and MAC key.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/spqr/authenticator.h"

namespace zelvo::core::spqr {
namespace {

Bytes hex(std::string_view s) { return *Unhex(s); }

Bytes keyBytes() {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

TEST(Authenticator, StartsFromZerosUpdatedWithTheAuthKeyAtEpochOne) {
  Authenticator a = newAuth(keyBytes());
  EXPECT_EQ(ToBytes(a.root.view()), hex("eae875be1b0c8ce16b6c7b67a9d4b49f476d93eaf152676b82bd4a1993211a05"));
  EXPECT_EQ(ToBytes(a.mac.view()), hex("0d54710b71cef4864e8339471177d3699162c711907b0c5593ce569a0b43c30e"));
  EXPECT_EQ(macHdr(a, 1, Bytes(64, 0xAB)),
            hex("7796e7dbcb775a221caeb51ed32f005176e869e781cc6e8e0f4a4da93aba2263"));
}

TEST(Authenticator, EpochKeyAndCiphertextMacAfterTheUpdate) {
  Authenticator a = newAuth(keyBytes());
  Secret ss(Bytes(32, 7));
  Secret key = kdfOK(ss, 1);
  EXPECT_EQ(ToBytes(key.view()), hex("c366490e03124b184dcb37192238cc16929720fded925a16c870c542eb30b653"));
  EXPECT_TRUE(ss.empty()) << "the shared secret is wiped";
  update(a, 1, key);
  EXPECT_EQ(ToBytes(a.root.view()), hex("1cfff81b66dede980632d0e5093bea88abd51672111fab49668ddead6d5293e2"));
  EXPECT_EQ(macCt(a, 1, Bytes(1088, 0xCD)),
            hex("431c404ee4d0f542f61e9c64ee209e3a5f804ffdfddf47569b2c1706dfbca9d8"));
}

TEST(Authenticator, EpochIsEightBigEndianBytes) {
  Secret ss(Bytes(32, 7));
  EXPECT_EQ(ToBytes(kdfOK(ss, 0x0102030405060708).view()),
            hex("531d802261e563db085e9a4d107d2ff7302a4271b73b9d33c0ed681d24768264"));
}

}  // namespace
}  // namespace zelvo::core::spqr

// Known answers for the classic ratchet's key derivation. Both sides of a
// session share the same code, so a change to the root step, the chain step
// or the message-key labels would still let two of our own ratchets talk;
// only fixed bytes worked out apart from the code catch it.
//
// The values below were computed with Python's hashlib/hmac and the
// `cryptography` package (X25519, AES-GCM), step by step:
//   seq(a, n)     = bytes a, a+1, ... (n of them, mod 256)
//   hkdf(ikm, salt, info, n): RFC 5869 with SHA-256; an empty salt is 32 zeros
//   kdfCK(ck):    mk = HMAC-SHA256(ck, 0x01), next ck = HMAC-SHA256(ck, 0x02)
//   mkKeys(mk):   44 bytes = hkdf(mk, "", "zelvo-mk-v1"): AES key 0-31, nonce 32-43
//   kdfRK(rk, dh): 64 bytes = hkdf(dh, rk, "zelvo-rk-v1"): root key 0-31, chain key 32-63
//   header bytes: DH (32) || PN (4, big-endian) || N (4, big-endian)
//   ciphertext:   AES-256-GCM(key, nonce, text, AD || header bytes)
// The fixed state: DHs = seq(1, 32), DHr = X25519 public key of seq(0x41, 32),
// RK = seq(0x60, 32), CKs = seq(0x80, 32), CKr = seq(0x90, 32),
// AD = seq(0xA0, 64), Ns = 3, PN = 2, Nr = 0.
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "core/session/ratchet.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

Bytes hex(std::string_view h) { return Unhex(h).value(); }

// X25519 public key of seq(1, 32).
constexpr std::string_view kOwnPub = "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c";
// X25519 public key of seq(0x41, 32): the peer's ratchet key the state holds.
constexpr std::string_view kOldPeerPub = "64b101b1d0be5a8704bd078f9895001fc03e8e9f9522f188dd128d9846d48466";

Ratchet fixedState() {
  const std::string text = R"({"dhs":")" + Base64(seq(1, 32)) + R"(","dhr":")" + Base64(hex(kOldPeerPub)) +
                           R"(","rk":")" + Base64(seq(0x60, 32)) + R"(","cks":")" + Base64(seq(0x80, 32)) +
                           R"(","ckr":")" + Base64(seq(0x90, 32)) + R"(","ns":3,"nr":0,"pn":2,"skip":{},"ad":")" +
                           Base64(seq(0xA0, 64)) + R"("})";
  Result<Ratchet> r = json::Decode<Ratchet>(text);
  if (!r) ADD_FAILURE() << r.error().Message();
  return std::move(r).value_or(Ratchet{});
}

// Two messages on the sending chain from Ns = 3:
//   n = 3: mk = cf3ff347...39ec8ddd, key = 1a8641c1...33a75a1e, nonce = 8d7f6f4a2b0ec112c5a33048
//   n = 4: mk = d08189cb...aaac8544, key = 83e42874...dd21a371, nonce = 21a2b4a72dc1d454d9124efe
// and the chain key after both is kdfCK applied twice to seq(0x80, 32).
TEST(RatchetKnownAnswers, EncryptsFixedTextsToStoredBytes) {
  Ratchet r = fixedState();
  const struct {
    std::string text;
    uint32_t n;
    std::string_view ciphertext;
  } messages[] = {
      {"first fixed text", 3, "e2b597155db0ab2dcb20871b196bb33a6ae87e13607ea030256a9e575a26e12a"},
      {"second fixed text", 4, "6850d795aa048e678704d520842b7718a2e19db8d2751ee94b5e768f2946ef0a36"},
  };
  for (const auto& m : messages) {
    SCOPED_TRACE(m.text);
    Result<Encrypted> e = r.Encrypt(ToBytes(m.text));
    ASSERT_TRUE(e) << e.error().Message();
    EXPECT_EQ(Hex(e->header.DH), kOwnPub);
    EXPECT_EQ(e->header.PN, 2u);
    EXPECT_EQ(e->header.N, m.n);
    EXPECT_EQ(Hex(e->ciphertext), m.ciphertext);
  }
  EXPECT_EQ(Hex(r.CKs.view()), "7bdcbc5ac1a935233ac790456ea9d892642f7e7980250047a9707bfc15c4a750");
  EXPECT_EQ(r.Ns, 5u);
}

// A reply under the peer's new ratchet key B = X25519 public key of
// seq(0xC1, 32), header PN = 0, N = 0, text "reply under a new key":
//   dh     = X25519(seq(1, 32), B) = f1c1ffb6...ea526d5d
//   kdfRK(seq(0x60, 32), dh): RK1 = f088273d...9bfb3cb3, CKr1 = ae157068...38bde3bb
//   mk     = HMAC(CKr1, 0x01) = 85096b38...88a6b597
//   key    = 7690dd15...92d03d4a, nonce = 3d7cfd23b281a30986b0790d
//   CKr afterwards = HMAC(CKr1, 0x02)
// The second root step uses a fresh own key, so RK and CKs afterwards are
// random and not checked.
TEST(RatchetKnownAnswers, DecryptsAStoredMessageUnderANewPeerKey) {
  Ratchet r = fixedState();
  Header h;
  h.DH = hex("3a553d74792d727efa9b9a4cde3da1ad93f1a2d0c09cb639b1a3c0fda14cbe24");
  h.PN = 0;
  h.N = 0;
  const Bytes ct = hex("659dc7a53ebdef2901495c54141dfac6852276d2bbbb2b2b9663a1d08be8357fe7cd2f8140");
  Result<Bytes> plain = r.Decrypt(h, ct);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "reply under a new key");
  EXPECT_EQ(Hex(r.CKr.view()), "10209e73d5bb3b882596e1ab7143076fbbd4deca8465b23d9f231ced89adae75");
  EXPECT_EQ(r.DHr, h.DH);
  EXPECT_EQ(r.Nr, 1u);
  EXPECT_EQ(r.Ns, 0u);
  EXPECT_EQ(r.PN, 3u);
}

}  // namespace
}  // namespace zelvo::core

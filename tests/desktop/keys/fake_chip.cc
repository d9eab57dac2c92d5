/*
 * Implements the in-memory key chip: named keys with their authorisation live in a state shared by
 * the host and the chips it opens, and the cryptography is real RSA with one common key. Chip
 * operations take the shared mutex, look at the fault switches first and answer with the error
 * codes a TPM would give. Since the state belongs to the host as well, keys survive the Chip
 * object that made them, and a switch flipped by a test reaches chips already open.
 */
#include "desktop/keys/fake_chip.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "base/secret.h"
#include "desktop/keys/key_errors.h"
#include "engine/errors.h"

namespace zelvo::desktop::keys::testing {
namespace {

// One RSA-2048 key stands for every key of the fake: generating one per key
// would cost each test seconds under the sanitizers, and the key code never
// sees the key material anyway.
EVP_PKEY* rsaKey() {
  // Made on first use and kept until the process ends; the static initialiser runs once even when
  // several threads arrive together.
  static EVP_PKEY* key = [] {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY* k = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
    EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    return k;
  }();
  return key;
}

Result<Bytes> rsa(bool encrypt, ByteView data) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsaKey(), nullptr);
  bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
  // Room for the output on the way in, the length really written on the way out. Encryption yields
  // 256 bytes for a 2048-bit key, and decryption yields the shorter plaintext, hence the resize at
  // the end.
  size_t n = 512;
  Bytes out(n);
  if (ok) {
    ok = (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, data.data(), data.size())
                  : EVP_PKEY_decrypt(ctx, out.data(), &n, data.data(), data.size())) == 1;
  }
  EVP_PKEY_CTX_free(ctx);
  // A result the chip cannot decrypt: TPM_RC_VALUE for the ciphertext.
  if (!ok) return Fail(*TssErr(0x084));
  out.resize(n);
  return out;
}

}  // namespace

class FakeChip final : public Chip {
 public:
  explicit FakeChip(std::shared_ptr<FakeChipHost::Shared> s) : s_(std::move(s)) {}

  Status Create(std::string_view name, const Secret* auth) override {
    std::lock_guard lock(s_->mu);
    if (s_->down) return Fail(chipDownHr(0x000A000A));
    // Counted before the planned failure, so creates includes attempts that failed but not those
    // made while the chip was down.
    ++s_->creates;
    if (s_->createFails > 0) {
      --s_->createFails;
      return Fail(*TssErr(0x0901));  // TPM_RC_MEMORY
    }
    // A key made without an authorisation is exempt from the lockout. An existing key of the same
    // name is replaced.
    s_->keys[std::string(name)] = {auth ? ToBytes(auth->view()) : Bytes{}, auth == nullptr};
    return {};
  }

  Result<Bytes> Encrypt(std::string_view name, ByteView data) override {
    {
      // The lock covers the lookup and is released before the slow RSA work, which needs nothing
      // from the state.
      std::lock_guard lock(s_->mu);
      if (s_->down) return Fail(chipDownHr(0x000A000A));
      if (!s_->keys.contains(std::string(name))) return Fail(ErrKekGone());
    }
    return rsa(true, data);
  }

  Result<Secret> Decrypt(std::string_view name, const Secret* auth, ByteView data) override {
    {
      std::lock_guard lock(s_->mu);
      if (s_->down) return Fail(chipDownHr(0x000A000A));
      auto it = s_->keys.find(std::string(name));
      if (it == s_->keys.end()) return Fail(ErrKekGone());
      const FakeChipHost::Key& key = it->second;
      // Comes before the comparison, so once the limit is reached even the right PIN is refused.
      // With a threshold of 3, three wrong tries raise the counter to 3 and the fourth gets the
      // lockout code. A correct try does not lower the counter.
      if (!key.noDA && s_->lockoutThreshold > 0 && s_->failedAuths >= s_->lockoutThreshold) {
        return Fail(*TssErr(0x921));  // TPM_RC_LOCKOUT
      }
      // No authorisation counts as an empty one, which matches the empty bytes stored by Create.
      ByteView given = auth ? auth->view() : ByteView{};
      if (!ConstantTimeEqual(given, key.auth)) {
        if (!key.noDA) ++s_->failedAuths;
        return Fail(*TssErr(0x98E));  // TPM_RC_AUTH_FAIL for session 1
      }
    }
    Result<Bytes> plain = rsa(false, data);
    if (!plain) return Fail(plain.error());
    return Secret(std::move(*plain));
  }

  Status Delete(std::string_view name) override {
    std::lock_guard lock(s_->mu);
    if (s_->down) return Fail(chipDownHr(0x000A000A));
    if (s_->deleteFails > 0) {
      --s_->deleteFails;
      return Fail(*TssErr(0x0901));  // TPM_RC_MEMORY
    }
    // Erasing an unknown name succeeds, so deleting twice is no error.
    s_->keys.erase(std::string(name));
    return {};
  }

  Result<std::vector<std::string>> Names(std::string_view prefix) override {
    std::lock_guard lock(s_->mu);
    std::vector<std::string> out;
    for (const auto& [name, key] : s_->keys) {
      if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
  }

 private:
  std::shared_ptr<FakeChipHost::Shared> s_;
};

FakeChipHost::FakeChipHost() : state_(std::make_shared<Shared>()) {}

bool FakeChipHost::Present() {
  std::lock_guard lock(state_->mu);
  return state_->present;
}

Result<std::unique_ptr<Chip>> FakeChipHost::Open() {
  std::lock_guard lock(state_->mu);
  // The TCTI layer's "connection refused", as the TPM backend reports it.
  if (!state_->present || state_->down) return Fail(chipDownHr(0x000A000A));
  return std::unique_ptr<Chip>(std::make_unique<FakeChip>(state_));
}

void FakeChipHost::Clear() {
  std::lock_guard lock(state_->mu);
  // The counters and switches stay as they are, failedAuths included.
  state_->keys.clear();
}

}  // namespace zelvo::desktop::keys::testing

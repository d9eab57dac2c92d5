/*
 * Turns an open TPM session into named RSA keys that live as files. TpmChipHost::Open builds three
 * things in order, the TCTI, the ESAPI context over it and the storage primary, and hands them to
 * a TpmChip, which releases them in reverse. Create has the TPM wrap a new key under the primary
 * and stores the result. Encrypt and Decrypt go through load, which brings the stored key back as
 * a transient handle, and flush that handle before they return. Delete and Names work on the files
 * alone.
 */
#include "desktop/linux/tpm_chip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/shred.h"

namespace zelvo::desktop {
namespace {

using keys::ErrKekGone;
using keys::TssErr;

// Called only with a failing rc, since the answer of TssErr is dereferenced unchecked. `loading`
// marks a code that came from loading a stored key; load is the one caller that sets it.
Error rcErr(TSS2_RC rc, bool loading = false) { return *TssErr(rc, loading); }

// Key names come from stored records; only the characters our own names
// use may reach a file path, so a planted name cannot point elsewhere.
bool safeName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The TPM derives the primary from the owner seed and this template. Changing a field here gives a
// different parent, and the key files already wrapped under the present one would no longer load.
TPM2B_PUBLIC primaryTemplate() {
  TPM2B_PUBLIC pub{};
  TPMT_PUBLIC& a = pub.publicArea;
  a.type = TPM2_ALG_ECC;
  a.nameAlg = TPM2_ALG_SHA256;
  // RESTRICTED with DECRYPT makes the key a storage parent, which must name a symmetric cipher for
  // wrapping its children, hence AES-128-CFB below. NODA keeps the parent usable while the TPM is
  // locked out by wrong PINs.
  a.objectAttributes = TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_FIXEDTPM |
                       TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                       TPMA_OBJECT_NODA;
  a.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
  a.parameters.eccDetail.symmetric.keyBits.aes = 128;
  a.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
  a.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
  a.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  a.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return pub;
}

TPM2B_PUBLIC rsaTemplate(bool kekKey) {
  TPM2B_PUBLIC pub{};
  TPMT_PUBLIC& a = pub.publicArea;
  a.type = TPM2_ALG_RSA;
  a.nameAlg = TPM2_ALG_SHA256;
  a.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                       TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_DECRYPT;
  // The KEK's key needs no PIN and must never lock the user out; PIN keys
  // count wrong PINs towards the lockout, which is what makes short PINs safe.
  if (kekKey) a.objectAttributes |= TPMA_OBJECT_NODA;
  // The key is not restricted, so both algorithms may stay null here; the padding is then given
  // with each operation, see oaep().
  a.parameters.rsaDetail.symmetric.algorithm = TPM2_ALG_NULL;
  a.parameters.rsaDetail.scheme.scheme = TPM2_ALG_NULL;
  a.parameters.rsaDetail.keyBits = 2048;
  // Zero stands for the TPM's default public exponent, 65537.
  a.parameters.rsaDetail.exponent = 0;
  return pub;
}

// Encrypt and Decrypt must use the same padding, hash and (empty) label, or stored ciphertexts no
// longer open. With a 2048-bit key and SHA-256 the longest message is 256 - 2 * 32 - 2 = 190
// bytes.
TPMT_RSA_DECRYPT oaep() {
  TPMT_RSA_DECRYPT s{};
  s.scheme = TPM2_ALG_OAEP;
  s.details.oaep.hashAlg = TPM2_ALG_SHA256;
  return s;
}

// Holds an output that ESAPI allocates and frees it on whichever return is taken. After a failed
// call `p` is still null, and freeing null does nothing. Must not be copied, as both copies would
// free the same pointer.
template <class T>
struct EsysPtr {
  T* p = nullptr;
  ~EsysPtr() { Esys_Free(p); }
};

// One session with the TPM. It owns the TCTI, the context and the primary from construction on;
// the primary's handle means something only within this context.
class TpmChip final : public keys::Chip {
 public:
  TpmChip(std::filesystem::path dir, TSS2_TCTI_CONTEXT* tcti, ESYS_CONTEXT* ctx, ESYS_TR primary)
      : dir_(std::move(dir)), tcti_(tcti), ctx_(ctx), primary_(primary) {}
  // The order matters: flushing needs a live context, and the context talks through the TCTI.
  // Esys_Finalize leaves a TCTI that was passed in to its owner, so it is finalized here, last.
  ~TpmChip() override {
    Esys_FlushContext(ctx_, primary_);
    Esys_Finalize(&ctx_);
    Tss2_TctiLdr_Finalize(&tcti_);
  }

  // A null `auth` makes a key with an empty auth value that is exempt from the lockout; otherwise
  // `auth` becomes the value Decrypt has to present.
  Status Create(std::string_view name, const Secret* auth) override {
    if (!safeName(name)) return Fail(Error::New("chip: bad key name"));
    TPM2B_SENSITIVE_CREATE sensitive{};
    if (auth != nullptr) {
      if (auth->size() > sizeof sensitive.sensitive.userAuth.buffer) return Fail(Error::New("chip: auth too long"));
      sensitive.sensitive.userAuth.size = static_cast<UINT16>(auth->size());
      std::memcpy(sensitive.sensitive.userAuth.buffer, auth->data(), auth->size());
    }
    TPM2B_PUBLIC pub = rsaTemplate(auth == nullptr);
    // The outside data and the PCR selection only go into the creation data, which is dropped, so
    // the key is not bound to the state of the platform.
    TPM2B_DATA outside{};
    TPML_PCR_SELECTION pcrs{};
    EsysPtr<TPM2B_PRIVATE> outPrivate;
    EsysPtr<TPM2B_PUBLIC> outPublic;
    EsysPtr<TPM2B_CREATION_DATA> creationData;
    EsysPtr<TPM2B_DIGEST> creationHash;
    EsysPtr<TPMT_TK_CREATION> ticket;
    TSS2_RC rc = Esys_Create(ctx_, primary_, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &pub, &outside,
                             &pcrs, &outPrivate.p, &outPublic.p, &creationData.p, &creationHash.p, &ticket.p);
    // Wiped before rc is looked at, so the PIN leaves the stack on failure too.
    SecureWipe(&sensitive, sizeof sensitive);
    if (rc != TSS2_RC_SUCCESS) return Fail(rcErr(rc));
    // The two structs' sizes bound the marshalled length. `offset` runs on through both calls, so
    // the private part follows the public one and the final offset is the real length. load reads
    // the parts in this same order.
    Bytes blob(sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE));
    size_t offset = 0;
    rc = Tss2_MU_TPM2B_PUBLIC_Marshal(outPublic.p, blob.data(), blob.size(), &offset);
    if (rc == TSS2_RC_SUCCESS) rc = Tss2_MU_TPM2B_PRIVATE_Marshal(outPrivate.p, blob.data(), blob.size(), &offset);
    if (rc != TSS2_RC_SUCCESS) return Fail(rcErr(rc));
    blob.resize(offset);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // Narrowed to 0700 at each Create, also when the folder was there before.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    return WriteFileAtomic(file(name), blob);
  }

  // Uses only the public half, so no session authorises the call and a PIN key encrypts without
  // its PIN.
  Result<Bytes> Encrypt(std::string_view name, ByteView data) override {
    if (data.empty()) return Fail(Error::New("chip: empty data"));
    Result<ESYS_TR> key = load(name);
    if (!key) return Fail(key.error());
    TPM2B_PUBLIC_KEY_RSA message{};
    // Guards the copy below, not the padding's limit: a message over 190 bytes that still fits the
    // buffer is refused by the call itself and comes back through rcErr.
    if (data.size() > sizeof message.buffer) return Fail(Error::New("chip: data too long"));
    message.size = static_cast<UINT16>(data.size());
    std::memcpy(message.buffer, data.data(), data.size());
    TPMT_RSA_DECRYPT scheme = oaep();
    TPM2B_DATA label{};
    EsysPtr<TPM2B_PUBLIC_KEY_RSA> out;
    TSS2_RC rc = Esys_RSA_Encrypt(ctx_, *key, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &message, &scheme, &label, &out.p);
    SecureWipe(&message, sizeof message);
    // Flushed before rc is checked: a handle left behind would keep taking up room among the TPM's
    // few transient objects.
    Esys_FlushContext(ctx_, *key);
    if (rc != TSS2_RC_SUCCESS) return Fail(rcErr(rc));
    return Bytes(out.p->buffer, out.p->buffer + out.p->size);
  }

  Result<Secret> Decrypt(std::string_view name, const Secret* auth, ByteView data) override {
    if (data.empty()) return Fail(ErrKekGone());
    Result<ESYS_TR> key = load(name);
    if (!key) return Fail(key.error());
    TPM2B_AUTH value{};
    if (auth != nullptr && auth->size() <= sizeof value.buffer) {
      value.size = static_cast<UINT16>(auth->size());
      std::memcpy(value.buffer, auth->data(), auth->size());
    }
    // Only records the value in the context. The TPM first judges it in Esys_RSA_Decrypt, so a
    // wrong PIN shows up there and not here.
    TSS2_RC rc = Esys_TR_SetAuth(ctx_, *key, &value);
    SecureWipe(&value, sizeof value);
    TPM2B_PUBLIC_KEY_RSA cipher{};
    if (rc == TSS2_RC_SUCCESS && data.size() > sizeof cipher.buffer) {
      Esys_FlushContext(ctx_, *key);
      return Fail(ErrKekGone());
    }
    cipher.size = static_cast<UINT16>(data.size());
    std::memcpy(cipher.buffer, data.data(), data.size());
    TPMT_RSA_DECRYPT scheme = oaep();
    TPM2B_DATA label{};
    EsysPtr<TPM2B_PUBLIC_KEY_RSA> out;
    if (rc == TSS2_RC_SUCCESS) {
      rc = Esys_RSA_Decrypt(ctx_, *key, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &cipher, &scheme, &label, &out.p);
    }
    Esys_FlushContext(ctx_, *key);
    if (rc != TSS2_RC_SUCCESS) return Fail(rcErr(rc));
    Secret plain(ByteView(out.p->buffer, out.p->size));
    // Esys_Free does not clear memory, so the plaintext is wiped before `out` releases it.
    SecureWipe(out.p, sizeof *out.p);
    return plain;
  }

  Status Delete(std::string_view name) override {
    // Create refuses such names, so there is no key to delete and that counts as success.
    if (!safeName(name)) return {};
    return keys::ShredFile(file(name));
  }

  Result<std::vector<std::string>> Names(std::string_view prefix) override {
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir_, ec);
    // The folder first appears with the first Create; until then the list is empty, not an error.
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) return Fail(Error::New("chip: list " + dir_.string() + ": " + ec.message()));
    for (const auto& entry : it) {
      std::string file = entry.path().filename().string();
      if (!file.ends_with(".key")) continue;
      // Cuts the four characters of ".key": "abc.key" has 7 and leaves "abc". Names come in
      // directory order, unsorted, and an empty prefix matches them all.
      file.resize(file.size() - 4);
      if (file.starts_with(prefix)) out.push_back(std::move(file));
    }
    return out;
  }

 private:
  std::filesystem::path file(std::string_view name) const { return dir_ / (std::string(name) + ".key"); }

  // On success the caller owns the handle and must flush it. A bad name, an absent blob or one
  // that does not unmarshal counts as a lost key; a read error is passed on as it is.
  Result<ESYS_TR> load(std::string_view name) {
    if (!safeName(name)) return Fail(ErrKekGone());
    Result<std::optional<Bytes>> blob = keys::ReadKeyFile(file(name));
    if (!blob) return Fail(blob.error());
    if (!*blob) return Fail(ErrKekGone());
    TPM2B_PUBLIC pub{};
    TPM2B_PRIVATE priv{};
    size_t offset = 0;
    TSS2_RC rc = Tss2_MU_TPM2B_PUBLIC_Unmarshal((*blob)->data(), (*blob)->size(), &offset, &pub);
    if (rc == TSS2_RC_SUCCESS) rc = Tss2_MU_TPM2B_PRIVATE_Unmarshal((*blob)->data(), (*blob)->size(), &offset, &priv);
    if (rc != TSS2_RC_SUCCESS) return Fail(ErrKekGone());
    ESYS_TR key = ESYS_TR_NONE;
    // ESYS_TR_PASSWORD presents the primary's auth value, which is empty because Open creates it
    // so.
    rc = Esys_Load(ctx_, primary_, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &priv, &pub, &key);
    if (rc != TSS2_RC_SUCCESS) return Fail(rcErr(rc, true));
    return key;
  }

  std::filesystem::path dir_;
  TSS2_TCTI_CONTEXT* tcti_;
  ESYS_CONTEXT* ctx_;
  ESYS_TR primary_;
};

}  // namespace

ChipPresence ProbeChip(const std::filesystem::path& device) {
  struct stat st {};
  // Any failure of stat counts as absent, not just a missing path.
  if (::stat(device.c_str(), &st) != 0) return ChipPresence::kAbsent;
  int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return ChipPresence::kBroken;
  ::close(fd);
  return ChipPresence::kReady;
}

bool noTPM(const std::filesystem::path& device) { return ProbeChip(device) == ChipPresence::kAbsent; }

TpmChipHost::TpmChipHost(std::filesystem::path root, TpmOptions options)
    : keys_(std::move(root) / "chip"), options_(std::move(options)) {}

bool TpmChipHost::Present() { return options_.device.empty() || !noTPM(options_.device); }

// Each failure undoes what was opened so far, in reverse; on success the TpmChip takes over all
// three.
Result<std::unique_ptr<keys::Chip>> TpmChipHost::Open() {
  TSS2_TCTI_CONTEXT* tcti = nullptr;
  TSS2_RC rc = Tss2_TctiLdr_Initialize(options_.tcti.c_str(), &tcti);
  if (rc != TSS2_RC_SUCCESS) return Fail(rcErr(rc));
  ESYS_CONTEXT* ctx = nullptr;
  rc = Esys_Initialize(&ctx, tcti, nullptr);
  if (rc != TSS2_RC_SUCCESS) {
    Tss2_TctiLdr_Finalize(&tcti);
    return Fail(rcErr(rc));
  }
  TPM2B_SENSITIVE_CREATE sensitive{};
  TPM2B_PUBLIC pub = primaryTemplate();
  TPM2B_DATA outside{};
  TPML_PCR_SELECTION pcrs{};
  ESYS_TR primary = ESYS_TR_NONE;
  // The owner hierarchy is used with an empty password, so this fails on a TPM whose owner
  // password is set. The four null outputs are not needed.
  rc = Esys_CreatePrimary(ctx, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &pub,
                          &outside, &pcrs, &primary, nullptr, nullptr, nullptr, nullptr);
  if (rc != TSS2_RC_SUCCESS) {
    Esys_Finalize(&ctx);
    Tss2_TctiLdr_Finalize(&tcti);
    return Fail(rcErr(rc));
  }
  return std::unique_ptr<keys::Chip>(std::make_unique<TpmChip>(keys_, tcti, ctx, primary));
}

}  // namespace zelvo::desktop

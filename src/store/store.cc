#include "store/store.h"

#include <mutex>
#include <utility>

#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/random.h"
#include "store/errors.h"
#include "store/record_name.h"

namespace zelvo::store {
namespace {

constexpr size_t kMasterKeySize = 32;
constexpr std::string_view kProbeName = "probe";

}  // namespace

Result<std::shared_ptr<Store>> OpenStoreOn(std::shared_ptr<Disk> disk, Vault& vault) {
  Result<std::optional<Bytes>> wrapped = disk->Read(kWrappedKeyName);
  if (!wrapped) return Fail(wrapped.error());
  Secret key;
  if (wrapped->has_value()) {
    Result<Secret> unwrapped = vault.Unwrap(**wrapped);
    if (!unwrapped || unwrapped->size() != kMasterKeySize) return Fail(core::ErrVault());
    key = std::move(*unwrapped);
  } else {
    key = Secret(kMasterKeySize);
    crypto::Rand(key.span());
    Result<Bytes> made = vault.Wrap(key);
    if (!made) return Fail(core::ErrVault());
    if (Status s = disk->Write(kWrappedKeyName, *made); !s) return Fail(s.error());
  }
  return std::shared_ptr<Store>(new Store(std::move(disk), std::move(key)));
}

Store::Store(std::shared_ptr<Disk> disk, Secret key) : disk_(std::move(disk)), key_(std::move(key)) {}

Store::~Store() = default;

Status Store::refused() {
  fails_.fetch_add(1);
  // Closed is tested first: a closed store says so even when it was frozen.
  if (closed_.load()) return Fail(core::ErrStoreClosed());
  return Fail(core::ErrStoreFrozen());
}

template <class Change>
Status Store::change(std::string_view name, Change&& apply) {
  if (!ValidRecordName(name)) return Fail(ErrBadFileName());
  std::shared_lock writer(writers_);
  if (closed_.load() || frozen_.load()) return refused();
  Status s = apply();
  if (!s) {
    fails_.fetch_add(1);
    if (strict_.load()) frozen_.store(true);
  }
  return s;
}

Status Store::PutRaw(std::string_view name, ByteView data) {
  return change(name, [&]() -> Status {
    Bytes record = crypto::Rand(crypto::kAeadNonceSize);
    Bytes sealed = crypto::Seal(key_, record, data, AsBytes(name));
    record.insert(record.end(), sealed.begin(), sealed.end());
    return disk_->Write(name, record);
  });
}

Status Store::Delete(std::string_view name) {
  return change(name, [&] { return disk_->Remove(name); });
}

Result<std::optional<Bytes>> Store::GetRaw(std::string_view name) const {
  if (!ValidRecordName(name)) return Fail(ErrBadFileName());
  Result<std::optional<Bytes>> record = disk_->Read(name);
  if (!record || !record->has_value()) return record;
  ByteView bytes = **record;
  if (bytes.size() < crypto::kAeadNonceSize) return Fail(core::ErrDecrypt());
  Result<Bytes> plain = crypto::Open(key_, bytes.first(crypto::kAeadNonceSize),
                                     bytes.subspan(crypto::kAeadNonceSize), AsBytes(name));
  if (!plain) return Fail(plain.error());
  return std::optional<Bytes>(std::move(*plain));
}

Result<std::vector<std::string>> Store::List(std::string_view prefix) const {
  Result<std::vector<std::string>> names = disk_->List(prefix);
  if (!names) return names;
  std::erase(*names, kProbeName);
  std::erase(*names, kWrappedKeyName);
  return names;
}

Status Store::Probe(size_t n) {
  Status written = disk_->Write(kProbeName, crypto::Rand(n));
  Status removed = disk_->Remove(kProbeName);
  return written ? removed : written;
}

void Store::Freeze() { frozen_.store(true); }
bool Store::Frozen() const { return frozen_.load(); }
void Store::FreezeOnFail(bool on) { strict_.store(on); }
bool Store::Strict() const { return strict_.load(); }
uint64_t Store::Fails() const { return fails_.load(); }

void Store::Close() {
  closed_.store(true);
  // Every writer that got past the closed test holds the shared side; taking
  // the exclusive side waits for the last of them.
  std::unique_lock wait_for_writers(writers_);
}

}  // namespace zelvo::store

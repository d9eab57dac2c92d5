#include "store/store.h"

#include <memory>
#include <mutex>
#include <span>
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

// The buffer a record is sealed in: the one kept by this thread between
// writes (an account or outbox record of megabytes, written after every
// text, would otherwise cost fresh pages at every write), or one of its
// own while a write on this thread already holds that one (a disk that
// writes through another store). It only ever holds a nonce and sealed
// bytes, which are not secret, so nothing in it needs wiping. A kept
// buffer larger than kKeptLimit is let go after its write: every thread
// that writes (the engine's and each background writer's) keeps its own,
// so the limit bounds the memory they hold between writes; records above
// it (a photo, a video, a long outbox) pay for fresh pages as before.
class SealBuffer {
 public:
  // `size` bytes, not zeroed: the write sets every one of them before the
  // disk sees them. A buffer that has to grow takes room for the record to
  // grow a little more.
  explicit SealBuffer(size_t size) : kept_(Kept()), borrowed_(!kept_.busy) {
    Room& room = borrowed_ ? kept_ : own_;
    room.busy = true;
    if (room.capacity < size) {
      room.data.reset();
      room.capacity = size + size / 8;
      room.data.reset(new uint8_t[room.capacity]);
    }
    bytes_ = {room.data.get(), size};
  }
  ~SealBuffer() {
    if (!borrowed_) return;
    kept_.busy = false;
    if (kept_.capacity > kKeptLimit) {
      kept_.data.reset();
      kept_.capacity = 0;
    }
  }
  SealBuffer(const SealBuffer&) = delete;
  SealBuffer& operator=(const SealBuffer&) = delete;

  std::span<uint8_t> bytes() const { return bytes_; }

 private:
  static constexpr size_t kKeptLimit = size_t{8} << 20;
  struct Room {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    bool busy = false;
  };
  static Room& Kept() {
    static thread_local Room room;
    return room;
  }

  Room& kept_;
  const bool borrowed_;
  Room own_;
  std::span<uint8_t> bytes_;
};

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
    const size_t size = crypto::kAeadNonceSize + data.size() + crypto::kAeadTagSize;
    SealBuffer buffer(size);
    const std::span<uint8_t> all = buffer.bytes();
    crypto::Rand(all.first(crypto::kAeadNonceSize));
    crypto::Aead(key_).SealInto(all.first(crypto::kAeadNonceSize), data, AsBytes(name),
                                all.subspan(crypto::kAeadNonceSize));
    return disk_->Write(name, all);
  });
}

Status Store::PutPieces(std::string_view name, std::span<const ByteView> pieces, Bytes& sealed) {
  return change(name, [&]() -> Status {
    size_t size = crypto::kAeadNonceSize + crypto::kAeadTagSize;
    for (ByteView piece : pieces) size += piece.size();
    constexpr size_t kSlack = size_t{64} << 10;
    if (sealed.capacity() > 2 * size + kSlack) Bytes().swap(sealed);
    if (sealed.capacity() < size) {
      // Emptied first, so that the bytes it held are not copied over.
      sealed.clear();
      sealed.reserve(size + size / 8);
    }
    sealed.resize(size);
    const std::span<uint8_t> all(sealed);
    crypto::Rand(all.first(crypto::kAeadNonceSize));
    crypto::Aead(key_).SealPiecesInto(all.first(crypto::kAeadNonceSize), pieces, AsBytes(name),
                                      all.subspan(crypto::kAeadNonceSize));
    return disk_->WriteTaking(name, sealed);
  });
}

Status Store::Delete(std::string_view name) {
  return change(name, [&] { return disk_->Remove(name); });
}

Result<std::optional<Bytes>> Store::GetRaw(std::string_view name) const {
  if (!ValidRecordName(name)) return Fail(ErrBadFileName());
  Result<std::optional<Bytes>> record = disk_->Read(name);
  if (!record || !record->has_value()) return record;
  Bytes& bytes = **record;
  if (bytes.size() < crypto::kAeadNonceSize + crypto::kAeadTagSize) return Fail(core::ErrDecrypt());
  // Opened in place and moved to the front of the buffer read: a media
  // record is megabytes that a second buffer would cost again.
  const size_t plain_size = bytes.size() - crypto::kAeadNonceSize - crypto::kAeadTagSize;
  std::span<uint8_t> sealed = std::span(bytes).subspan(crypto::kAeadNonceSize);
  if (Status opened = crypto::Aead(key_).OpenInto(std::span(bytes).first(crypto::kAeadNonceSize), sealed,
                                                  AsBytes(name), sealed.first(plain_size));
      !opened) {
    return Fail(opened.error());
  }
  bytes.erase(bytes.begin(), bytes.begin() + crypto::kAeadNonceSize);
  bytes.resize(plain_size);  // what stays past the end is tag bytes
  return record;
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

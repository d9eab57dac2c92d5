#include "store/mem_disk.h"

#include <utility>

namespace zelvo::store {
namespace {

// Copies `data` over `record`, in the buffer the record already has when
// that buffer is large enough and not much larger: an account or outbox
// record of megabytes, written again after every text, would otherwise
// cost fresh pages at every write. A buffer that has to grow takes room
// for the record to grow a little more. What a shorter record leaves past
// its end is never read (the record is its size, not its buffer).
void Replace(Bytes& record, ByteView data) {
  constexpr size_t kSlack = 4096;
  if (data.size() > record.capacity() || record.capacity() > 2 * data.size() + kSlack) {
    Bytes fresh;
    fresh.reserve(data.size() + data.size() / 8);
    fresh.assign(data.begin(), data.end());
    record.swap(fresh);
    return;
  }
  record.assign(data.begin(), data.end());
}

}  // namespace

void MemDisk::Load(std::string_view name, ByteView data) {
  std::lock_guard lock(mu_);
  records_.insert_or_assign(std::string(name), ToBytes(data));
}

void MemDisk::OnWrite(WriteHook hook) {
  std::lock_guard lock(mu_);
  on_write_ = std::move(hook);
}

std::map<std::string, Bytes, std::less<>> MemDisk::All() const {
  std::lock_guard lock(mu_);
  return records_;
}

Result<std::vector<std::string>> MemDisk::List(std::string_view prefix) {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (auto it = records_.lower_bound(prefix); it != records_.end() && it->first.starts_with(prefix); ++it) {
    if (it->first != kWrappedKeyName) names.push_back(it->first);
  }
  return names;
}

Result<std::optional<Bytes>> MemDisk::Read(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = records_.find(name);
  if (it == records_.end()) return std::optional<Bytes>();
  return std::optional<Bytes>(it->second);
}

Status MemDisk::Remove(std::string_view name) {
  std::lock_guard lock(mu_);
  if (on_write_) {
    if (Status s = on_write_(name, {}, true); !s) return s;
  }
  if (auto it = records_.find(name); it != records_.end()) records_.erase(it);
  return {};
}

Status MemDisk::Write(std::string_view name, ByteView data) {
  std::lock_guard lock(mu_);
  if (on_write_) {
    if (Status s = on_write_(name, data, false); !s) return s;
  }
  if (auto it = records_.find(name); it != records_.end()) {
    Replace(it->second, data);
  } else {
    records_.emplace(std::string(name), ToBytes(data));
  }
  return {};
}

Status MemDisk::WriteTaking(std::string_view name, Bytes& data) {
  std::lock_guard lock(mu_);
  if (on_write_) {
    if (Status s = on_write_(name, data, false); !s) return s;
  }
  if (auto it = records_.find(name); it != records_.end()) {
    it->second.swap(data);
  } else {
    records_.emplace(std::string(name), std::move(data));
    data = Bytes();
  }
  return {};
}

std::shared_ptr<MemDisk> NewMemDisk() { return std::make_shared<MemDisk>(); }

}  // namespace zelvo::store

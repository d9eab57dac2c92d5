// A disk that forwards every call to another one, so that a test double
// overrides only the operation it wants to change.
#pragma once

#include <memory>
#include <utility>

#include "store/disk.h"

namespace zelvo::store::testkit {

class DiskWrapper : public Disk {
 public:
  explicit DiskWrapper(std::shared_ptr<Disk> target) : target_(std::move(target)) {}

  Disk& target() const { return *target_; }

  Result<std::vector<std::string>> List(std::string_view prefix) override { return target_->List(prefix); }
  Result<std::optional<Bytes>> Read(std::string_view name) override { return target_->Read(name); }
  Status Remove(std::string_view name) override { return target_->Remove(name); }
  Status Write(std::string_view name, ByteView data) override { return target_->Write(name, data); }

 private:
  std::shared_ptr<Disk> target_;
};

}  // namespace zelvo::store::testkit

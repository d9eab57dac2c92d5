// The record file's digest taken beside its writer and reader, and records
// written into a store behind the reading; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "store/mem_disk.h"
#include "store/put_behind.h"
#include "store/record_file.h"
#include "store/side_digest.h"
#include "store/store.h"
#include "store/stream_fixtures.h"
#include "store/support/disk_wrapper.h"
#include "store/support/vaults.h"

namespace zelvo::store {
namespace {

constexpr size_t kLarge = SideDigest::kSideMin;
constexpr size_t kBudget = 64 << 10;  // the write-behind budget of the tests

// Small pieces are hashed on the caller's thread, large ones on the side:
// the digest must be that of all of them in the order given, whatever mix.
TEST(SideDigest, DigestOfEveryMixOfSmallAndLargePieces) {
  const std::vector<std::vector<size_t>> cases = {
      {},
      {1},
      {kLarge},
      {kLarge - 1, kLarge, kLarge + 1},
      {3, kLarge * 5, 7, 0, kLarge * 2, 1},
      {kLarge * 3, kLarge * 3, kLarge * 3, 2},
  };
  for (const auto& sizes : cases) {
    SideDigest side;
    Bytes all;
    std::vector<Bytes> pieces;
    for (size_t i = 0; i < sizes.size(); ++i) pieces.push_back(Pattern(sizes[i], i + 1));
    for (const Bytes& p : pieces) {
      side.Update(p);
      all.insert(all.end(), p.begin(), p.end());
    }
    EXPECT_EQ(side.Finish(), crypto::Sha256(all)) << sizes.size() << " pieces";
    // It starts afresh.
    const Bytes more = Pattern(kLarge, 9);
    side.Update(more);
    EXPECT_EQ(side.Finish(), crypto::Sha256(more));
  }
}

// A record file of large records carries the SHA-256 of every byte before
// it, and reads back whole.
TEST(SideDigest, RecordFileTrailerIsTheDigestOfItsLargeRecords) {
  const std::vector<std::pair<std::string, Bytes>> records = {
      {"a", Pattern(3 << 20, 1)}, {"b", Pattern(5, 2)}, {"c", Pattern((1 << 20) + 3, 3)}, {"d", Pattern(kLarge, 4)}};
  BytesSink sink;
  RecWriter w(sink);
  for (const auto& [name, data] : records) ASSERT_TRUE(w.Put(name, data));
  ASSERT_TRUE(w.Close());
  const Bytes& file = sink.bytes();
  ASSERT_GT(file.size(), 32u);
  const auto want = crypto::Sha256(ByteView(file).first(file.size() - 32));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), file.end() - 32));

  ViewSource source(file);
  std::vector<std::pair<std::string, Bytes>> got;
  ASSERT_TRUE(ReadRecords(source, [&](std::string_view name, ByteView data) -> Status {
    got.emplace_back(std::string(name), ToBytes(data));
    return {};
  }));
  EXPECT_EQ(got, records);
}

// Fails the writes of the named records with an error naming the record;
// the write of `held` waits until `release` opens.
class FailingDisk final : public testkit::DiskWrapper {
 public:
  FailingDisk(std::vector<std::string> failing, std::string held = "")
      : DiskWrapper(NewMemDisk()), failing_(std::move(failing)), held_(std::move(held)) {}
  Status Write(std::string_view name, ByteView data) override {
    if (name == held_) release.wait();
    for (const std::string& f : failing_) {
      if (name == f) {
        if (name != held_) release.count_down();
        return Fail(Error::New("write of " + f + " failed"));
      }
    }
    return DiskWrapper::Write(name, data);
  }
  std::latch release{1};

 private:
  std::vector<std::string> failing_;
  std::string held_;
};

struct Opened {
  std::shared_ptr<Disk> disk;
  std::shared_ptr<Store> st;
};

Opened Open(std::shared_ptr<Disk> disk) {
  testkit::MemVault vault;
  auto st = OpenStoreOn(disk, vault);
  EXPECT_TRUE(st.has_value());
  return {disk, st.value_or(nullptr)};
}

// Records of many sizes, small ones and ones over the whole budget among
// them, more than the budget in all: each is written whole under its name.
TEST(PutBehind, WritesEveryRecordWhole) {
  Opened o = Open(NewMemDisk());
  ASSERT_TRUE(o.st);
  const std::vector<size_t> sizes = {0,     1,     kBudget / 3, kBudget / 3, 17,
                                     kBudget + 1, 4096, kBudget, kBudget / 2, 9};
  std::map<std::string, Bytes> want;
  {
    PutBehind writes(*o.st, kBudget);
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string name = "media-" + std::to_string(i);
      Bytes data = Pattern(sizes[i], i + 1);
      ASSERT_TRUE(writes.Put(name, data)) << name;
      SecureWipe(data);  // the caller's buffer is its own again at once
      want[name] = Pattern(sizes[i], i + 1);
    }
    ASSERT_TRUE(writes.Finish());
  }
  for (const auto& [name, data] : want) {
    Result<std::optional<Bytes>> got = o.st->GetRaw(name);
    ASSERT_TRUE(got.has_value() && got->has_value()) << name;
    EXPECT_EQ(**got, data) << name;
  }
}

// A failed write is what Finish returns, and later Puts return it too once
// it is known; whichever record fails, small, large or the last.
TEST(PutBehind, AFailedWriteIsReported) {
  const std::vector<size_t> sizes = {10, kBudget / 2, kBudget + 5, 3, kBudget / 2};
  for (size_t failing = 0; failing < sizes.size(); ++failing) {
    SCOPED_TRACE("failing record " + std::to_string(failing));
    const std::string bad = "media-" + std::to_string(failing);
    Opened o = Open(std::make_shared<FailingDisk>(std::vector<std::string>{bad}));
    ASSERT_TRUE(o.st);
    PutBehind writes(*o.st, kBudget);
    for (size_t i = 0; i < sizes.size(); ++i) {
      Status put = writes.Put("media-" + std::to_string(i), Pattern(sizes[i], i));
      if (!put) {
        EXPECT_EQ(put.error().Message(), "write of " + bad + " failed");
      }
    }
    Status done = writes.Finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().Message(), "write of " + bad + " failed");
    Status after = writes.Put("media-late", Bytes{1});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().Message(), "write of " + bad + " failed");
    EXPECT_FALSE(o.disk->Read("media-late")->has_value()) << "a Put after the failure wrote";
  }
}

// Two writes fail on different tasks, the later record's first: the error
// reported is the earlier record's, as a reading that stopped at the first
// failure would have met it.
TEST(PutBehind, TheEarliestRecordsFailureWins) {
  auto disk = std::make_shared<FailingDisk>(std::vector<std::string>{"media-0", "media-1"}, "media-0");
  Opened o = Open(disk);
  ASSERT_TRUE(o.st);
  PutBehind writes(*o.st, kBudget);
  EXPECT_TRUE(writes.Put("media-0", Bytes{1}));
  EXPECT_TRUE(writes.Put("media-1", Bytes{2}));  // fails first, and then lets media-0's write go on
  Status done = writes.Finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "write of media-0 failed");
}

}  // namespace
}  // namespace zelvo::store

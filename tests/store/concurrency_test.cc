// Writers racing each other and Close; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "store/file_disk.h"
#include "store/mem_disk.h"
#include "store/store.h"
#include "store/support/scratch_dir.h"
#include "store/support/vaults.h"

namespace zelvo::store {
namespace {

// Four threads write, remove and read one record through two disks over the same folder. Each
// value has its own length and letter, so a record mixed from two writes would match nothing in
// the set: thread 1 in round 2 writes 100 + 997 + 2 = 1099 times 'b'.
TEST(FileDiskConcurrencyTest, WritesOfOneRecordWaitForEachOtherAndOneWinsWhole) {
  testkit::ScratchDir dir;
  AtomicWriteOptions no_pause;
  no_pause.pause = [](std::chrono::milliseconds) {};
  // Two disks over one folder share the per-record locks too.
  std::shared_ptr<Disk> disks[] = {FileDisk(dir.path(), no_pause), FileDisk(dir.path(), no_pause)};
  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  std::set<std::string> values;
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) values.insert(std::string(100 + t * 997 + r, static_cast<char>('a' + t)));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::string v(100 + t * 997 + r, static_cast<char>('a' + t));
        // Threads 0 and 2 share one disk, 1 and 3 the other, so writers meet both within a disk
        // and across the two.
        if (!disks[t % 2]->Write("account", AsBytes(v))) failures.fetch_add(1);
        // Rounds 0 and 7 remove the record. Another thread may have removed it already, and that
        // must still count as success.
        if (r % 7 == 0 && !disks[t % 2]->Remove("account")) failures.fetch_add(1);
        Result<std::optional<Bytes>> seen = disks[t % 2]->Read("account");
        // A missing record is fine here, since another thread may have just removed it; a failed
        // read or a value outside the set is not.
        if (!seen || (seen->has_value() && !values.contains(AsString(**seen)))) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Writers of records of different sizes at once, each on a thread of its
// own: every record reads back as its own writer's last value.
TEST(StoreConcurrencyTest, WritesAtOnceEachSealTheirOwnRecord) {
  auto mem = NewMemDisk();
  testkit::MemVault vault;
  std::shared_ptr<Store> store = OpenStoreOn(mem, vault).value();
  constexpr int kWriters = 4;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string name = "chat-" + std::to_string(w);
      for (int r = 0; r < kRounds; ++r) {
        // Lengths stay between 1 and 20,000 and jump between rounds: writer 1 starts at 1 + 7,919
        // = 7,920 bytes, writer 3 at 1 + 23,757 % 20,000 = 3,758.
        const std::string v(static_cast<size_t>(1 + (w * 7'919 + r * 1'543) % 20'000), static_cast<char>('a' + w));
        Status s = store->PutRaw(name, AsBytes(v));
        Result<std::optional<Bytes>> got = store->GetRaw(name);
        // No other thread uses this name, so the read must return exactly what was just written,
        // not merely some valid value.
        if (!s || !got || !got->has_value() || AsString(**got) != v) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : writers) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(StoreConcurrencyTest, NoWriteRunsAfterCloseReturns) {
  auto mem = NewMemDisk();
  testkit::MemVault vault;
  std::shared_ptr<Store> store = OpenStoreOn(mem, vault).value();
  std::atomic<bool> closed_returned{false};
  std::atomic<int> late_changes{0};
  // The hook accepts each write it sees and only counts those that come after Close has returned.
  mem->OnWrite([&](std::string_view, ByteView, bool) -> Status {
    if (closed_returned.load()) late_changes.fetch_add(1);
    return {};
  });

  constexpr int kWriters = 4;
  std::atomic<int> refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        std::string name = "chat-" + std::to_string(w);
        // Round 0 deletes a record that does not exist yet, so a failure there is tolerated only
        // if the store is closed.
        Status s = (i % 3 == 0) ? store->Delete(name) : store->PutRaw(name, AsBytes(std::to_string(i)));
        if (!s) {
          EXPECT_TRUE(s.error().Is(core::ErrStoreClosed()));
          refused.fetch_add(1);
        }
      }
    });
  }
  go.store(true);
  store->Close();
  // Set only after Close has returned, so a write that finishes while Close is still running is
  // not counted as late.
  closed_returned.store(true);
  for (auto& th : writers) th.join();
  EXPECT_EQ(late_changes.load(), 0);
  // The store's own failure count must match the refusals the writers saw, one for each refused
  // call.
  EXPECT_EQ(store->Fails(), static_cast<uint64_t>(refused.load()));
  // Without at least one refusal the writers would have finished before Close, and the test would
  // have shown nothing about a closed store.
  EXPECT_GT(refused.load(), 0);
}

}  // namespace
}  // namespace zelvo::store

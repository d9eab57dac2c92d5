// A child process writes records through the store on a file disk and is
// killed with SIGKILL at random moments, over and over. After every kill each
// record must open and hold either the value last reported written or the
// value of the one write that was in flight: never a torn record, never an
// acknowledged write lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>

#include "store/file_disk.h"
#include "store/store.h"
#include "store/support/scratch_dir.h"
#include "store/support/vaults.h"

namespace zelvo::store {
namespace {

constexpr int kRecords = 6;
constexpr int kKills = 1000;

std::string NameOf(uint64_t seq) { return "rec-" + std::to_string(seq % kRecords); }

// "<seq>:" and a filler whose length and letter follow from seq, so that a
// record mixed from two writes cannot pass for either.
std::string ValueOf(uint64_t seq) {
  std::string v = std::to_string(seq) + ":";
  v.append(100 + (seq * 7919) % 12000, static_cast<char>('a' + seq % 26));
  return v;
}

std::optional<uint64_t> SeqIn(const std::string& value) {
  uint64_t seq = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seq);
  if (ec != std::errc() || value != ValueOf(seq)) return std::nullopt;
  return seq;
}

// Writes seq, seq+1, ... for ever, reporting each success on `report`.
[[noreturn]] void WriteForever(const std::filesystem::path& dir, Vault& vault, uint64_t seq, int report) {
  Result<std::shared_ptr<Store>> store = OpenStoreOn(FileDisk(dir), vault);
  if (!store) _exit(2);
  for (;; ++seq) {
    if (!(*store)->PutRaw(NameOf(seq), AsBytes(ValueOf(seq)))) _exit(3);
    if (::write(report, &seq, sizeof seq) != sizeof seq) _exit(4);
  }
}

std::filesystem::path FastBase() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

TEST(StoreCrashTest, EveryRecordSurvivesSigkillWholeWithNoReportedWriteLost) {
  // Page caches outlive a killed process, so a tmpfs folder tests the same
  // thing as a disk, only faster.
  testkit::ScratchDir dir(FastBase());
  testkit::MemVault vault;  // the children inherit its key through fork
  std::shared_ptr<Store> reader = OpenStoreOn(FileDisk(dir.path()), vault).value();

  std::mt19937_64 rng(testing::UnitTest::GetInstance()->random_seed());
  std::array<std::optional<uint64_t>, kRecords> held{};  // what each record must hold
  uint64_t next = 1;
  int unreported = 0;      // kills after a write landed but before its report
  int mid_write = 0;       // kills that left a record's ".tmp" sibling behind

  for (int kill = 0; kill < kKills; ++kill) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      WriteForever(dir.path(), vault, next, fds[1]);
    }
    ::close(fds[1]);

    // Let a random number of writes through, then kill after a random spin.
    uint64_t last = next - 1;
    const int wait_for = static_cast<int>(rng() % 5);
    for (int i = 0; i < wait_for; ++i) {
      uint64_t seq = 0;
      if (::read(fds[0], &seq, sizeof seq) != sizeof seq) break;
      last = seq;
    }
    for (volatile uint64_t spin = rng() % 40000; spin > 0; spin = spin - 1) {
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Reports already in the pipe count as acknowledged writes too.
    for (uint64_t seq = 0; ::read(fds[0], &seq, sizeof seq) == sizeof seq;) last = seq;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped by itself: " << status;

    for (uint64_t seq = next; seq <= last; ++seq) held[seq % kRecords] = seq;
    const uint64_t in_flight = last + 1;
    for (int r = 0; r < kRecords; ++r) {
      SCOPED_TRACE("kill " + std::to_string(kill) + ", record " + std::to_string(r));
      Result<std::optional<Bytes>> got = reader->GetRaw("rec-" + std::to_string(r));
      ASSERT_TRUE(got) << got.error().Message();
      std::optional<uint64_t> seq;
      if (got->has_value()) {
        seq = SeqIn(AsString(**got));
        ASSERT_TRUE(seq) << "a record holds a value nobody wrote";
      }
      if (seq == held[r]) continue;
      // Only the write in flight may have landed unreported.
      ASSERT_EQ(seq, std::optional<uint64_t>(in_flight)) << "held " << (held[r] ? *held[r] : 0);
      ASSERT_EQ(static_cast<int>(in_flight % kRecords), r);
      held[r] = in_flight;
      ++unreported;
    }
    // A sibling left behind means the kill fell inside a write; clear it so
    // the next kill is judged on its own.
    bool sibling = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".tmp") {
        sibling = true;
        std::filesystem::remove(entry.path());
      }
    }
    mid_write += sibling;
    next = in_flight + 1;
  }
  // The kills did fall inside writes and between a write and its report.
  EXPECT_GT(mid_write, 0);
  EXPECT_GT(unreported, 0);
  std::cout << "kills inside a write: " << mid_write << ", after an unreported write: " << unreported << "\n";
}

}  // namespace
}  // namespace zelvo::store

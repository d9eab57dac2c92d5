// A child process writes records through the store on a file disk and is
// killed with SIGKILL at random moments, over and over. After every kill each
// record must open and hold either the value last reported written or the
// value of the one write that was in flight: never a torn record, never an
// acknowledged write lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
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

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 6;
constexpr int kKills = 1000;

std::string NameOf(uint64_t seq) { return "rec-" + std::to_string(seq % kRecords); }

// "<seq>:" and a filler whose length and letter follow from seq, so that a
// record mixed from two writes cannot pass for either.
std::string ValueOf(uint64_t seq) {
  std::string v = std::to_string(seq) + ":";
  v.append(100 + (seq * 7919) % 3000, static_cast<char>('a' + seq % 26));
  return v;
}

std::optional<uint64_t> SeqIn(const std::string& value) {
  uint64_t seq = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seq);
  if (ec != std::errc() || value != ValueOf(seq)) return std::nullopt;
  return seq;
}

// Keeps the compiler from dropping a busy loop.
void spinBarrier() { asm volatile("" ::: "memory"); }

bool ReadWord(int fd, uint64_t& word) { return ::read(fd, &word, sizeof word) == sizeof word; }
void WriteWord(int fd, uint64_t word) {
  if (::write(fd, &word, sizeof word) != sizeof word) _exit(5);
}

// Starts writer processes on request. It is forked while the test process is
// still small, so that each writer's fork copies little: forking the grown
// test process a thousand times would take minutes.
class WriterFactory {
 public:
  WriterFactory(const std::filesystem::path& dir, Vault& vault) {
    int cmd[2], ctl[2], reports[2];
    if (::pipe(cmd) || ::pipe(ctl) || ::pipe(reports)) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(cmd[1]);
      ::close(ctl[0]);
      ::close(reports[0]);
      Serve(dir, vault, cmd[0], ctl[1], reports[1]);
    }
    ::close(cmd[0]);
    ::close(ctl[1]);
    ::close(reports[1]);
    cmd_ = cmd[1];
    ctl_ = ctl[0];
    reports_ = reports[0];
    ::fcntl(reports_, F_SETFL, O_NONBLOCK);
  }
  ~WriterFactory() {
    ::close(cmd_);  // the factory sees the end and leaves
    ::close(ctl_);
    ::close(reports_);
    ::waitpid(pid_, nullptr, 0);
  }

  // A writer that writes seq, seq+1, ... and reports each success.
  pid_t Start(uint64_t seq) {
    WriteWord(cmd_, seq);
    uint64_t pid = 0;
    return ReadWord(ctl_, pid) ? static_cast<pid_t>(pid) : -1;
  }

  // The next reported write, or nothing once the writer has died.
  std::optional<uint64_t> NextReport() {
    pollfd fds[] = {{reports_, POLLIN, 0}, {ctl_, POLLIN, 0}};
    for (;;) {
      uint64_t seq = 0;
      if (ReadWord(reports_, seq)) return seq;
      if (fds[1].revents) return std::nullopt;
      ::poll(fds, 2, -1);
    }
  }

  // Waits until the writer has died; its wait status.
  int Reaped() {
    uint64_t status = 0;
    return ReadWord(ctl_, status) ? static_cast<int>(status) : -1;
  }

  // Reports still in the pipe after the writer died.
  std::vector<uint64_t> Leftovers() {
    std::vector<uint64_t> left;
    for (uint64_t seq = 0; ReadWord(reports_, seq);) left.push_back(seq);
    return left;
  }

 private:
  [[noreturn]] static void Serve(const std::filesystem::path& dir, Vault& vault, int cmd, int ctl, int reports) {
    for (uint64_t seq = 0; ReadWord(cmd, seq);) {
      pid_t writer = ::fork();
      if (writer == 0) WriteForever(dir, vault, seq, reports);
      WriteWord(ctl, static_cast<uint64_t>(writer));
      int status = 0;
      ::waitpid(writer, &status, 0);
      WriteWord(ctl, static_cast<uint64_t>(status));
    }
    _exit(0);
  }

  [[noreturn]] static void WriteForever(const std::filesystem::path& dir, Vault& vault, uint64_t seq,
                                        int report) {
    // A tmpfs flush returns at once, while on a real disk it is the longest
    // step of a write: stand in for it, so the kills fall inside writes as
    // often as they would there.
    AtomicWriteOptions disk_like;
    disk_like.flush = [](int fd, const std::filesystem::path& path) {
      std::error_code ec = AtomicWriteOptions::FlushFile(fd, path);
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
      while (std::chrono::steady_clock::now() < until) spinBarrier();
      return ec;
    };
    Result<std::shared_ptr<Store>> store = OpenStoreOn(FileDisk(dir, disk_like), vault);
    if (!store) _exit(2);
    // Every other write seals its value from three pieces into a buffer
    // kept for the record, as the large records are written.
    std::array<Bytes, kRecords> sealed;
    for (;; ++seq) {
      const std::string value = ValueOf(seq);
      Status written;
      if (seq % 2 == 0) {
        written = (*store)->PutRaw(NameOf(seq), AsBytes(value));
      } else {
        const std::string_view v = value;
        const std::array<ByteView, 3> pieces = {AsBytes(v.substr(0, 3)), AsBytes(v.substr(3, 50)),
                                                AsBytes(v.substr(53))};
        written = (*store)->PutPieces(NameOf(seq), pieces, sealed[seq % kRecords]);
      }
      if (!written) _exit(3);
      WriteWord(report, seq);
    }
  }

  pid_t pid_ = -1;
  int cmd_ = -1, ctl_ = -1, reports_ = -1;
};

std::filesystem::path FastBase() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

TEST(StoreCrashTest, EveryRecordSurvivesSigkillWholeWithNoReportedWriteLost) {
  // Page caches outlive a killed process, so a tmpfs folder tests the same
  // thing as a disk, only faster.
  testkit::ScratchDir dir(FastBase());
  testkit::MemVault vault;  // the writers inherit its key through fork
  std::shared_ptr<Store> reader = OpenStoreOn(FileDisk(dir.path()), vault).value();
  WriterFactory writers(dir.path(), vault);

  std::mt19937_64 rng(testing::UnitTest::GetInstance()->random_seed());
  std::array<std::optional<uint64_t>, kRecords> held{};  // what each record must hold
  uint64_t next = 1;
  Clock::duration write_time = std::chrono::milliseconds(2);  // one write, as measured
  int unreported = 0;  // kills after a write landed but before its report
  int mid_write = 0;   // kills that left a record's ".tmp" sibling behind

  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t child = writers.Start(next);
    ASSERT_GT(child, 0);

    // Let a random number of writes through, then kill at a random moment of
    // the next one (the busy wait spans about one write).
    uint64_t last = next - 1;
    const int wait_for = static_cast<int>(rng() % 4);
    auto since = Clock::now();
    for (int i = 0; i < wait_for; ++i) {
      std::optional<uint64_t> seq = writers.NextReport();
      if (!seq) break;
      last = *seq;
      const auto now = Clock::now();
      if (i > 0) write_time = (3 * write_time + (now - since)) / 4;
      since = now;
    }
    const auto until = since + std::chrono::nanoseconds(rng() % (2 * write_time.count() + 1));
    while (Clock::now() < until) spinBarrier();
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const int status = writers.Reaped();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped by itself: " << status;
    // Reports already in the pipe count as acknowledged writes too.
    for (uint64_t seq : writers.Leftovers()) last = seq;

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
  // The kills did fall inside writes.
  EXPECT_GT(mid_write, kKills / 20);
  std::cout << "kills inside a write: " << mid_write << ", after an unreported write: " << unreported << "\n";
}

}  // namespace
}  // namespace zelvo::store

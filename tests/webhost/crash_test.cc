// A forked child replaces the record folder, or re-keys it, and kills itself
// right after its n-th rename or flush, for every n until the work completes.
// After each kill the folder must reopen with one whole set: the old one or
// the new one, never a mix and never a lost record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "crypto/random.h"
#include "webhost/sealed_rec.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

namespace fs = std::filesystem;
using store::testkit::ScratchDir;
using testkit::Entries;

// Options whose every rename and flush counts, and kills the process once
// the count reaches `cut` (0: never).
AtomicWriteOptions CuttingOptions(int cut) {
  auto calls = std::make_shared<int>(0);
  auto step = [calls, cut] {
    if (++*calls == cut) ::raise(SIGKILL);
  };
  AtomicWriteOptions o;
  o.rename = [step](const fs::path& from, const fs::path& to) {
    std::error_code ec = AtomicWriteOptions::RenameFile(from, to);
    step();
    return ec;
  };
  o.flush = [step](int fd, const fs::path& p) {
    std::error_code ec = AtomicWriteOptions::FlushFile(fd, p);
    step();
    return ec;
  };
  return o;
}

// Runs `work` in a child cut at step `cut`; true when the child was killed,
// false when the work ran to its end.
bool RunCut(int cut, const std::function<bool(AtomicWriteOptions)>& work) {
  pid_t pid = ::fork();
  if (pid == 0) _exit(work(CuttingOptions(cut)) ? 0 : 3);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the work failed at cut " << cut;
  return false;
}

Records Numbered(const std::string& tag, int n) {
  Records out;
  for (int i = 0; i < n; ++i) out.emplace("r" + std::to_string(i), ToBytes(tag + std::to_string(i)));
  return out;
}

TEST(CrashTest, ReplaceAllReopensWithTheOldOrTheNewSet) {
  const Records old_set = Numbered("old", 5), new_set = Numbered("new", 4);
  int cut = 1;
  int saw_old = 0, saw_new = 0;
  for (;; ++cut) {
    ScratchDir root;
    ASSERT_TRUE(OpenFileIdb(root.path()).value()->ReplaceAll(old_set));
    bool killed = RunCut(cut, [&](AtomicWriteOptions o) {
      Result<std::shared_ptr<FileIdb>> idb = OpenFileIdb(root.path(), o);
      return idb && (*idb)->ReplaceAll(new_set).has_value();
    });
    // Once "data.new" is gone the swap's second move has happened.
    const bool swapped = !fs::exists(root / "data.new");
    Records got = OpenFileIdb(root.path()).value()->All().value();
    if (killed && swapped) {
      EXPECT_EQ(got, new_set) << "cut " << cut;
    }
    if (got == old_set) {
      ++saw_old;
    } else {
      EXPECT_EQ(got, new_set) << "cut " << cut;
      ++saw_new;
    }
    EXPECT_EQ(Entries(root.path()), (std::set<std::string>{"data"})) << "cut " << cut;
    if (!killed) break;
  }
  EXPECT_GT(saw_old, 3);
  EXPECT_GT(saw_new, 1);
}

TEST(CrashTest, RekeyOpensUnderTheOldOrTheNewKeyWithEveryRecord) {
  const Secret old_key(crypto::Rand(32)), new_key(crypto::Rand(32));
  const Records records = Numbered("value", 4);
  int saw_old = 0, saw_new = 0;
  for (int cut = 1;; ++cut) {
    ScratchDir root;
    {
      auto disk = LoadWebDisk(OpenFileIdb(root.path()).value(), nullptr).value();
      ASSERT_TRUE(disk->Names(old_key));
      ASSERT_TRUE(disk->Write("key.wrapped", ToBytes("old wrapped")));
      for (const auto& [name, data] : records) ASSERT_TRUE(disk->Write(name, data));
    }
    bool killed = RunCut(cut, [&](AtomicWriteOptions o) {
      auto idb = OpenFileIdb(root.path());
      if (!idb) return false;
      auto disk = LoadWebDisk(*idb, nullptr);
      if (!disk || !(*disk)->Names(old_key)) return false;
      // Only the re-key's own steps count.
      auto cutting = std::make_shared<FileIdb>(root.path(), o);
      auto rekeyed = LoadWebDisk(cutting, nullptr);
      return rekeyed && (*rekeyed)->Names(old_key) && (*rekeyed)->Rekey(new_key, ToBytes("new wrapped"));
    });
    int opened = 0;
    for (const Secret* key : {&old_key, &new_key}) {
      auto disk = LoadWebDisk(OpenFileIdb(root.path()).value(), nullptr).value();
      ASSERT_TRUE(disk->Names(*key));
      Records want = records;
      want.emplace("key.wrapped", ToBytes(key == &old_key ? "old wrapped" : "new wrapped"));
      if (disk->Held() == 0 && disk->All() == want) {
        ++opened;
        ++(key == &old_key ? saw_old : saw_new);
      }
    }
    EXPECT_EQ(opened, 1) << "cut " << cut;
    if (!killed) break;
  }
  EXPECT_GT(saw_old, 3);
  EXPECT_GT(saw_new, 0);
}

}  // namespace
}  // namespace zelvo::webhost

// The phone dies while it allows a link. Its disk stops the phone right
// after its Nth write of the allowance: the thread that wrote never comes
// back and every later write is lost, as if the process had been killed
// there, while the relay server and the new device go on. The folder is
// then opened again and the reopened phone's account, state and mailbox
// jobs must agree about the half-done link; a new device the phone gave up
// on keeps nothing. A counting run that is not stopped tells how many
// writes there are.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "core/devices/owndevices.h"
#include "engine/link_world.h"
#include "store/file_disk.h"
#include "store/support/disk_wrapper.h"
#include "store/support/scratch_dir.h"

namespace zelvo::engine {
namespace {

using store::testkit::ScratchDir;
using testing::LinkWorld;
using testing::NewDevice;
using testing::WaitUntil;

// Counts the writes once armed. The `stop_after`th of them (never for 0)
// reaches the disk and then holds its caller until Release; from then on
// every write is dropped and reported as done.
class StoppingDisk final : public store::testkit::DiskWrapper {
 public:
  StoppingDisk(std::shared_ptr<store::Disk> target, int stop_after)
      : DiskWrapper(std::move(target)), stopAfter_(stop_after) {}

  void Arm() { armed_ = true; }
  bool Stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  // The records written since Arm, in order.
  std::vector<std::string> Names() const {
    std::lock_guard lock(mu_);
    return names_;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  Status Write(std::string_view name, ByteView data) override {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return {};
    }
    Status s = target().Write(name, data);
    if (armed_) {
      std::lock_guard lock(mu_);
      names_.emplace_back(name);
    }
    if (armed_ && ++writes_ == stopAfter_) {
      std::unique_lock lock(mu_);
      stopped_ = true;
      cv_.wait(lock, [&] { return released_; });
    }
    return s;
  }

 private:
  const int stopAfter_;
  std::atomic<bool> armed_ = false;
  std::atomic<int> writes_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
  bool stopped_ = false;
  bool released_ = false;
};

// What the new device committed and took back, and what its disk holds
// after a link that failed.
struct Installs {
  std::atomic<int> committed = 0;
  std::atomic<int> undone = 0;
  bool owned = false;  // the stored account has an owner: an account was installed
  Bytes box;           // the stored account's mailbox secret
};

// The phone's records as the reopened phone holds them.
struct PhoneView {
  int64_t ver = 0;  // the own list's version
  std::vector<std::string> names;
  int64_t own_sent = 0;  // DevsSent of the own pseudo-contact
  int64_t linking = 0;
  int64_t link_pre = 0;
  std::vector<ClosingBox> closing;
};

class LinkCrashTest : public LinkWorld {
 protected:
  // The phone of the world lives in a folder, so that a child process can
  // take it over.
  LinkCrashTest() { disk_ = store::testkit::FaultDisk::OverFolder(seed_.path()); }

  static PhoneView ViewOf(Engine& e) {
    PhoneView v;
    EngineInternals::With(e, [&](core::Account& a, State& s, Prefs&) {
      if (const core::DeviceList* list = core::MyDevices(a)) v.ver = list->Ver;
      if (a.Own) v.own_sent = a.Own->DevsSent;
      v.linking = static_cast<int64_t>(s.Linking.v);
      v.link_pre = s.LinkPre;
      v.closing = s.Closing;
    });
    for (const DeviceInfo& d : e.Devices()) v.names.push_back(d.Name);
    return v;
  }

  // One run on a copy of the seed folder: a phone opens there, a new
  // device starts, the phone scans and allows it and is stopped after its
  // `stop_after`th write (0: not at all); the new device's waits run out
  // on the test clock; then the folder is opened again. Gives the records
  // the allowance wrote, in order.
  std::vector<std::string> RunOnce(int stop_after, Installs& installs, PhoneView& after, bool& linked) {
    ScratchDir folder;
    std::filesystem::copy(seed_.path(), folder.path(), std::filesystem::copy_options::recursive);
    auto disk = std::make_shared<StoppingDisk>(store::FileDisk(folder.path()), stop_after);
    auto opened = Engine::OpenOn(disk, vault_, relay_.Base(), clock_, Options());
    EXPECT_TRUE(opened) << opened.error().Message();
    if (!opened) return {};
    std::unique_ptr<Engine> phone = std::move(*opened);
    NewDevice& d = StartDevice(
        [&installs](store::Disk&) -> Result<LinkUndo> {
          ++installs.committed;
          return LinkUndo([&installs] { ++installs.undone; });
        },
        "Новый");
    const std::string address = d.Shown(1);
    EXPECT_FALSE(address.empty());
    EXPECT_TRUE(phone->LinkScan(address));
    disk->Arm();
    auto allowed = std::async(std::launch::async, [&] { return phone->LinkAllow(true); });
    EXPECT_TRUE(WaitUntil([&] {
      return disk->Stopped() || allowed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    // A new device the phone left alone gives up once its waits lapse.
    for (int i = 0; i < 200 && d.done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i) {
      clock_.Advance(60'000);
    }
    auto outcome = d.Outcome();
    linked = outcome.has_value();
    if (linked) {
      (*outcome)->Close();
    } else {
      auto left = Engine::OpenOn(d.disk, d.vault, relay_.Base(), clock_, Options());
      EXPECT_TRUE(left) << left.error().Message();
      if (left) {
        EngineInternals::With(**left, [&](core::Account& a, State&, Prefs&) {
          installs.owned = a.Owner.has_value();
          installs.box = ToBytes(a.BoxSecret.view());
        });
        (*left)->Close();
      }
    }

    auto reopened = Engine::OpenOn(store::FileDisk(folder.path()), vault_, relay_.Base(), clock_, Options());
    EXPECT_TRUE(reopened) << reopened.error().Message();
    if (reopened) {
      after = ViewOf(**reopened);
      (*reopened)->Close();
    }
    // The stopped phone may go on now: nothing it writes lands any more.
    disk->Release();
    const Status done = allowed.get();
    if (stop_after == 0) {
      EXPECT_TRUE(done) << done.error().Message();
    }
    phone->Close();
    return disk->Names();
  }

  ScratchDir seed_;
};

TEST_F(LinkCrashTest, EveryCrashOfTheAllowanceLeavesTheRecordsAgreeing) {
  // The phone already lists a desktop and has told its own devices so.
  std::unique_ptr<Engine> first = LinkOne("Первый");
  ASSERT_TRUE(first);
  first->Close();
  EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
    ASSERT_TRUE(a.Own);
    a.Own->DevsSent = core::MyDevices(a)->Ver;
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
  const PhoneView before = ViewOf(*phone_);
  ASSERT_EQ(before.names, (std::vector<std::string>{before.names[0], "Первый"}));
  ASSERT_TRUE(before.closing.empty());
  phone_->Close();
  phone_.reset();

  // The counting run: the link goes through.
  std::vector<std::string> writes;
  {
    Installs installs;
    PhoneView after;
    bool linked = false;
    writes = RunOnce(0, installs, after, linked);
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(linked);
    EXPECT_EQ(installs.committed, 1);
    EXPECT_EQ(installs.undone, 0);
    EXPECT_EQ(after.names.size(), 3u);
    EXPECT_EQ(after.linking, 0);
  }

  // Stopped after each write in turn: the phone either rolls the link back
  // whole or keeps it whole; once kept, every later crash keeps it too.
  bool kept_before = false;
  int rolled_back = 0;
  bool sent_before = false;
  for (size_t n = 1; n <= writes.size(); ++n) {
    SCOPED_TRACE("stopped after write " + std::to_string(n) + " of " + std::to_string(writes.size()) + ", of \"" +
                 writes[n - 1] + "\"");
    Installs installs;
    PhoneView after;
    bool linked = false;
    EXPECT_GE(RunOnce(static_cast<int>(n), installs, after, linked).size(), n);
    EXPECT_EQ(after.linking, 0);
    EXPECT_EQ(after.link_pre, 0);
    const bool kept = after.names.size() == 3;
    if (kept) {
      // The device stays: the new device has the account and its mailbox
      // stays open. The other own devices either still count the old list
      // as the one sent (the new one goes out when the phone next runs) or
      // already the new one, and stay so at every later write.
      EXPECT_EQ(after.names.back(), "Новый");
      EXPECT_TRUE(linked);
      EXPECT_EQ(installs.committed, 1);
      EXPECT_EQ(installs.undone, 0);
      EXPECT_TRUE(after.closing.empty());
      EXPECT_GT(after.ver, before.ver);
      const bool sent = after.own_sent == after.ver;
      EXPECT_TRUE(sent || after.own_sent == before.own_sent) << after.own_sent;
      EXPECT_TRUE(sent || !sent_before);
      sent_before = sent;
      kept_before = true;
      continue;
    }
    // Rolled back: the list is the old one (re-issued when the device had
    // reached the stored list), every holder of the old version now holds
    // the current one, the device's mailbox is to be closed at once when it
    // was listed, and the new device installed nothing.
    ++rolled_back;
    EXPECT_FALSE(kept_before) << "a later crash rolled back a link an earlier one kept";
    EXPECT_EQ(after.names, before.names);
    EXPECT_FALSE(linked);
    EXPECT_EQ(installs.committed, installs.undone);
    EXPECT_FALSE(installs.owned);
    EXPECT_EQ(after.own_sent, after.ver);
    if (after.ver == before.ver) {
      EXPECT_TRUE(after.closing.empty());
    } else {
      EXPECT_GT(after.ver, before.ver);
      ASSERT_EQ(after.closing.size(), 1u);
      EXPECT_EQ(ToBytes(after.closing[0].Sec.view()), installs.box);
      EXPECT_EQ(installs.box.size(), 32u);
      EXPECT_EQ(after.closing[0].Wait, 0);
    }
  }
  EXPECT_GT(rolled_back, 0);
  EXPECT_TRUE(kept_before) << "no crash came after the link was confirmed";
}

}  // namespace
}  // namespace zelvo::engine

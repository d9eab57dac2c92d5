// A phone (the main device, on the world's disk) and new devices that link
// to it through the engine itself: each new device runs OpenLinkedAs on a
// task of its own, on an empty disk of its own, and records what it shows.
// The relay speaks plain HTTP, or HTTPS when the fixture is built with a
// TLS identity.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_world.h"
#include "store/mem_disk.h"

namespace zelvo::engine::testing {

// One new device while it links.
struct NewDevice {
  std::stop_source stop;
  std::shared_ptr<store::testkit::FaultDisk> disk =
      std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault vault;
  mutable std::mutex mu;
  std::vector<std::string> shown;
  std::future<zelvo::Result<std::unique_ptr<Engine>>> done;

  // The `n`th text shown (from 1), once it was; "" when it did not come
  // within ten seconds.
  std::string Shown(size_t n) const {
    std::string text;
    WaitUntil([&] {
      std::lock_guard lock(mu);
      if (shown.size() < n) return false;
      text = shown[n - 1];
      return true;
    });
    return text;
  }
  size_t ShownCount() const {
    std::lock_guard lock(mu);
    return shown.size();
  }
  // The result, once OpenLinkedAs has returned.
  zelvo::Result<std::unique_ptr<Engine>> Outcome() { return done.get(); }
};

class LinkWorld : public EngineWorld {
 protected:
  explicit LinkWorld(const relay::TestPki* pki = nullptr)
      : EngineWorld(std::chrono::milliseconds(40), 3600, pki) {}

  EngineOptions Options() const override {
    EngineOptions o = EngineWorld::Options();
    o.link_pause = {std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
    o.key_pause = {std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
    o.link_close = std::chrono::seconds(5);
    return o;
  }

  void SetUp() override {
    phone_ = Open();
    ASSERT_TRUE(phone_);
    phone_->OnLinked = [this](const std::string& name) {
      EXPECT_FALSE(EngineInternals::LockHeldHere(*phone_)) << "OnLinked under the engine lock";
      std::lock_guard lock(linkedMu_);
      linked_.push_back(name);
    };
  }
  void TearDown() override {
    for (auto& d : devices_) {
      d->stop.request_stop();
      if (d->done.valid()) d->done.wait();
    }
    if (phone_) phone_->Close();
  }

  // Starts a new device linking to the world's relay.
  NewDevice& StartDevice(LinkCommit commit = {}, std::string name = "Рабочий ноутбук",
                         int64_t kind = 2) {
    devices_.push_back(std::make_unique<NewDevice>());
    NewDevice& d = *devices_.back();
    d.done = std::async(std::launch::async, [this, &d, commit = std::move(commit), name, kind] {
      return Engine::OpenLinkedAs(
          d.stop.get_token(), d.disk, d.vault, relay_.Base(), name, kind, clock_,
          [&d](const std::string& text) {
            std::lock_guard lock(d.mu);
            d.shown.push_back(text);
          },
          commit, Options());
    });
    return d;
  }

  // A new device linked whole: scanned, allowed, confirmed.
  std::unique_ptr<Engine> LinkOne(const std::string& name = "Рабочий ноутбук") {
    NewDevice& d = StartDevice({}, name);
    const std::string address = d.Shown(1);
    EXPECT_FALSE(address.empty());
    Result<LinkAsk> ask = phone_->LinkScan(address);
    EXPECT_TRUE(ask) << ask.error().Message();
    Status allowed = phone_->LinkAllow(true);
    EXPECT_TRUE(allowed) << allowed.error().Message();
    auto desk = d.Outcome();
    EXPECT_TRUE(desk) << desk.error().Message();
    return desk ? std::move(*desk) : nullptr;
  }

  std::vector<std::string> Linked() {
    std::lock_guard lock(linkedMu_);
    return linked_;
  }

  std::unique_ptr<Engine> phone_;
  std::vector<std::unique_ptr<NewDevice>> devices_;
  std::mutex linkedMu_;
  std::vector<std::string> linked_;
};

}  // namespace zelvo::engine::testing

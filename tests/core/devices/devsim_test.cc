// Four devices of two accounts (each a phone and a desktop) talking over a
// bad channel once their sessions stand: every ordered pair sends, and
// envelopes are reordered within a window, lost, delivered again, while
// any device is saved and read back at random moments. Every envelope that
// arrives opens exactly once, on the right contact and from the right
// device; every repeat is refused and leaves the receiving account's JSON
// as it was.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "core/devices/world.h"
#include "core/errors.h"

namespace zelvo::core {
namespace {

using testing::Stored;
using testing::World;

struct Settings {
  uint64_t seed;
  int events;
  size_t window;  // an envelope may overtake up to this many before it
  double loss;    // chance that a delivery is lost instead
  double repeat;  // chance that a delivered envelope comes again later
  double reload;  // chance per event that a device is saved and read back
};

struct Packet {
  size_t msg;  // index into the sent messages
  Bytes env;
};

struct Sent {
  int from, to;
  std::string id;
  bool opened = false;
};

class DeviceChannel : public ::testing::TestWithParam<Settings> {};

TEST_P(DeviceChannel, EveryArrivalOpensOnceAndRepeatsChangeNothing) {
  const Settings set = GetParam();
  std::mt19937_64 rng(set.seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  World w;
  for (int i = 0; i < 4; ++i) {  // every pair's session, one side after the other
    for (int j = i + 1; j < 4; ++j) {
      ASSERT_TRUE(w.Pass(*w.Devices(i), *w.Devices(j)).ok());
      ASSERT_TRUE(w.Pass(*w.Devices(j), *w.Devices(i)).ok());
    }
  }

  std::vector<Sent> sent;
  std::deque<Packet> wire;
  int opened = 0, refused = 0, lost = 0;
  auto deliver = [&](Packet pk, bool may_lose) {
    Sent& m = sent[pk.msg];
    if (may_lose && chance(set.loss)) {
      ++lost;
      return;
    }
    if (chance(set.repeat)) {
      size_t at = std::uniform_int_distribution<size_t>(0, wire.size())(rng);
      wire.insert(wire.begin() + static_cast<std::ptrdiff_t>(at), pk);
    }
    Account& to = *w.Devices(m.to);
    const std::string before = m.opened ? Stored(to) : "";
    Opened o = w.Deliver(to, pk.env);
    w.Tick();
    if (m.opened) {
      ASSERT_FALSE(o.ok()) << "a repeat opened again";
      EXPECT_TRUE(o.error->Is(ErrDecrypt())) << o.error->Message();
      ASSERT_EQ(Stored(to), before);
      ++refused;
      return;
    }
    ASSERT_TRUE(o.ok()) << m.from << "→" << m.to << ": " << o.error->Message();
    EXPECT_EQ(o.body.ID, m.id);
    EXPECT_EQ(o.contact.get(), &World::At(to, *w.Devices(m.from)));
    EXPECT_EQ(o.contact->From, w.Devices(m.from)->DevID);
    m.opened = true;
    ++opened;
  };

  for (int e = 0; e < set.events; ++e) {
    if (chance(set.reload)) {
      Account& d = *w.Devices(std::uniform_int_distribution<int>(0, 3)(rng));
      Result<Secret> bytes = MarshalAccount(d);
      ASSERT_TRUE(bytes);
      Result<Account> back = UnmarshalAccount(bytes->view());
      ASSERT_TRUE(back) << back.error().Message();
      d = std::move(*back);
    }
    if (wire.empty() || chance(0.5)) {
      int from = std::uniform_int_distribution<int>(0, 3)(rng);
      int to = std::uniform_int_distribution<int>(0, 2)(rng);
      if (to >= from) ++to;
      Account& a = *w.Devices(from);
      Body b = World::SameAccount(a, *w.Devices(to)) ? testing::ReadMark(w.now) : testing::Text("m", w.now);
      sent.push_back(Sent{from, to, b.ID});
      wire.push_back(Packet{sent.size() - 1, w.MustSeal(a, *w.Devices(to), b)});
      w.Tick();
      continue;
    }
    size_t pick = std::uniform_int_distribution<size_t>(0, std::min(set.window, wire.size()) - 1)(rng);
    Packet pk = std::move(wire[pick]);
    wire.erase(wire.begin() + static_cast<std::ptrdiff_t>(pick));
    deliver(std::move(pk), true);
    if (::testing::Test::HasFatalFailure()) return;
  }
  while (!wire.empty()) {  // the rest arrives, in order, without loss
    Packet pk = std::move(wire.front());
    wire.pop_front();
    deliver(std::move(pk), false);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(opened, set.events / 4);
  EXPECT_GT(refused, 0);
  EXPECT_GT(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, DeviceChannel,
                         ::testing::Values(Settings{1, 1600, 6, 0.1, 0.1, 0.02},
                                           Settings{2, 1000, 20, 0.05, 0.2, 0.05}));

}  // namespace
}  // namespace zelvo::core

#include "desktop/keys/mono_clock.h"

#include <gtest/gtest.h>

#include <optional>

namespace zelvo::desktop::keys {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A machine whose boot ID, boot-time counter and wall clock tests move.
struct Machine {
  std::optional<std::string> bootID = "6f1c0a62-55b4-4a8e-9a57-1e2f3a4b5c6d";
  nanoseconds tick = seconds(1000);
  int64_t wall = 1'800'000'000;
  engine::BootSources sources() {
    return {[this] { return bootID; }, [this] { return tick; }, [this] { return wall; }};
  }
};

TEST(MonoClock, OneBootOneKeyAcrossProgramRuns) {
  Machine m;
  engine::LinuxBootClock first(m.sources());
  engine::BootReading a = first.Read();
  EXPECT_EQ(a.key, "b" + *m.bootID);
  m.tick += seconds(90);
  m.wall -= 86'400;  // the wall clock moved back a day: no matter
  engine::LinuxBootClock second(m.sources());
  engine::BootReading b = second.Read();
  EXPECT_EQ(b.key, a.key);
  EXPECT_GT(b.since, a.since);
  EXPECT_EQ(b.since - a.since, seconds(90));

  m.bootID = "0d5e8f00-1111-2222-3333-444455556666";
  m.tick = seconds(5);
  EXPECT_NE(engine::LinuxBootClock(m.sources()).Read().key, a.key);
}

TEST(MonoClock, WithoutBootIdTheMinuteOfBootStaysPut) {
  Machine m;
  m.bootID.reset();
  m.wall = 1'800'000'059;  // boot at ...059 - 1000 s = ...059 - 1000
  engine::LinuxBootClock clock(m.sources());
  engine::BootReading a = clock.Read();
  int64_t boot = 1'800'000'059 - 1000;
  EXPECT_EQ(a.key, "t" + std::to_string(boot - boot % 60));
  m.wall += 7200;  // the wall clock jumps; the key does not
  m.tick += seconds(3);
  engine::BootReading b = clock.Read();
  EXPECT_EQ(b.key, a.key);
  EXPECT_EQ(b.since - a.since, seconds(3));
  // Another run of the same boot, a few seconds on, agrees.
  Machine later = m;
  later.wall = 1'800'000'059 + 3;
  EXPECT_EQ(engine::LinuxBootClock(later.sources()).Read().key, a.key);
}

TEST(MonoClock, InstalledClockIsTheBootClock) {
  InstallMonoClock();
  engine::BootReading a = MonoClock();
  engine::BootReading b = MonoClock();
  EXPECT_EQ(a.key, b.key);
  EXPECT_TRUE(a.key[0] == 'b' || a.key[0] == 't') << a.key;
  EXPECT_LE(a.since, b.since);
  engine::SetBootClock(nullptr);
}

}  // namespace
}  // namespace zelvo::desktop::keys

// The account pack of a well-used phone: 300 contacts' chats and 50 groups
// holding 200,000 lines over 120 days, 400 of them photos with their files
// (JPEGs of 480 x 360 noise at quality 85, about 130 KB each; 16 distinct
// pictures, each line's file stored apart). BM_BuildLink makes the pack on
// the phone with real thumbnails; BM_AdoptLink takes it into a blank desktop
// the phone has listed, on a fresh in-memory disk (first argument 0) or a
// fresh folder (1). Second argument 0 is that phone; 1 the same phone whose
// texts are about 120 bytes longer, so that its pack comes near the 15 MiB
// a pack may hold.
//
// Peak memory: the kernel's peak mark only grows, so each side's call is
// also run once in a forked child before the timed loop: the child opens the
// blank desktop (adopting), gives the heap's free pages back, restarts the
// peak mark from its resident size and makes the call. "peak_growth_MiB" is how far the call raised the peak
// above the resident size before it, "pack_MiB" the finished pack's size and
// "peak_per_pack" their ratio.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/encoding.h"
#include "core/account/account.h"
#include "core/devices/owndevices.h"
#include "core/groups/groupacc.h"
#include "core/seal_fixture.h"
#include "crypto/random.h"
#include "engine/devices/device_desk.h"
#include "engine/devices/link_pack.h"
#include "engine/engine.h"
#include "engine/media/media_queue.h"
#include "pic/codec.h"
#include "store/file_disk.h"
#include "store/mem_disk.h"
#include "store/store.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

struct EngineBench {
  static void With(Engine& e, const std::function<void(core::Account&)>& fn) {
    std::lock_guard lock(e.mu_);
    fn(e.acc_);
  }
  static Status SaveAcc(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.rec_.writeAcc();
  }
  // Appends the lines to a chat and stores it once.
  static Status Fill(Engine& e, const std::string& chat, std::vector<core::Msg> lines) {
    std::lock_guard lock(e.mu_);
    core::Chat& c = e.rec_.chat(chat);
    for (core::Msg& m : lines) {
      if (!c.Add(std::move(m))) return Fail(Error::New("link bench: line not added"));
    }
    return e.rec_.saveChat(chat);
  }
  static Status PutMedia(Engine& e, const std::string& chat, const std::string& msg, ByteView data) {
    std::lock_guard lock(e.mu_);
    return e.media_->putMedia(chat, msg, data);
  }
  static Result<BuiltLink> BuildLink(Engine& e, ByteView key) { return e.devs_->buildLink(key); }
  static Status AdoptLink(Engine& e, ByteView pack, ByteView key) { return e.devs_->adoptLink(pack, key); }
  static size_t Chats(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.chats_.size();
  }
};

namespace {

constexpr int kContacts = 300;
constexpr int kGroups = 50;
constexpr int kGroupMembers = 8;
constexpr int kLines = 200'000;
constexpr int kPhotos = 400;
constexpr int kDistinctPhotos = 16;
constexpr size_t kLongerWords = 19;  // about 120 bytes
constexpr int64_t kDays = 120;
constexpr int64_t kDayMs = 86'400'000;
constexpr const char* kWords[] = {"привет", "завтра", "встреча", "в", "десять", "ok", "see", "you", "at", "the",
                                  "station", "купил", "билеты", "на", "субботу", "thanks", "звони", "later"};

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 if unread.
int64_t StatusKiB(std::string_view field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::string_view(line).starts_with(field) && line[field.size()] == ':') {
      kib = std::strtoll(line + field.size() + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// Runs `call` once in a forked child; gives how far the measured part of
// it raised the child's peak resident size above its resident size before,
// in KiB, or -1 when the call failed or the peak could not be reset. `call`
// gets `start`, which it calls where the measured part begins: that gives
// the heap's free pages back, so that the call cannot hide in memory freed
// earlier, and restarts the kernel's peak mark from the resident size.
template <class Call>
int64_t PeakGrowthKiB(Call call) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int64_t before = -1;
    auto start = [&] {
      malloc_trim(0);
      std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
      if (refs == nullptr) return;
      const bool reset = std::fputs("5", refs) >= 0;
      if (std::fclose(refs) == 0 && reset) before = StatusKiB("VmHWM");
    };
    int64_t growth = call(start) && before >= 0 ? StatusKiB("VmHWM") - before : -1;
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  int64_t growth = -1;
  if (pid < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return growth;
}

// A photo file: JPEG of random noise, which compresses poorly as real
// photos' detail does.
Bytes NoisePhoto() {
  pic::Image img(480, 360);
  Bytes noise = crypto::Rand(img.pixels.size());
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i % 4 == 3) ? 255 : noise[i];
  Result<Bytes> jpeg = pic::EncodeJPEG(img, 85);
  if (!jpeg) throw std::runtime_error(jpeg.error().Message());
  return std::move(*jpeg);
}

std::string Text(uint32_t r, size_t extra) {
  std::string s;
  const size_t words = 3 + r % 12 + extra;
  for (size_t i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[(r >> (i % 16)) % std::size(kWords)];
  }
  return s;
}

// The phone with its history, the desktop's account it has listed, and the
// pack built once for the desktop's side.
struct World {
  ManualClock clock;
  store::testkit::MemVault vault;
  std::unique_ptr<Engine> phone;
  Secret desk_account;
  Bytes key = Bytes(32, 7);
  Bytes pack;
  size_t photo_bytes = 0;

  explicit World(size_t extra_words) {
    auto opened = Engine::OpenOn(store::NewMemDisk(), vault, "http://127.0.0.1:1", clock, {});
    if (!opened) throw std::runtime_error(opened.error().Message());
    phone = std::move(*opened);
    const UnixMillis now = clock.Now();
    std::vector<std::string> chats;
    EngineBench::With(*phone, [&](core::Account& a) {
      std::vector<std::shared_ptr<core::Contact>> contacts;
      for (int i = 0; i < kContacts; ++i) {
        core::Account peer = core::NewAccount();
        const std::string id = Hex(crypto::Rand(8));
        auto [at_me, me_at_peer] = core::testing::Connect(a, peer, id, Hex(crypto::Rand(8)));
        at_me->Name = "Контакт " + std::to_string(i);
        contacts.push_back(at_me);
        chats.push_back(id);
      }
      for (int g = 0; g < kGroups; ++g) {
        std::vector<std::shared_ptr<core::Contact>> members;
        for (int m = 0; m < kGroupMembers; ++m) members.push_back(contacts[(g * kGroupMembers + m) % kContacts]);
        auto made = core::CreateGroup(a, "Группа " + std::to_string(g), members, now);
        if (!made) throw std::runtime_error(made.error().Message());
        chats.push_back(GroupChat((*made)->ID));
      }
      core::Account desk = core::NewAccount();
      desk.DevID = core::DevID{8};
      core::EnsureDevices(a, now);
      auto listed = core::LinkDevice(a, core::ThisDevice(desk, "Компьютер", core::kKindDesktop, now), desk.BoxSecret, now);
      if (!listed) throw std::runtime_error(listed.error().Message());
      Result<Secret> bytes = core::MarshalAccount(desk);
      if (!bytes) throw std::runtime_error(bytes.error().Message());
      desk_account = std::move(*bytes);
    });
    if (!EngineBench::SaveAcc(*phone)) throw std::runtime_error("account not saved");

    std::vector<Bytes> photos;
    for (int i = 0; i < kDistinctPhotos; ++i) photos.push_back(NoisePhoto());
    // Line i of 200,000 is at an even step back over 120 days; every
    // 500th is a photo, and lines go round the chats.
    std::vector<std::vector<core::Msg>> lines(chats.size());
    const int64_t step = kDays * kDayMs / kLines;
    const int photo_every = kLines / kPhotos;
    Bytes rnd = crypto::Rand(4 * kLines);
    for (int i = 0; i < kLines; ++i) {
      const size_t chat = static_cast<size_t>(i) % chats.size();
      core::Msg m;
      m.ID = "m" + std::to_string(i);
      m.At = now.count() - kDays * kDayMs + static_cast<int64_t>(i) * step;
      uint32_t r;
      std::memcpy(&r, rnd.data() + 4 * i, 4);
      m.Mine = r & 1;
      m.State = m.Mine ? 2 : 0;
      m.Text = Text(r >> 1, extra_words);
      if (i % photo_every == 0) {
        const Bytes& file = photos[static_cast<size_t>(i / photo_every) % photos.size()];
        m.Text.clear();
        m.Photo = core::PhotoRef{.File = Hex(crypto::Rand(16)), .Key = crypto::Rand(32), .SHA = crypto::Rand(32),
                                 .Size = static_cast<int64_t>(file.size()), .W = 480, .H = 360};
        if (!EngineBench::PutMedia(*phone, chats[chat], m.ID, file)) throw std::runtime_error("photo not stored");
        photo_bytes += file.size();
      }
      lines[chat].push_back(std::move(m));
    }
    for (size_t c = 0; c < chats.size(); ++c) {
      if (Status s = EngineBench::Fill(*phone, chats[c], std::move(lines[c])); !s) {
        throw std::runtime_error(s.error().Message());
      }
    }
    Result<BuiltLink> built = EngineBench::BuildLink(*phone, key);
    if (!built) throw std::runtime_error(built.error().Message());
    pack = std::move(built->pack);
    days = built->days;
  }
  ~World() { phone->Close(); }

  // A blank desktop on `disk` holding only its own account.
  Result<std::unique_ptr<Engine>> Desk(std::shared_ptr<store::Disk> disk, store::Vault& v) {
    Result<std::shared_ptr<store::Store>> st = store::OpenStoreOn(std::move(disk), v);
    if (!st) return Fail(st.error());
    if (Status s = (*st)->PutRaw("account", desk_account.view()); !s) return Fail(s.error());
    return Engine::OpenStore(*st, "http://127.0.0.1:1", clock);
  }

  int64_t days = 0;
};

// The phone with the plain texts (0) or the longer ones (1), made once.
World& TheWorld(int64_t which) {
  if (which == 0) {
    static World plain(0);
    return plain;
  }
  static World longer(kLongerWords);
  return longer;
}

void Report(benchmark::State& state, size_t pack, int64_t growth_kib) {
  const double mib = static_cast<double>(pack) / 1048576.0;
  state.counters["pack_MiB"] = mib;
  state.counters["peak_growth_MiB"] = static_cast<double>(growth_kib) / 1024.0;
  state.counters["peak_per_pack"] = static_cast<double>(growth_kib) / 1024.0 / mib;
}

void BM_BuildLink(benchmark::State& state) {
  World& w = TheWorld(state.range(0));
  const int64_t growth = PeakGrowthKiB([&](auto start) {
    start();
    return EngineBench::BuildLink(*w.phone, w.key).has_value();
  });
  if (growth < 0) return state.SkipWithError("build failed in the measuring child");
  size_t size = 0;
  int64_t days = 0;
  for (auto _ : state) {
    Result<BuiltLink> built = EngineBench::BuildLink(*w.phone, w.key);
    if (!built) return state.SkipWithError(built.error().Message().c_str());
    size = built->pack.size();
    days = built->days;
  }
  Report(state, size, growth);
  state.counters["days"] = static_cast<double>(days);
  state.counters["photo_files_MiB"] = static_cast<double>(w.photo_bytes) / 1048576.0;
}
BENCHMARK(BM_BuildLink)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdoptLink(benchmark::State& state) {
  World& w = TheWorld(state.range(1));
  const bool on_file = state.range(0) == 1;
  std::string tmpl = (std::filesystem::temp_directory_path() / "zelvo-link-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return state.SkipWithError("no temp folder");
  const std::filesystem::path dir = tmpl;
  auto disk = [&]() -> std::shared_ptr<store::Disk> {
    if (!on_file) return store::NewMemDisk();
    const std::filesystem::path into = dir / "desk";
    std::filesystem::remove_all(into);
    std::filesystem::create_directory(into);
    return store::FileDisk(into);
  };
  const int64_t growth = PeakGrowthKiB([&](auto start) {
    store::testkit::MemVault v;
    auto desk = w.Desk(disk(), v);
    if (!desk) return false;
    start();
    return EngineBench::AdoptLink(**desk, w.pack, w.key).has_value();
  });
  if (growth < 0) {
    std::filesystem::remove_all(dir);
    return state.SkipWithError("adopt failed in the measuring child");
  }
  for (auto _ : state) {
    state.PauseTiming();
    store::testkit::MemVault v;
    auto desk = w.Desk(disk(), v);
    if (!desk) {
      state.SkipWithError(desk.error().Message().c_str());
      break;
    }
    state.ResumeTiming();
    Status adopted = EngineBench::AdoptLink(**desk, w.pack, w.key);
    state.PauseTiming();
    // Every contact's and group's chat and the own notes came over.
    if (adopted && EngineBench::Chats(**desk) != kContacts + kGroups + 1) {
      state.SkipWithError("chats missing after adopting");
      break;
    }
    (*desk)->Close();
    desk->reset();
    state.ResumeTiming();
    if (!adopted) {
      state.SkipWithError(adopted.error().Message().c_str());
      break;
    }
  }
  std::filesystem::remove_all(dir);
  Report(state, w.pack.size(), growth);
  state.counters["days"] = static_cast<double>(w.days);
}
BENCHMARK(BM_AdoptLink)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelvo::engine

// Seeds of a new device adopting its phone's account pack: a phone with two
// contacts and their history builds a real pack for a blank desktop it has
// listed; the seed is the pack's record file (without its closing digest),
// the fixture "link_desk.json" the desktop's stored account.
#include "base/clock.h"
#include "core/account/account.h"
#include "core/devices/owndevices.h"
#include "core/seal_fixture.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "seeds/seeds.h"
#include "store/byte_stream.h"
#include "store/link_pack.h"
#include "store/mem_disk.h"
#include "store/store.h"
#include "support/files.h"

namespace zelvo::engine {
// The phone's history and its pack builder, reached as the tests do.
struct EngineInternals {
  static bool AddLine(Engine& e, const std::string& chat, core::Msg m) {
    std::lock_guard lock(e.mu_);
    return e.rec_.chat(chat).Add(std::move(m)) && e.rec_.saveChat(chat).has_value();
  }
  static Status SetPrefs(Engine& e, const std::function<void(Prefs&)>& edit) {
    std::lock_guard lock(e.mu_);
    return e.rec_.editPrefs(edit);
  }
  static Result<BuiltLink> BuildLink(Engine& e, ByteView key) { return e.devs_->buildLink(key); }
};
}  // namespace zelvo::engine

namespace zelvo::fuzz::seeds {
namespace {

class PlainVault final : public store::Vault {
 public:
  Result<Secret> Unwrap(ByteView wrapped) override { return Secret(wrapped); }
  Result<Bytes> Wrap(ByteView key) override { return ToBytes(key); }
};

constexpr char kBob[] = "00000000000000b0";
constexpr char kCarol[] = "00000000000000c0";

core::Msg Line(std::string id, int64_t at, bool mine, std::string text) {
  return core::Msg{.ID = std::move(id), .Mine = mine, .State = static_cast<int8_t>(mine ? 2 : 0), .At = at, .Text = std::move(text)};
}

// The plaintext of a pack: its record file and the closing digest.
Bytes Plain(ByteView pack, ByteView key) {
  store::ViewSource source(pack);
  Result<store::StreamReader> r = store::OpenLinkPack(source, key);
  Bytes out;
  if (!r) return out;
  Bytes buf(4096);
  for (;;) {
    Result<size_t> n = r->Read(buf);
    if (!n || *n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

}  // namespace

void LinkAdopt(const std::filesystem::path& root) {
  Corpus c(root, "link_adopt");
  ManualClock clock;
  const UnixMillis now = clock.Now();
  core::Account phone = core::NewAccount(), bob = core::NewAccount(), carol = core::NewAccount();
  core::Account desk = core::NewAccount();
  desk.DevID = core::DevID{8};
  core::testing::Connect(phone, bob, kBob, "00000000000000a0");
  core::testing::Connect(phone, carol, kCarol, "00000000000000a1");
  core::EnsureDevices(phone, now);
  if (!core::LinkDevice(phone, core::ThisDevice(desk, "Desktop", core::kKindDesktop, now), desk.BoxSecret, now)) return;
  Result<Secret> desk_bytes = core::MarshalAccount(desk);
  Result<Secret> phone_bytes = core::MarshalAccount(phone);
  if (!desk_bytes || !phone_bytes) return;
  WriteFixture(root, "link_desk.json", AsString(desk_bytes->view()));

  PlainVault vault;
  Result<std::shared_ptr<store::Store>> st = store::OpenStoreOn(std::make_shared<store::MemDisk>(), vault);
  if (!st || !(*st)->PutRaw("account", phone_bytes->view())) return;
  auto e = engine::Engine::OpenStore(*st, "https://relay.zelvo.test", clock);
  if (!e) return;
  const int64_t t = now.count();
  using engine::EngineInternals;
  (void)EngineInternals::AddLine(**e, kBob, Line("m1", t - 3'600'000, true, "привет"));
  (void)EngineInternals::AddLine(**e, kBob, Line("m2", t - 3'000'000, false, "hi"));
  core::Msg photo = Line("m3", t - 2'000'000, false, "");
  photo.Photo = core::PhotoRef{.File = "f", .Key = Bytes(32, 1), .SHA = Bytes(32, 2), .Size = 900, .W = 4, .H = 3};
  (void)EngineInternals::AddLine(**e, kBob, photo);
  (void)EngineInternals::AddLine(**e, kCarol, Line("m4", t - 1'000'000, true, "see you"));
  (void)EngineInternals::AddLine(**e, std::string(engine::kSelfChat), Line("m5", t - 500'000, true, "note"));
  (void)EngineInternals::SetPrefs(**e, [](engine::Prefs& p) {
    p.DefaultTimer = 3600;
    p.Chats[kBob] = engine::ChatPrefs{.Pin = 1, .MuteUntil = 9, .Color = 2};
    p.Folders = {engine::Folder{"Work", {kBob, kCarol}}};
  });
  Result<engine::BuiltLink> built = EngineInternals::BuildLink(**e, kStreamKey);
  if (!built) return;
  Bytes plain = Plain(built->pack, kStreamKey);
  if (plain.size() < 32) return;
  plain.resize(plain.size() - 32);  // the harness adds the digest again
  c.Add("pack-records", plain);
}

}  // namespace zelvo::fuzz::seeds

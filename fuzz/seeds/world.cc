#include "base/json.h"
#include "core/account_fixtures.h"
#include "core/devices/world.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

// The world of the opening target: the four devices' records and, as
// seeds, a message between every two devices, its payload, and each body
// kind from phone to phone.
void Open(const std::filesystem::path& root) {
  Corpus c(root, "open");
  core::testing::World w;
  std::vector<std::string> stored;
  for (int i = 0; i < 4; ++i) stored.push_back(core::testing::Stored(*w.Devices(i)));
  // Every seed is made on fresh copies of the records, so they stay as stored.
  auto load = [&](int i) { return core::UnmarshalAccount(AsBytes(stored[static_cast<size_t>(i)])).value(); };
  for (int to = 0; to < 4; ++to) {
    for (int from = 0; from < 4; ++from) {
      if (from == to) continue;
      core::Account sender = load(from), receiver = load(to);
      bool same = core::testing::World::SameAccount(sender, receiver);
      core::Body b = same ? core::testing::ReadMark(w.now) : core::testing::Text("hi", w.now);
      Result<Bytes> env =
          core::SealTo(sender, core::testing::World::At(sender, receiver), receiver.DevID, w.now, b);
      if (!env) continue;
      std::string tag = std::to_string(from) + "-to-" + std::to_string(to);
      c.AddMode("envelope-" + tag, static_cast<uint8_t>(to), *env);
      Result<Bytes> payload = core::OpenEnvelope(*receiver.Me, *env);
      if (payload) c.AddMode("inner-" + tag, static_cast<uint8_t>(4 + to), *payload);
    }
  }
  for (std::string_view kind : core::kBodyKinds) {
    core::Body b = core::testing::Valid(std::string(kind));
    b.At = w.now.count();
    c.AddMode("body-" + std::string(kind), 8 + 2, json::Encode(b));
    // The same body as the second message of its chain, after one text.
    c.AddMode("body-later-" + std::string(kind), 8 + 3, json::Encode(b));
  }
  core::Body hello = core::testing::Text("hello", w.now);
  c.AddMode("body-text-to-alice", 8 + 0, json::Encode(hello));
  std::string accounts;
  for (const std::string& a : stored) accounts += (accounts.empty() ? "" : ",") + a;
  WriteFixture(root, "world.json",
               "{\"accounts\":[" + accounts + "],\"now\":" + std::to_string(w.now.count()) + "}");
}

}  // namespace zelvo::fuzz::seeds

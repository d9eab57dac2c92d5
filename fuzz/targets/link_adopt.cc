// A new device adopting the account pack its phone sent. The input is the
// pack's record file as the phone writes it ("link", then "chat-", "media-"
// and "lprefs" records; the harness adds the closing digest), sealed under
// the fixed key and padded as the phone uploads it, unpadded as the device
// downloads it, and adopted by a blank desktop engine (fixture
// "link_desk.json", the device the phone listed) on an in-memory disk.
// Properties: besides the sanitizers, an adopt that fails leaves every
// stored record exactly as it was.
#include <memory>

#include "base/clock.h"
#include "crypto/hash.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "store/byte_stream.h"
#include "store/link_pack.h"
#include "store/mem_disk.h"
#include "store/store.h"
#include "support/files.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace zelvo::engine {
// The engine's adopt step, which the download path reaches only through
// the relay.
struct EngineInternals {
  static Status AdoptLink(Engine& e, ByteView pack, ByteView key) { return e.devs_->adoptLink(pack, key); }
};
}  // namespace zelvo::engine

namespace {

// Keeps the master key as it is: the harness has nothing to hide it from.
class PlainVault final : public store::Vault {
 public:
  Result<Secret> Unwrap(ByteView wrapped) override { return Secret(wrapped); }
  Result<Bytes> Wrap(ByteView key) override { return ToBytes(key); }
};

using Records = std::map<std::string, Bytes, std::less<>>;

// The blank desktop's disk, written once; each input starts from a copy.
struct Fixed {
  PlainVault vault;
  ManualClock clock;
  Records blank;
  Fixed() {
    auto disk = std::make_shared<store::MemDisk>();
    Result<std::shared_ptr<store::Store>> st = store::OpenStoreOn(disk, vault);
    fuzz::Check(st.has_value(), "the store opens");
    std::string desk = fuzz::Fixture("link_desk.json");
    fuzz::Check((*st)->PutRaw("account", AsBytes(desk)).has_value(), "the desktop's account is written");
    {
      auto e = engine::Engine::OpenStore(*st, "https://relay.zelvo.test", clock);
      fuzz::Check(e.has_value(), "the blank desktop opens");
    }
    blank = disk->All();
  }
};

Fixed& Get() {
  static Fixed f;
  return f;
}

// The record file sealed, padded and unpadded again as the two devices do.
Bytes Pack(ByteView records) {
  store::BytesSink sink;
  Result<store::StreamWriter> w = store::NewLinkPackWriter(sink, fuzz::kStreamKey);
  fuzz::Check(w.has_value(), "a pack starts");
  fuzz::Check(w->Write(fuzz::WithDigest(records)).has_value() && w->Close().has_value(), "a pack is written");
  Bytes file = std::move(sink.bytes());
  const int64_t size = static_cast<int64_t>(file.size());
  auto sha = crypto::Sha256(file);
  store::PadLinkPack(file);
  Result<ByteView> pack = store::UnpadLinkPack(file, size, sha);
  fuzz::Check(pack.has_value() && static_cast<int64_t>(pack->size()) == size, "a padded pack unpads");
  return Bytes(pack->begin(), pack->end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixed& f = Get();
  Bytes pack = Pack(fuzz::InputBytes(data, size));
  auto disk = std::make_shared<store::MemDisk>();
  for (const auto& [name, bytes] : f.blank) disk->Load(name, bytes);
  Result<std::shared_ptr<store::Store>> st = store::OpenStoreOn(disk, f.vault);
  fuzz::Check(st.has_value(), "the blank store opens");
  auto e = engine::Engine::OpenStore(*st, "https://relay.zelvo.test", f.clock);
  fuzz::Check(e.has_value(), "the blank desktop opens");
  const Records before = disk->All();
  Status adopted = engine::EngineInternals::AdoptLink(**e, pack, fuzz::kStreamKey);
  if (!adopted) fuzz::Check(disk->All() == before, "a refused pack leaves the store as it was");
  return 0;
}

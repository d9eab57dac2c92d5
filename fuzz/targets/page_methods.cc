// The page methods of the web host's table, run with whatever arguments a
// page may send. The input is the method's name, a newline and the
// argument text; a name the table does not hold picks a method by the sum
// of its bytes, so every method is reached. The methods run on a fixed
// engine (a fresh account on a disk in memory, a relay address that is
// never dialled: no loop runs) with the silent calls hub, through the
// dispatcher's crash guard.
// Properties: every method answers (a reply or an error, never a crash,
// leak or undefined behaviour, nor a fault the crash guard caught), and
// every reply is valid JSON.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "engine/engine.h"
#include "store/mem_disk.h"
#include "support/fixtures.h"
#include "webhost/dispatch.h"
#include "webhost/errors.h"
#include "webhost/method_table.h"

using namespace zelvo;

namespace {

// Keeps the master key as it is: the harness has nothing to hide it from.
class PlainVault final : public store::Vault {
 public:
  Result<Secret> Unwrap(ByteView wrapped) override { return Secret(wrapped); }
  Result<Bytes> Wrap(ByteView key) override { return ToBytes(key); }
};

struct Fixed {
  PlainVault vault;
  ManualClock clock{1'800'000'000'000};
  std::unique_ptr<engine::Engine> e;
  std::shared_ptr<webhost::CallHub> hub = webhost::SilentHub();
  webhost::Frames frames;
  webhost::Sess sess;
  std::vector<std::string> names;
  Fixed() {
    Result<std::unique_ptr<engine::Engine>> opened =
        engine::Engine::OpenOn(store::NewMemDisk(), vault, "http://127.0.0.1:1", clock);
    fuzz::Check(opened.has_value(), "the engine opens");
    e = std::move(*opened);
    sess.e = e.get();
    sess.h = hub.get();
    sess.f = &frames;
    sess.bio = [] { return false; };
    for (const auto& [name, method] : webhost::methodTable()) names.push_back(name);
  }
};

Fixed& Get() {
  static Fixed f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixed& f = Get();
  const std::string_view input = fuzz::InputText(data, size);
  const size_t cut = input.find('\n');
  const std::string_view name = input.substr(0, cut);
  const std::string_view args = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const webhost::MethodTable& table = webhost::methodTable();
  auto it = table.find(name);
  if (it == table.end()) {
    size_t sum = 0;
    for (char c : name) sum += static_cast<unsigned char>(c);
    it = table.find(f.names[sum % f.names.size()]);
  }
  f.clock.Advance(1);
  Result<json::RawJson> out =
      webhost::crashGuard(it->first, [&] { return it->second(f.sess, json::RawJson{std::string(args)}); });
  fuzz::Check(out.has_value() || !out.error().Is(webhost::ErrCrash()), "no method faults");
  if (out) fuzz::Check(json::Parse(out->text).has_value(), "a reply is valid JSON");
  return 0;
}

// The engine's own stored records, read by the engine's opening: the input
// is written (sealed, as the store writes it) under one record name of a
// store that otherwise holds a fixed account, and the engine is opened on
// it. The first input byte picks the record:
//   0 "state", 1 "outbox", 2 "prefs", 3 "chat-self",
//   4 one of the records kept as read (the second byte picks which),
//   5 "calllog".
// Properties: the opening fails exactly when a record it must read ("state",
// "prefs", a chat) does not decode, and never for the others ("outbox" and
// "calllog" read as empty when they do not decode); a record that decodes
// re-encodes to a text that decodes to the same value.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "core/account/account.h"
#include "engine/calls/call_log.h"
#include "engine/engine.h"
#include "store/mem_disk.h"
#include "store/store.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

// Keeps the master key as it is: the harness has nothing to hide it from.
class PlainVault final : public store::Vault {
 public:
  Result<Secret> Unwrap(ByteView wrapped) override { return Secret(wrapped); }
  Result<Bytes> Wrap(ByteView key) override { return ToBytes(key); }
};

const std::vector<std::string> kKeptAsRead = {"uploads", "downloads", "gpending", "goldq",
                                              "held",    "gseen",     "gcalls"};

struct Fixed {
  PlainVault vault;
  ManualClock clock;
  std::shared_ptr<store::Store> st;
  Fixed() {
    Result<std::shared_ptr<store::Store>> opened = store::OpenStoreOn(std::make_shared<store::MemDisk>(), vault);
    fuzz::Check(opened.has_value(), "the store opens");
    st = *opened;
    core::Account acc = core::NewAccount();
    Result<Secret> bytes = core::MarshalAccount(acc);
    fuzz::Check(bytes && st->PutRaw("account", bytes->view()), "the fixed account is written");
  }
};

Fixed& Get() {
  static Fixed f;
  return f;
}

// Whether `text` decodes as T; when it does, its encoding reads back the same.
template <class T>
bool Decodes(std::string_view text) {
  Result<T> v = json::Decode<T>(text);
  if (!v) return false;
  std::string once = json::Encode(*v);
  Result<T> again = json::Decode<T>(once);
  fuzz::Check(again.has_value() && json::Encode(*again) == once, "a stored record re-encodes to itself");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Fixed& f = Get();
  std::string name;
  std::string_view text = fuzz::InputText(data + 1, size - 1);
  bool must_read = true;
  bool decodes = false;
  switch (data[0] % 7) {
    case 0: name = "state"; decodes = Decodes<engine::State>(text); break;
    case 1: name = "outbox"; must_read = false; (void)Decodes<std::vector<engine::Outgoing>>(text); break;
    case 2: name = "prefs"; decodes = Decodes<engine::Prefs>(text); break;
    case 3: name = "chat-" + std::string(engine::kSelfChat); decodes = Decodes<core::Chat>(text); break;
    case 4:
      name = kKeptAsRead[data[1] % kKeptAsRead.size()];
      text = fuzz::InputText(data + 2, size - 2);
      must_read = false;
      (void)Decodes<json::RawJson>(text);
      break;
    case 5: name = "calllog"; must_read = false; (void)Decodes<std::vector<engine::CallEntry>>(text); break;
    case 6: name = "creqs"; must_read = false; (void)Decodes<std::vector<engine::ContactRequest>>(text); break;
  }
  fuzz::Check(f.st->PutRaw(name, AsBytes(text)).has_value(), "the record is written");
  {
    Result<std::unique_ptr<engine::Engine>> e = engine::Engine::OpenStore(f.st, "https://relay.zelvo.test", f.clock);
    fuzz::Check(e.has_value() == (decodes || !must_read), "the opening fails exactly on a record it cannot read");
  }
  // Back to the fixed store: the opening may have written "state".
  (void)f.st->Delete(name);
  (void)f.st->Delete("state");
  return 0;
}

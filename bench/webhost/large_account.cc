/*
 * Builds a big stored account by opening a real engine on the given disk and writing chats
 * straight into its records through EngineBench. The lock record comes first, since its S goes
 * into the layer vault the engine is opened with. Each chat is filled and saved on its own, then
 * the contacts go in together with one account save. The first failure stops the writing, yet
 * Close still runs before it is returned.
 */
#include "bench/webhost/large_account.h"

#include <vector>

#include "base/encoding.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "webhost/layer_vault.h"
#include "webhost/lock_rec.h"
#include "webhost/open_with.h"

namespace zelvo::engine {

// Fills chats without the network, as the engine's own benchmarks do.
struct EngineBench {
  static Status Fill(Engine& e, const std::string& chat, std::vector<core::Msg> lines) {
    std::lock_guard lock(e.mu_);
    core::Chat& c = e.rec_.chat(chat);
    for (core::Msg& m : lines) {
      if (!c.Add(std::move(m))) return Fail(Error::New("large account: line not added"));
    }
    return e.rec_.saveChat(chat);
  }
  // One contact per chat, so each chat is a row of the home list.
  static Status AddContacts(Engine& e, const std::vector<std::string>& chats) {
    std::lock_guard lock(e.mu_);
    for (size_t i = 0; i < chats.size(); ++i) {
      auto contact = std::make_shared<core::Contact>();
      contact->ID = chats[i];
      contact->Name = (i % 2 ? "Contact " : "Собеседник ") + std::to_string(i);
      e.acc_.Contacts.push_back(std::move(contact));
    }
    return e.rec_.saveAcc();
  }
};

}  // namespace zelvo::engine

namespace zelvo::webhost::bench {

Status StoreLargeAccount(const std::shared_ptr<store::Disk>& disk, LockBox& box, store::Vault& vault) {
  Result<LockRec> rec = recFor(box, vault);
  if (!rec) return Fail(rec.error());
  LayerVault layer(vault);
  layer.set(rec->S);
  SystemClock clock;
  Result<std::unique_ptr<engine::Engine>> eng = openWith(disk, vault, layer, "http://127.0.0.1:9", clock);
  if (!eng) return Fail(eng.error());
  Status s = (*eng)->SetName("Ann");
  const int64_t now = clock.Now().count();
  std::vector<std::string> chats;
  for (int c = 0; s && c < kLargeChats; ++c) {
    std::vector<core::Msg> lines;
    for (int i = 0; i < kLargeLines / kLargeChats; ++i) {
      core::Msg m;
      m.ID = "m" + std::to_string(i);
      // Stamps rise by one second: i = 0 gives now - 50,000,000 and i = 99 gives now - 49,901,000.
      // Every chat covers the same span and repeats the IDs m0 to m99.
      m.At = now - (kLargeLines - i) * 1000;
      m.Mine = i % 2 == 0;
      m.State = m.Mine ? 2 : 0;
      m.Text = "Строка " + std::to_string(i) + " разговора о том и о сём, средней длины.";
      lines.push_back(std::move(m));
    }
    // The ID is kept because AddContacts gives it to the contact too, which ties the two together.
    chats.push_back(Hex(crypto::Rand(8)));
    s = engine::EngineBench::Fill(**eng, chats.back(), std::move(lines));
  }
  if (s) s = engine::EngineBench::AddContacts(**eng, chats);
  (*eng)->Close();
  return s;
}

}  // namespace zelvo::webhost::bench

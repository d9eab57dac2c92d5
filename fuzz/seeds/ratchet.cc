/*
 * Advances one classic and one post-quantum session, then writes the paired states as a fixture
 * and follow-up messages as seeds. The mode byte ties the two together: pair n in ratchet.json
 * goes with modes 2n and 2n + 1.
 */
#include "base/json.h"
#include "core/account/inner.h"
#include "core/ratchet_session.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

// Sessions whose receiver has read some messages and skipped one, so the
// skipped-key store is not empty; the corpus holds the next messages.
void Ratchet(const std::filesystem::path& root) {
  Corpus c(root, "ratchet");
  std::string pairs = "[";
  int n = 0;
  for (bool pq : {false, true}) {
    core::Session s = pq ? core::NewPQXDHSession() : core::NewSession();
    for (int i = 0; i < 3; ++i) {
      auto m = s.alice.Encrypt(AsBytes(std::string_view("warm up"))).value();
      if (i != 1) (void)s.bob.Decrypt(m.header, m.ciphertext).value();
    }
    auto reply = s.bob.Encrypt(AsBytes(std::string_view("reply"))).value();
    (void)s.alice.Decrypt(reply.header, reply.ciphertext).value();
    if (n > 0) pairs += ",";
    pairs += "{\"sender\":" + json::Encode(s.alice) + ",\"receiver\":" + json::Encode(s.bob) + "}";
    std::string tag = pq ? "pq" : "classic";
    // The states are already encoded here. Encrypting continues from that point on a copy, so the
    // receiver in the fixture has seen neither message.
    core::Ratchet alice = s.alice;
    for (std::string_view text : {"hello", "again"}) {
      auto m = alice.Encrypt(AsBytes(text)).value();
      core::Inner inner;
      inner.Hdr = m.header;
      inner.CT = m.ciphertext;
      c.AddMode(tag + "-message-" + std::string(text), static_cast<uint8_t>(2 * n), json::Encode(inner));
    }
    // The classic plaintext gets mode 1 and the pq one mode 3, next to 0 and 2 for the messages.
    c.AddMode(tag + "-plaintext", static_cast<uint8_t>(2 * n + 1), std::string_view("{\"t\":\"text\"}"));
    ++n;
  }
  pairs += "]";
  WriteFixture(root, "ratchet.json", pairs);
}

}  // namespace zelvo::fuzz::seeds

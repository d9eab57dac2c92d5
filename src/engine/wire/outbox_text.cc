/*
 * Builds the outbox's JSON list from one text per row, encoding only rows that differ from the
 * last call. Encode takes a row's text out of kept_ when its fields and envelope digest match, or
 * makes it anew, and gathers the texts in a second map. It then copies them in row order into one
 * buffer sized beforehand. The second map replaces kept_ at the end, which is how texts of
 * vanished rows go.
 */
#include "engine/wire/outbox_text.h"

#include <cstring>
#include <utility>

#include "base/json.h"

namespace zelvo::engine {
namespace {

constexpr uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

// For a given `w` each step can be undone, so two different states stay different after mixing in
// the same word.
uint64_t Mix(uint64_t h, uint64_t w) {
  h ^= w * kMul2;
  h = (h << 31) | (h >> 33);
  return h * kMul1;
}

// Copied because `p` need not be aligned for a 64-bit read.
uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

uint64_t BufferDigest(ByteView b) {
  // Four lanes over 32-byte blocks, so the multiplications overlap.
  uint64_t lane[4] = {kMul1, kMul2, kMul1 ^ b.size(), kMul2 ^ b.size()};
  const uint8_t* p = b.data();
  size_t n = b.size();
  // A buffer of 45 bytes gives one block of 32, one word of 8 and a tail of 5, whose length goes
  // into the top byte.
  for (; n >= 32; p += 32, n -= 32) {
    for (int i = 0; i < 4; ++i) lane[i] = Mix(lane[i], Word(p + 8 * i));
  }
  uint64_t h = Mix(Mix(Mix(lane[0], lane[1]), lane[2]), lane[3]);
  for (; n >= 8; p += 8, n -= 8) h = Mix(h, Word(p));
  uint64_t tail = 0;
  if (n > 0) std::memcpy(&tail, p, n);  // an empty buffer may have no storage
  h = Mix(h, tail ^ (uint64_t{n} << 56));
  h ^= h >> 29;
  h *= kMul2;
  return h ^ (h >> 32);
}

Secret OutboxText::Encode(const std::vector<Outgoing>& rows) {
  if (rows.empty()) {
    kept_.clear();
    std::string empty = json::Encode(rows);
    return Secret(AsBytes(empty));
  }
  std::unordered_map<std::string, Row> next;
  next.reserve(rows.size());
  for (const Outgoing& r : rows) {
    Outgoing fields = r;
    fields.Env.clear();
    const uint64_t digest = BufferDigest(r.Env);
    Row row;
    if (auto it = kept_.find(r.ID); it != kept_.end() && it->second.env_digest == digest && it->second.fields == fields) {
      row = std::move(it->second);
      kept_.erase(it);
    } else {
      std::string text = json::Encode(r);
      row.text = Secret(AsBytes(text));
      // The plain string would leave the text behind in freed memory; row.text holds its own copy.
      SecureWipe(text.data(), text.size());
      row.fields = std::move(fields);
      row.env_digest = digest;
    }
    if (!next.emplace(r.ID, std::move(row)).second) {
      // Two rows of one ID are never made; should it happen, the whole
      // text is encoded afresh rather than from one kept row.
      kept_.clear();
      std::string text = json::Encode(rows);
      Secret whole(AsBytes(text));
      SecureWipe(text.data(), text.size());
      return whole;
    }
  }
  // Two brackets and a comma between rows: three rows of 10, 20 and 30 bytes need 4 + 60 = 64. The
  // empty list has returned above, so the subtraction cannot wrap.
  size_t total = 2 + (rows.size() - 1);
  for (const auto& [id, row] : next) total += row.text.size();
  Secret out(total);
  uint8_t* w = out.data();
  *w++ = '[';
  bool first = true;
  // Walks `rows`, not the map, which has no order of its own.
  for (const Outgoing& r : rows) {
    if (!first) *w++ = ',';
    first = false;
    const Secret& text = next.at(r.ID).text;
    std::memcpy(w, text.data(), text.size());
    w += text.size();
  }
  *w++ = ']';
  kept_ = std::move(next);
  return out;
}

}  // namespace zelvo::engine

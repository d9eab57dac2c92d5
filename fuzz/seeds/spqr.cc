/*
 * Captures coder and session states in the middle of their work, so the targets can start from
 * used states as well as new input. Erasure stores decoders, encoders and raw chunks at two
 * widths. Spqr lets two states talk for up to 40 steps and saves every third message together with
 * the state about to read it.
 */
#include <random>

#include "base/json.h"
#include "core/spqr/erasure.h"
#include "core/spqr/message.h"
#include "core/spqr/state.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

void Erasure(const std::filesystem::path& root) {
  Corpus c(root, "erasure");
  Bytes payload(96);
  // The cast wraps at 256: byte 37 would be 259 and is stored as 3.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  for (int w : {4, 32}) {
    auto e = core::spqr::NewEncoder(w, payload).value();
    auto d = core::spqr::NewDecoder(w, payload.size()).value();
    // Indices 0, 2 and 5 leave gaps, so the stored decoder has not seen a plain run of chunks.
    for (uint16_t i : {0, 2, 5}) d.Add(i, e.ChunkAt(i));
    std::string tag = std::to_string(w);
    c.AddMode("decoder-" + tag, 0, json::Encode(d));
    (void)e.Next();
    c.AddMode("encoder-" + tag, 1, json::Encode(e));
    // Width pick, length, then (index, chunk) pairs.
    Bytes chunks{static_cast<uint8_t>(w == 4 ? 1 : 3), 0, 47};
    for (uint16_t i : {1, 3}) {
      // Index 3 goes in as 00 03, high byte first, then a byte of 1 and the chunk.
      chunks.push_back(static_cast<uint8_t>(i >> 8));
      chunks.push_back(static_cast<uint8_t>(i));
      chunks.push_back(1);
      Bytes chunk = e.ChunkAt(i);
      chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    c.AddMode("chunks-" + tag, 2, chunks);
  }
  c.AddMode("round-trip", 3, payload);
}

// A session of two states at width 192 driven by a seeded random source;
// the fixture holds the receiving side before each message, the corpus the
// messages.
void Spqr(const std::filesystem::path& root) {
  Corpus c(root, "spqr");
  // The standard fixes this generator's output, so seed 7 gives the same numbers on any library.
  std::mt19937_64 rng(7);
  auto source = [&](std::span<uint8_t> out) -> Status {
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return {};
  };
  Bytes key(32, 0x5A);
  core::spqr::State a = core::spqr::initW(false, key, 192).value();
  core::spqr::State b = core::spqr::initW(true, key, 192).value();
  std::string states = "[";
  int n = 0;
  for (int step = 0; step < 40; ++step) {
    bool a_sends = step % 2 == 0;
    core::spqr::State& from = a_sends ? a : b;
    core::spqr::State& to = a_sends ? b : a;
    auto sent = from.Send(source);
    if (!sent) break;
    if (step % 3 == 0) {
      if (n > 0) states += ",";
      // The receiver is encoded before Recv changes it, and n is its index in the array: step 3,
      // sent by b, gets mode 1 and the second state.
      states += json::Encode(to);
      c.AddMode("step-" + std::to_string(step), static_cast<uint8_t>(n), sent->msg);
      ++n;
    }
    (void)to.Recv(sent->msg);
  }
  states += "]";
  WriteFixture(root, "spqr.json", states);
}

}  // namespace zelvo::fuzz::seeds

// The text of the "outbox" record, kept row by row between writes. The
// outbox is written whole after every change (the advanced ratchet and its
// envelope must reach the disk together), and behind a few hundred queued
// texts it holds tens of megabytes of envelopes; most of its rows are the
// same at every write. Each row's JSON is kept with the row's other fields
// and a digest of its envelope, and only a row that is new or differs is
// encoded again.
//
// Not safe for concurrent use: the fan-out calls it under the engine lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "engine/wire/outbox_row.h"

namespace zelvo::engine {

class OutboxText {
 public:
  // The JSON of `rows`, byte for byte what json::Encode(rows) writes. Rows
  // kept from the last call whose fields and envelope are unchanged give
  // their kept text; the texts of rows no longer listed are dropped. The
  // kept texts and the result are wiping buffers.
  Secret Encode(const std::vector<Outgoing>& rows);

  // Rows whose text is kept.
  size_t Kept() const { return kept_.size(); }

 private:
  struct Row {
    Outgoing fields;  // the row as it was encoded, its envelope left out
    uint64_t env_digest = 0;
    Secret text;
  };
  std::unordered_map<std::string, Row> kept_;
};

// A 64-bit digest of `b` for telling a changed buffer from an unchanged
// one in memory (not a cryptographic hash; never stored).
uint64_t BufferDigest(ByteView b);

}  // namespace zelvo::engine

// The outbox record's rows as they were last encoded, kept so that a write
// encodes only the rows queued or changed since, instead of every row: a
// group text behind hundreds of queued ones then costs its own rows, not
// the whole outbox's megabytes of envelopes again.
//
// A kept text belongs to the row with its ID. It is used again while the
// row's fields hold what they held when it was encoded: the ID, the
// numbers and flags (at, until, dev, hold, part, park) compared in full,
// the texts and byte strings by their lengths. A queued row's mailbox,
// envelope and texts never change in place: a row that needs another
// envelope is a new row with a new ID. The test builds check every write
// against the full encoding (check()).
//
// Rows keep their order in the outbox (new rows are appended, sent ones
// removed), so the kept texts are matched in one pass; a row found out of
// that order is encoded afresh.
//
// The texts hold what the rows hold in memory anyway (addresses and sealed
// envelopes, no keys). The record is handed out as pieces of the kept
// texts, never joined, so the store seals it straight from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "engine/wire/outbox_row.h"

namespace zelvo::engine {

class OutboxTexts {
 public:
  // The stored text of `rows` (json::Encode(rows)) as pieces to be joined
  // in order, valid until the next call or clear(). Rows not kept, or
  // changed since they were, are encoded afresh; the texts of rows no
  // longer in `rows` are dropped.
  std::span<const ByteView> pieces(const std::vector<Outgoing>& rows);
  // Compares the joined `pieces` (from pieces()) with the full encoding of
  // `rows`: an error naming the first row whose kept text is stale when
  // they differ; the kept texts are then dropped, so the next write
  // encodes in full.
  Status check(const std::vector<Outgoing>& rows, std::span<const ByteView> pieces);
  // `pieces` joined in order.
  static std::string Join(std::span<const ByteView> pieces);
  // Forgets every kept text.
  void clear();
  size_t size() const { return kept_.size(); }

 private:
  // What a row's text was encoded from, as far as it is compared.
  struct Shape {
    int64_t at = 0;
    int64_t until = 0;
    uint64_t dev = 0;
    size_t host = 0, box = 0, env = 0, contact = 0, chat = 0, msg = 0;
    bool hold = false, part = false, park = false;
    bool operator==(const Shape&) const = default;
  };
  struct Kept {
    std::string id;
    Shape shape;
    std::string text;  // the row's JSON after a comma: `,{...}`
  };
  static Shape ShapeOf(const Outgoing& r);
  static std::string Encode(const Outgoing& r);

  std::vector<Kept> kept_;
  std::vector<ByteView> pieces_;
};

#ifndef NDEBUG
// Outbox writes that Records::writeOutbox failed so far in this process
// because the record joined from the kept row texts differed from the full
// encoding: a queued row changed in a way its kept text did not notice.
int StaleOutboxWrites();
#endif

}  // namespace zelvo::engine

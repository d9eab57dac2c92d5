/*
 * Keeps one queue of numbered envelopes per address, all behind a single mutex, with an optional
 * journal behind them. Ack, Close and Renumber write the journal first and touch the queue only if
 * that succeeds, while PutMany appends in memory, journals the batch and takes it back on failure,
 * under one lock. `high_water_` outlives single mailboxes and gives a new one its starting number.
 * Readers wait on a gate outside the lock, and PutMany, Close and Sweep wake them after releasing
 * it. Restore belongs before other use, since it replaces boxes under the same address.
 */
#include "relay/mailboxes.h"

#include <algorithm>
#include <utility>

namespace zelvo::relay {

bool AcceptedEnvelopeSize(size_t size) { return size == 1024 || size == 16384 || size == 262144; }

Mailboxes::Mailboxes(const Clock& clock, Journal* journal, MailboxLimits limits)
    : clock_(clock), journal_(journal), limits_(limits) {}

void Mailboxes::Restore(const JournalContents& contents) {
  std::lock_guard lock(mu_);
  high_water_ = std::max(high_water_, contents.high_water);
  for (const JournalBox& jb : contents.boxes) {
    auto box = std::make_shared<Box>();
    box->kind = jb.kind;
    box->next_id = jb.next_id;
    box->expires = jb.expires;
    // `next_id` is the number still to be given, so the highest one used is one less.
    high_water_ = std::max(high_water_, jb.next_id - 1);
    boxes_[key(jb.addr)] = box;
  }
  // Messages are appended as they come, so each mailbox's must be in ascending id order: Read
  // searches the queue by bisection. A message whose mailbox has no record is skipped.
  for (const JournalMessage& m : contents.messages) {
    BoxPtr box = find(m.addr);
    if (!box) continue;
    box->bytes += m.data.size();
    box->msgs.push_back({m.id, m.added, m.data});
    box->next_id = std::max(box->next_id, m.id + 1);
  }
}

// Returns a shared pointer, so a caller can still wake the box's readers after the map has dropped
// it.
Mailboxes::BoxPtr Mailboxes::find(ByteView addr) const {
  auto it = boxes_.find(key(addr));
  return it == boxes_.end() ? nullptr : it->second;
}

JournalBox Mailboxes::journalBox(const std::string& k, const Box& box) const {
  return {ToBytes(k), box.kind, box.next_id, box.expires};
}

BoxStatus Mailboxes::Open(ByteView addr, BoxKind kind) {
  std::lock_guard lock(mu_);
  BoxPtr box = find(addr);
  bool fresh = !box;
  if (fresh) {
    box = std::make_shared<Box>();
    box->kind = kind;
    // If 41 was the highest number given by any mailbox, this one starts at 42, so a reader's old
    // `after` cannot hide new messages.
    box->next_id = high_water_ + 1;
  } else if (kind == BoxKind::kRegular) {
    box->kind = BoxKind::kRegular;
  }
  // Computed from the kind settled above, so reopening an invite box extends its life, while a
  // regular box gets the zero time, which Sweep takes as no expiry.
  UnixMillis expires = box->kind == BoxKind::kInvite
                           ? clock_.Now().Plus(limits_.invite_lifetime_ms)
                           : UnixMillis();
  JournalBox jb{ToBytes(addr), box->kind, box->next_id, expires};
  if (journal_) {
    if (!journal_->SaveBox(jb)) return BoxStatus::kStorage;
  }
  box->expires = expires;
  // A new box enters the map only once the journal has it, so a failed save leaves no mailbox
  // behind.
  if (fresh) boxes_[key(addr)] = box;
  return BoxStatus::kOk;
}

PutOutcome Mailboxes::admit(ByteView addr, ByteView data, std::vector<JournalMessage>& added,
                            std::vector<std::pair<std::string, BoxPtr>>& touched) {
  if (!AcceptedEnvelopeSize(data.size())) return {BoxStatus::kBadSize};
  BoxPtr box = find(addr);
  if (!box) return {BoxStatus::kNoBox};
  // Checked before the bucket, so a put refused for space costs no token. With the default 1 GiB,
  // 4096 envelopes of 262144 bytes fit exactly and the next is refused.
  if (box->msgs.size() >= limits_.max_queued_messages ||
      box->bytes + data.size() > limits_.max_queued_bytes) {
    return {BoxStatus::kFull, 0, 60};
  }
  UnixMillis now = clock_.Now();
  if (int64_t wait = box->bucket.Take(limits_.put_rate, now); wait > 0) {
    return {BoxStatus::kRate, 0, wait};
  }
  int64_t id = box->next_id++;
  high_water_ = std::max(high_water_, id);
  box->msgs.push_back({id, now, ToBytes(data)});
  box->bytes += data.size();
  // The journal needs its own copy; memory-only relays skip it.
  added.push_back({ToBytes(addr), id, journal_ ? ToBytes(data) : Bytes{}, now});
  // Two puts into one mailbox list it twice here, which costs a repeated journal row and a second
  // wake.
  touched.emplace_back(key(addr), box);
  return {BoxStatus::kOk, id};
}

void Mailboxes::rollback(const std::vector<JournalMessage>& added) {
  // Newest first, so each box's counter steps back over its own puts.
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    BoxPtr box = find(it->addr);
    // The lock has been held since admit, so the last message is the one to undo. `high_water_`
    // stays raised, which only leaves a gap in the numbers.
    if (!box || box->msgs.empty() || box->msgs.back().id != it->id) continue;
    box->bytes -= box->msgs.back().data.size();
    box->msgs.pop_back();
    box->next_id = it->id;
  }
}

PutOutcome Mailboxes::Put(ByteView addr, ByteView data) {
  // PutMany gives one outcome per request, so there is exactly one to return.
  std::vector<PutOutcome> out = PutMany({PutRequest{ToBytes(addr), ToBytes(data)}});
  return out.front();
}

std::vector<PutOutcome> Mailboxes::PutMany(const std::vector<PutRequest>& items) {
  std::vector<PutOutcome> out;
  std::vector<std::pair<std::string, BoxPtr>> touched;
  {
    std::lock_guard lock(mu_);
    std::vector<JournalMessage> added;
    for (const PutRequest& item : items) out.push_back(admit(item.addr, item.data, added, touched));
    if (journal_ && !added.empty()) {
      std::vector<JournalBox> boxes;
      // Rows are built after all puts are admitted, so they carry the final counter: two puts
      // numbered 7 and 8 save `next_id` 9.
      for (const auto& [k, box] : touched) boxes.push_back(journalBox(k, *box));
      if (!journal_->SaveMessages(added, boxes)) {
        rollback(added);
        // Items refused by admit keep their own status; only those that had been accepted turn
        // into storage failures.
        for (PutOutcome& o : out) {
          if (o.status == BoxStatus::kOk) o = {BoxStatus::kStorage};
        }
        return out;
      }
    }
  }
  // Outside the lock, so woken readers do not run straight into it. `touched` keeps the boxes
  // alive even if one is closed meanwhile.
  for (const auto& [k, box] : touched) box->signal.Wake();
  return out;
}

ReadOutcome Mailboxes::Read(ByteView addr, int64_t after, std::chrono::milliseconds hold,
                            std::stop_token stop) {
  // The hold is measured on the steady clock, so setting the system time neither shortens nor
  // stretches it.
  auto deadline = std::chrono::steady_clock::now() + hold;
  while (true) {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mu_);
      BoxPtr box = find(addr);
      if (!box) return {BoxStatus::kNoBox};
      ReadOutcome out{BoxStatus::kOk, {}, after};
      // Finds the first id above `after`: with 3, 5 and 8 queued and `after` 5, reading starts at
      // 8. Gaps left by dropped messages do no harm.
      auto it = std::upper_bound(box->msgs.begin(), box->msgs.end(), after,
                                 [](int64_t a, const Stored& s) { return a < s.id; });
      // Under the default limits a reply carries 64 envelopes of 262144 bytes, exactly 16 MiB; the
      // 65th waits for the next read from `last`.
      size_t bytes = 0;
      for (; it != box->msgs.end(); ++it) {
        if (out.msgs.size() >= limits_.max_reply_messages) break;
        // One message always goes out, however large, so a reader never stalls.
        if (!out.msgs.empty() && bytes + it->data.size() > limits_.max_reply_bytes) break;
        bytes += it->data.size();
        out.msgs.push_back({it->id, it->data});
        out.last = it->id;
      }
      auto left = deadline - std::chrono::steady_clock::now();
      if (!out.msgs.empty() || left <= std::chrono::steady_clock::duration::zero() ||
          stop.stop_requested()) {
        return out;
      }
      // Taken under the same lock that found nothing to send, so a put arriving after the unlock
      // wakes a gate this reader already holds.
      gate = box->signal.Current();
    }
    // Rounded up, since a remainder under one millisecond would otherwise become a zero wait and
    // spin the loop until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Waking proves nothing by itself: the loop looks the mailbox up again, which is how a closed
    // one turns into kNoBox.
    gate->WaitFor(stop, std::max(left, std::chrono::milliseconds(0)));
  }
}

BoxStatus Mailboxes::Ack(ByteView addr, int64_t upto) {
  std::lock_guard lock(mu_);
  BoxPtr box = find(addr);
  if (!box) return BoxStatus::kNoBox;
  if (journal_ && !journal_->DropMessages(addr, upto)) return BoxStatus::kStorage;
  // `bytes` must shrink with the queue, as admit relies on it. `next_id` stays, so acknowledged
  // numbers are not given again, and repeating an Ack removes nothing and still succeeds.
  std::erase_if(box->msgs, [&](const Stored& s) {
    if (s.id > upto) return false;
    box->bytes -= s.data.size();
    return true;
  });
  return BoxStatus::kOk;
}

BoxStatus Mailboxes::Close(ByteView addr) {
  BoxPtr box;
  {
    std::lock_guard lock(mu_);
    box = find(addr);
    if (!box) return BoxStatus::kNoBox;
    high_water_ = std::max(high_water_, box->next_id - 1);
    // The box's counter goes away with its record, so the high-water mark is handed over with the
    // deletion and comes back through Restore.
    if (journal_ && !journal_->DeleteBox(addr, high_water_)) return BoxStatus::kStorage;
    boxes_.erase(key(addr));
  }
  box->signal.Wake();
  return BoxStatus::kOk;
}

void Mailboxes::Sweep() {
  std::vector<BoxPtr> closed;
  {
    std::lock_guard lock(mu_);
    UnixMillis now = clock_.Now();
    UnixMillis oldest = now.Minus(limits_.retention_ms);
    // On failure memory is left as it was, and a later sweep tries again.
    if (journal_ && !journal_->DropMessagesBefore(oldest)) return;
    for (auto it = boxes_.begin(); it != boxes_.end();) {
      Box& box = *it->second;
      std::erase_if(box.msgs, [&](const Stored& s) {
        // A message exactly as old as the retention time stays; one a millisecond older goes.
        if (s.added >= oldest) return false;
        box.bytes -= s.data.size();
        return true;
      });
      bool expired = box.kind == BoxKind::kInvite && !box.expires.IsZero() && box.expires <= now;
      if (expired) {
        high_water_ = std::max(high_water_, box.next_id - 1);
        // A box whose record could not be deleted stays open and is tried again at the next sweep;
        // the others are still handled.
        if (journal_ && !journal_->DeleteBox(AsBytes(it->first), high_water_)) {
          ++it;
          continue;
        }
        closed.push_back(it->second);
        it = boxes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const BoxPtr& box : closed) box->signal.Wake();
}

BoxStatus Mailboxes::Renumber(ByteView addr) {
  std::lock_guard lock(mu_);
  BoxPtr box = find(addr);
  if (!box) return BoxStatus::kNoBox;
  int64_t id = 1;
  std::vector<JournalMessage> rows;
  // Ids 12, 15 and 20 become 1, 2 and 3, and the counter 4. The queue itself is renumbered only
  // after the journal has accepted the rows.
  for (const Stored& s : box->msgs) rows.push_back({ToBytes(addr), id++, s.data, s.added});
  JournalBox jb{ToBytes(addr), box->kind, id, box->expires};
  if (journal_ && !journal_->ReplaceMessages(jb, rows)) return BoxStatus::kStorage;
  id = 1;
  for (Stored& s : box->msgs) s.id = id++;
  box->next_id = id;
  return BoxStatus::kOk;
}

bool Mailboxes::Exists(ByteView addr) const {
  std::lock_guard lock(mu_);
  return find(addr) != nullptr;
}

std::optional<std::vector<Packet>> Mailboxes::Contents(ByteView addr) const {
  std::lock_guard lock(mu_);
  BoxPtr box = find(addr);
  if (!box) return std::nullopt;
  std::vector<Packet> out;
  for (const Stored& s : box->msgs) out.push_back({s.id, s.data});
  return out;
}

std::optional<size_t> Mailboxes::Waiting(ByteView addr) const {
  std::lock_guard lock(mu_);
  BoxPtr box = find(addr);
  if (!box) return std::nullopt;
  return box->msgs.size();
}

size_t Mailboxes::QueuedMessages() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  // Holds the lock while visiting every mailbox, so the cost grows with their number, not with the
  // messages in them.
  for (const auto& [k, box] : boxes_) n += box->msgs.size();
  return n;
}

}  // namespace zelvo::relay

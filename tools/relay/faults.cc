/*
 * Keeps the switches behind one mutex: the setters store them and the queries copy answers out
 * under the same lock. Path-bound switches are rules in a list, which Plan merges into one
 * FaultPlan and counts down. The others are plain values or maps keyed by mailbox, and asking for
 * them does not use them up.
 */
#include "relay/faults.h"

#include <utility>

namespace zelvo::relay {

void FaultSwitches::Force(FaultTarget target, ForcedReply reply) {
  std::lock_guard lock(mu_);
  rules_.push_back({.target = std::move(target), .reply = std::move(reply)});
}

void FaultSwitches::Delay(FaultTarget target, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  rules_.push_back({.target = std::move(target), .delay = delay});
}

void FaultSwitches::CutMidBody(FaultTarget target) {
  std::lock_guard lock(mu_);
  rules_.push_back({.target = std::move(target), .cut = true});
}

void FaultSwitches::DisableBatch(bool disabled) {
  std::lock_guard lock(mu_);
  batch_disabled_ = disabled;
}

void FaultSwitches::ForceItemStatus(const Bytes& box, int status) {
  std::lock_guard lock(mu_);
  // A second call for the same mailbox replaces the status; only Clear takes an entry out.
  item_status_[box] = status;
}

void FaultSwitches::ForceBatchReply(std::vector<int> statuses) {
  std::lock_guard lock(mu_);
  batch_reply_ = std::move(statuses);
}

void FaultSwitches::ReportGone(const Bytes& box, bool gone) {
  std::lock_guard lock(mu_);
  if (gone) {
    gone_[box] = true;
  } else {
    gone_.erase(box);
  }
}

void FaultSwitches::LieLast(const Bytes& box, std::optional<int64_t> last) {
  std::lock_guard lock(mu_);
  if (last) {
    last_[box] = *last;
  } else {
    last_.erase(box);
  }
}

void FaultSwitches::Clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
  batch_disabled_ = false;
  item_status_.clear();
  batch_reply_.clear();
  gone_.clear();
  last_.clear();
}

bool FaultSwitches::matches(const FaultTarget& t, const std::string& path, const Bytes& box) {
  if (!t.path.empty() && t.path != path) return false;
  // A rule bound to a mailbox does not match a request that names none, as the empty `box` differs
  // from it.
  if (!t.box.empty() && t.box != box) return false;
  // Zero means used up; a negative count never runs out, because Plan lowers only positive ones.
  return t.times != 0;
}

FaultPlan FaultSwitches::Plan(const std::string& path, const Bytes& box) {
  std::lock_guard lock(mu_);
  FaultPlan plan;
  for (Rule& rule : rules_) {
    if (!matches(rule.target, path, box)) continue;
    // Every matching rule is counted, even if its effect loses to another: of two Force rules with
    // `times` 1 for one path, the first gives the reply and both are spent.
    if (rule.target.times > 0) --rule.target.times;
    // Delays do not add up; 100 ms and 300 ms give 300 ms.
    if (rule.delay > plan.delay) plan.delay = rule.delay;
    if (rule.reply && !plan.reply) {
      // A rule's last firing hands its reply over: a forced body may be
      // tens of mebibytes.
      if (rule.target.times == 0) {
        plan.reply = std::move(rule.reply);
      } else {
        plan.reply = rule.reply;
      }
    }
    plan.cut_mid_body = plan.cut_mid_body || rule.cut;
  }
  // Removes spent rules under the same lock, so one whose reply was moved out above is not seen
  // again. A rule added with `times` 0 goes here too, without having fired.
  std::erase_if(rules_, [](const Rule& r) { return r.target.times == 0; });
  return plan;
}

bool FaultSwitches::BatchDisabled() const {
  std::lock_guard lock(mu_);
  return batch_disabled_;
}

std::optional<int> FaultSwitches::ItemStatus(const Bytes& box) const {
  std::lock_guard lock(mu_);
  auto it = item_status_.find(box);
  if (it == item_status_.end()) return std::nullopt;
  return it->second;
}

std::vector<int> FaultSwitches::BatchReply() const {
  std::lock_guard lock(mu_);
  return batch_reply_;
}

bool FaultSwitches::Gone(const Bytes& box) const {
  std::lock_guard lock(mu_);
  return gone_.contains(box);
}

std::optional<int64_t> FaultSwitches::Last(const Bytes& box) const {
  std::lock_guard lock(mu_);
  auto it = last_.find(box);
  // No entry is told apart from a stored 0, which is a value to report.
  if (it == last_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zelvo::relay

// Scheduled messages: own lines in state planned that wait in their chat
// until the sweep sends them at their time, and the pump that tells a host
// about the next planned time, one call at a time and in order.
#include <algorithm>
#include <mutex>

#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "core/names.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/plan_pump.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/life/coded_errors.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

// How far ahead a message may be planned: 365 days.
constexpr int64_t kPlanAheadMs = 31'536'000'000;

// The text must make a valid "text" body; it is stored untrimmed.
Status PlanTextOK(std::string_view text) {
  // Trimming serves only this test: a text of spaces is refused, while " hi " passes and keeps its
  // spaces.
  if (core::TrimSpace(text).empty()) return Fail(ErrEditText());
  // The body is thrown away after validation, so its time can be a fixed value.
  core::Body b = core::NewBody("text", UnixMillis(1));
  b.Text = std::string(text);
  if (!b.Validate()) return Fail(ErrEditText());
  return {};
}

// The failure line that takes a planned message's place. It keeps the
// planned text in the parameter "text", so the pages can offer to send it
// again.
i18n::Text FailedLine(const Error& err, const std::string& text) {
  // An error with a code is nested as a translatable text, so it can be rendered in the reader's
  // language; any other error goes in as its raw message.
  i18n::Text line;
  if (std::optional<i18n::Text> code = i18n::Code(err)) {
    line = i18n::T("sys.plan.failed").Sub("err", *code);
  } else {
    line = i18n::T("sys.plan.failedRaw", "err", err.Message());
  }
  line.p["text"] = text;
  return line;
}

}  // namespace

// The time must lie strictly in the future and at most 365 days ahead, with the far end included.
// If now is 1,000, then 1,000 is refused, 1,001 is accepted, 31,536,001,000 is accepted and
// 31,536,001,001 is refused.
Status ChatDesk::planTime(int64_t at) const {
  const int64_t now = e_.nowMs();
  if (at <= now || at > now + kPlanAheadMs) return Fail(ErrPlanTime());
  return {};
}

// Asked twice in a message's life: when it is planned, and again by sendOnePlanned, because the
// group may have been left or the contact removed in between.
Status ChatDesk::planOK(const std::string& chat) {
  if (chat == kSelfChat) return {};
  if (std::optional<std::string_view> id = GroupOf(chat)) {
    if (core::Group(e_.acc_, *id) == nullptr) return Fail(ErrGroupNone());
    if (core::GroupLeft(e_.acc_, *id)) return Fail(ErrGroupLeft());
    return {};
  }
  Result<std::shared_ptr<core::Contact>> c = e_.rec_.contact(chat);
  if (!c) return Fail(c.error());
  if ((*c)->Group) return Fail(core::ErrGroupOnly());
  return {};
}

// The pointer leads to the chat's own line, so writing through it edits the history. Use it only
// under the engine lock and drop it once the chat's lines are added to or removed. A message that
// has already been sent gives the same error as an unknown one.
Result<core::Msg*> ChatDesk::planned(const std::string& chat, std::string_view msg) {
  if (!e_.chats_.contains(chat)) return Fail(ErrPlanNone());
  core::Msg* m = e_.rec_.chat(chat).Find(msg);
  if (m == nullptr || m->State != core::kPlanned) return Fail(ErrPlanNone());
  return m;
}

Result<std::string> Engine::PlanText(std::string_view chat_key, std::string_view text, int64_t at,
                                     const SendOpt& opt) {
  if (Status s = PlanTextOK(text); !s) return Fail(s.error());
  const std::string key(chat_key);
  core::Msg m;
  {
    std::lock_guard lock(mu_);
    if (Status s = chatDesk_->planTime(at); !s) return Fail(s.error());
    if (Status s = chatDesk_->planOK(key); !s) return Fail(s.error());
    if (!chatDesk_->replyOK(key, opt.Re)) return Fail(ErrMsgNone());
    m.ID = core::NewID();
    m.Mine = true;
    m.At = at;
    m.Text = std::string(text);
    m.State = core::kPlanned;
    m.Re = opt.Re;
    m.Quiet = opt.Quiet;
    // Passed as a copy, since m.ID is still needed for the return value.
    if (Status s = chatDesk_->addAndSave(key, m); !s) return Fail(s.error());
    chatDesk_->clearDraft(key);
    // Called inside the lock so that the next due time is computed and queued before another
    // change can slip in between.
    chatDesk_->planChanged();
  }
  chatDesk_->changedLater(key);
  return m.ID;
}

// Changes the text and time in place, so the message keeps its ID, reply target and quiet mark.
// The line must still be planned: once the sweep has taken it, this fails.
Status Engine::Replan(std::string_view chat_key, std::string_view msg, std::string_view text, int64_t at) {
  if (Status s = PlanTextOK(text); !s) return s;
  const std::string key(chat_key);
  {
    std::lock_guard lock(mu_);
    Result<core::Msg*> m = chatDesk_->planned(key, msg);
    if (!m) return Fail(m.error());
    if (Status s = chatDesk_->planTime(at); !s) return s;
    (*m)->Text = std::string(text);
    (*m)->At = at;
    if (Status s = rec_.saveChat(key); !s) return s;
    chatDesk_->planChanged();
  }
  chatDesk_->changedLater(key);
  return {};
}

Status Engine::CancelPlan(std::string_view chat_key, std::string_view msg) {
  const std::string key(chat_key);
  {
    std::lock_guard lock(mu_);
    if (Result<core::Msg*> m = chatDesk_->planned(key, msg); !m) return Fail(m.error());
    rec_.chat(key).Remove({std::string(msg)});
    if (Status s = rec_.saveChat(key); !s) return s;
    chatDesk_->planChanged();
  }
  chatDesk_->changedLater(key);
  return {};
}

Status Engine::SendPlanNow(std::string_view chat_key, std::string_view msg) {
  const std::string key(chat_key);
  Status sent;
  {
    std::lock_guard lock(mu_);
    Result<core::Msg*> m = chatDesk_->planned(key, msg);
    if (!m) return Fail(m.error());
    // A copy is needed because sendOnePlanned removes the line that m points to before it reads
    // the text.
    const core::Msg line = **m;
    sent = chatDesk_->sendOnePlanned(key, line);
    // Needed after a failure as well, since the planned line is gone either way.
    chatDesk_->planChanged();
  }
  chatDesk_->changedLater(key);
  return sent;
}

// The planned line is removed first, and sendTextLocked then sends the text as a new message. A
// held text counts as success. Any other failure leaves a system line with the text in the chat,
// so the words are not lost, and the error is returned. The caller holds the engine lock and calls
// planChanged afterwards.
Status ChatDesk::sendOnePlanned(const std::string& chat_key, const core::Msg& m) {
  e_.rec_.chat(chat_key).Remove({m.ID});
  // A reply target deleted meanwhile does not stop the text.
  const std::string re = replyOK(chat_key, m.Re) ? m.Re.str() : std::string();
  Status sent = planOK(chat_key);
  if (sent) sent = sendTextLocked(chat_key, m.Text, re, m.Quiet, false);
  if (SentOrHeld(sent)) return {};
  e_.groupDesk_->sysLine(chat_key, FailedLine(sent.error(), m.Text));
  (void)e_.rec_.saveChat(chat_key);
  return sent;
}

std::vector<std::string> ChatDesk::sendPlanned() {
  struct Due {
    std::string chat;
    core::Msg m;
  };
  // Due messages are copied out before any is sent, because sending removes and adds lines in the
  // very lists this loop walks.
  std::vector<Due> due;
  const int64_t now = e_.nowMs();
  for (const auto& [key, ch] : e_.chats_) {
    for (const core::Msg& m : ch.Msgs) {
      if (m.State == core::kPlanned && m.At <= now) due.push_back({key, m});
    }
  }
  if (due.empty()) return {};
  // Orders across chats, not within each one: a message due at 300 in one chat goes before one due
  // at 500 in another. Equal times fall back to the ID, so the order does not depend on how the
  // chats are stored.
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return a.m.At != b.m.At ? a.m.At < b.m.At : a.m.ID < b.m.ID;
  });
  std::vector<std::string> keys;
  for (const Due& d : due) {
    (void)sendOnePlanned(d.chat, d.m);
    // A chat is listed whether its message was sent or failed, as its lines changed in both cases.
    // A chat with two due messages appears twice.
    keys.push_back(d.chat);
  }
  planChanged();
  return keys;
}

// Finds the smallest planned time by a full scan, with 0 meaning that none is planned. For times
// 900, 400 and 700, next goes 900, 400, 400. The caller holds the engine lock.
int64_t ChatDesk::nextPlanned() const {
  int64_t next = 0;
  for (const auto& [key, ch] : e_.chats_) {
    for (const core::Msg& m : ch.Msgs) {
      if (m.State == core::kPlanned && (next == 0 || m.At < next)) next = m.At;
    }
  }
  return next;
}

int64_t Engine::NextPlanned() {
  std::lock_guard lock(mu_);
  return chatDesk_->nextPlanned();
}

void ChatDesk::planChanged() {
  if (!e_.hooks_.OnPlanChanged) return;
  // The time is computed now, not when the pump runs, so each queued call carries the value that
  // belongs to its own change.
  e_.planPump_->Post(e_.hooks_.OnPlanChanged, nextPlanned());
}

}  // namespace zelvo::engine

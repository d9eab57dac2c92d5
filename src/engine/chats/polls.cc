// Polls in group chats: creating one (members too old to show polls get a
// plain text naming the question), voting and closing.
#include <mutex>

#include "core/groups/groupacc.h"
#include "core/names.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/seen_marks.h"

namespace zelvo::engine {
namespace {

// What members whose program cannot show polls receive instead.
std::string PollFallback(std::string_view question) {
  return "Опрос: " + std::string(question) + " — обновите Zelvo, чтобы ответить";
}

}  // namespace

// Trims the question and options and checks the form before taking the lock. Blank options are
// dropped first, so "A", " " and "B" are judged as a poll with two options.
Result<std::string> Engine::CreatePoll(std::string_view chat_key, std::string_view question,
                                       const std::vector<std::string>& options, bool multi) {
  std::optional<std::string_view> group = GroupOf(chat_key);
  if (!group) return Fail(ErrPollGroup());
  core::Poll poll{.Q = std::string(core::TrimSpace(question)), .Multi = multi};
  for (const std::string& o : options) {
    std::string_view trimmed = core::TrimSpace(o);
    if (!trimmed.empty()) poll.Opts.emplace_back(trimmed);
  }
  if (!core::ValidPoll(poll.Q, poll.Opts, poll.Multi)) return Fail(ErrPollForm());
  const std::string key(chat_key);
  const std::string id(*group);
  core::Body b;
  {
    std::lock_guard lock(mu_);
    const core::GroupState* g = core::Group(acc_, id);
    if (g == nullptr) return Fail(ErrGroupNone());
    if (core::GroupLeft(acc_, id)) return Fail(ErrGroupLeft());
    b = core::NewBody("poll", clock_.Now());
    b.TTL = g->Timer;
    b.G = id;
    b.Poll = poll;
    // A second check, on the whole body with its group and timer, before anything is stored or
    // sent.
    if (!b.Validate()) return Fail(ErrPollForm());
    core::Msg line;
    line.ID = b.ID;
    line.Mine = true;
    line.At = b.At;
    line.TTL = b.TTL;
    line.Poll = poll;
    // A poll the user was told did not save stays out of the chat.
    if (Status s = chatDesk_->addAndSave(key, std::move(line)); !s) return Fail(s.error());
    // The fallback shares the poll's ID, time, timer and group, so whichever form a member
    // receives, it stands for the same message.
    core::Body fallback = core::NewBody("text", UnixMillis(b.At));
    fallback.ID = b.ID;
    fallback.TTL = b.TTL;
    fallback.G = id;
    fallback.Text = PollFallback(poll.Q);
    // Copied so that the send works on a fixed picture of the group, not through a pointer into
    // the account.
    const core::GroupState state = *g;
    Result<GroupDesk::GroupSent> sent = groupDesk_->groupSendAlt(state, fallback, key, b.ID, b);
    // The line is already saved at this point and stays in the chat, so the host is told of the
    // change even though the call fails.
    if (!sent) {
      chatDesk_->changedLater(key);
      return Fail(sent.error());
    }
    groupDesk_->ownSent(id, b);
    seen_->Track(key, b.ID, sent->seen);
  }
  chatDesk_->changedLater(key);
  return b.ID;
}

// Common checks for voting and closing. A missing message, one that is not a poll and a deleted
// one all give the same error, while a closed poll has its own. The returned pointer leads into
// the chat's history, so both callers keep the engine lock while they use it.
Result<std::pair<ChatDesk::Target, core::Msg*>> ChatDesk::pollMsg(const std::string& chat_key, std::string_view msg,
                                                              std::string_view kind) {
  if (!GroupOf(chat_key)) return Fail(ErrPollGroup());
  Result<ChatDesk::Target> t = target(chat_key, kind);
  if (!t) return Fail(t.error());
  core::Msg* m = e_.rec_.chat(chat_key).Find(msg);
  if (m == nullptr || !m->Poll || m->Deleted) return Fail(ErrMsgNone());
  if (m->Closed) return Fail(ErrPollClosed());
  return std::pair{*t, m};
}

Status Engine::Vote(std::string_view chat_key, std::string_view msg, const std::vector<int64_t>& choices) {
  const std::string key(chat_key);
  Status result;
  {
    std::lock_guard lock(mu_);
    auto found = chatDesk_->pollMsg(key, msg, "vote");
    if (!found) return Fail(found.error());
    auto [t, m] = *found;
    if (!core::ValidChoice(*m->Poll, choices)) return Fail(ErrPollVote());
    // The time is derived from that of the vote already in the tally. The same b.At then goes into
    // the local tally and to the other members, so all sides date this vote alike.
    core::Body b = core::NewBody("vote", UnixMillis(chatDesk_->after(m->Tally->VoteAt)));
    b.Ref = std::string(msg);
    b.Ch = choices;
    if (!rec_.chat(key).ApplyVote("", msg, choices, UnixMillis(b.At))) return Fail(ErrMsgNone());
    (void)rec_.saveChat(key);
    // The vote is already applied locally, so a delivery error is returned without undoing it. The
    // host is told of the change in either case.
    result = chatDesk_->deliver(t, std::move(b));
  }
  chatDesk_->changedLater(key);
  return result;
}

Status Engine::ClosePoll(std::string_view chat_key, std::string_view msg) {
  const std::string key(chat_key);
  Status result;
  {
    std::lock_guard lock(mu_);
    auto found = chatDesk_->pollMsg(key, msg, "pclose");
    if (!found) return Fail(found.error());
    auto [t, m] = *found;
    // Only the poll's author may close it; pollMsg has already refused one that is closed.
    if (!m->Mine) return Fail(ErrPollNotAuthor());
    if (!rec_.chat(key).ApplyClose(core::Author{.Mine = true}, msg)) return Fail(ErrMsgNone());
    (void)rec_.saveChat(key);
    // Built after the local close has succeeded, so nothing is sent for a poll that ApplyClose
    // refused.
    core::Body b = core::NewBody("pclose", clock_.Now());
    b.Ref = std::string(msg);
    result = chatDesk_->deliver(t, std::move(b));
  }
  chatDesk_->changedLater(key);
  return result;
}

}  // namespace zelvo::engine

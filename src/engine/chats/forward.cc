// Forwarding one message to up to five chats: each gets it as a new
// forwarded message (a text again as text, a photo or recording cleaned
// once more and uploaded anew), and every chat is tried even after one
// failed.
#include <algorithm>
#include <mutex>

#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/life/coded_errors.h"
#include "engine/media/media_queue.h"
#include "pic/clean.h"

namespace zelvo::engine {
namespace {

// Sends a copy of one message to several chats while holding the engine lock throughout. Forward
// first checks the message and every target, then prepares the file, and only then starts sending,
// so an error before the send loop means no chat got anything. Once the loop runs, failures are
// collected instead of ending it.
constexpr size_t kMaxForwardTargets = 5;

// Accepts null, so the result of Find can be passed in directly.
bool Forwardable(const core::Msg* m) {
  return m != nullptr && m->live() && !m->IsOnce() && !m->Poll.has_value();
}

}  // namespace

Status Engine::Forward(std::string_view chat_key, std::string_view msg, const std::vector<std::string>& to) {
  // The limit counts the list as given, before repeats are dropped: six entries naming the same
  // chat are refused.
  if (to.empty() || to.size() > kMaxForwardTargets) return Fail(ErrFwdTo());
  const std::string key(chat_key);
  std::lock_guard lock(mu_);
  const core::Msg* found = rec_.chat(key).Find(msg);
  if (!Forwardable(found)) return Fail(ErrFwdNone());
  // A copy, so that m stays usable whatever the sends below do to the chat's message list; the
  // source chat may itself be a target.
  const core::Msg m = *found;
  const bool hidden = rec_.cp(key).Hidden;

  std::vector<std::string> targets;
  for (const std::string& t : to) {
    if (std::find(targets.begin(), targets.end(), t) != targets.end()) continue;
    // Content of a hidden chat may only go to hidden chats. The test stands before the kSelfChat
    // exception, so notes to self are held to it too.
    if (hidden && !rec_.cp(t).Hidden) return Fail(ErrFwdHidden());
    if (t != kSelfChat) {
      if (std::optional<std::string_view> g = GroupOf(t)) {
        if (core::Group(acc_, *g) == nullptr) return Fail(ErrGroupNone());
        if (core::GroupLeft(acc_, *g)) return Fail(ErrGroupLeft());
      } else {
        Result<std::shared_ptr<core::Contact>> c = rec_.contact(t);
        if (!c) return Fail(c.error());
        if ((*c)->Group) return Fail(core::ErrGroupOnly());
      }
    }
    targets.push_back(t);
  }

  // The file is read and cleaned once for every target.
  Bytes file;
  core::MediaRef ref;
  if (m.Photo || m.Media) {
    std::optional<Bytes> stored = media_->getMedia(key, m.ID);
    if (!stored) return Fail(m.Photo ? ErrFwdNoPhoto() : ErrFwdNoMedia());
    // Photos go through the JPEG cleaner, other media through the one chosen by MIME type. A
    // failure here ends the call before any send.
    Result<Bytes> clean = m.Photo ? pic::clean::JPEG(*stored) : pic::clean::Media(m.Media->Mime, *stored);
    if (!clean) return Fail(m.Photo ? ErrPhotoPrep() : ErrMediaPrep());
    file = std::move(*clean);
    if (m.Media) ref = core::MediaRef{.Dur = m.Media->Dur, .Mime = m.Media->Mime, .Wave = m.Media->Wave};
  }

  const SendOpt opt{.fwd = true};
  int64_t done = 0;
  std::optional<Error> first;
  for (const std::string& t : targets) {
    Status sent;
    if (m.Photo) {
      sent = media_->queuePhoto(t, file, m.Photo->W, m.Photo->H, false, opt);
    } else if (m.Media) {
      sent = media_->queueMedia(t, file, ref, opt);
    } else {
      sent = chatDesk_->sendTextLocked(t, m.Text, "", false, true);
    }
    if (SentOrHeld(sent)) {
      ++done;
    } else if (!first) {
      first = sent.error();
    }
  }
  if (!first) return {};
  if (done == 0) return Fail(*first);
  // With three targets and only the second failing, this reports 2 of 3 and the second's error. If
  // all fail, the line above returns the first error as it is.
  return Fail(ErrFwdPartial::Make(done, static_cast<int64_t>(targets.size()), *first));
}

}  // namespace zelvo::engine

// The group bodies about links between members rather than messages: a
// member's contact request ("creq"), introductions ("gintro") and a member
// leaving ("gleave").
#include "base/log.h"
#include "core/groups/contactreq.h"
#include "core/groups/groupacc.h"
#include "core/groups/groupintro.h"
#include "core/groups/grouprules.h"
#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/timer_texts.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/group_queues.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "i18n/text.h"

namespace zelvo::engine {

// Handles the group bodies that change who is linked to whom, and returns the app hook calls
// instead of making them, so that receiveGroup can hand them on to run later. A contact request
// either waits for the user or, when both sides asked, completes the contact. Introductions are
// accepted when they are meant for this account and otherwise passed on by an admin. A departure
// makes a single member publish the group anew. Without a group state nothing is done, and only
// the primary device goes beyond writing the departure line.
std::vector<std::function<void()>> GroupDesk::receiveLink(core::Contact& c, const core::GroupState* g, core::Body& b) {
  std::vector<std::function<void()>> later;
  if (g == nullptr) return later;
  const std::string key = GroupChat(b.G);
  const std::string who = nameOf(g, c);

  if (b.T == "creq") {
    if (!e_.acc_.Primary()) return later;
    if (c.Group) {
      // Under a decline mark the request leaves no trace.
      if (e_.nowMs() < c.Declined) return later;
      ContactRequest r = addRequest(c, *g, b);
      // A request without text asks only to be added and gets its own wording; one with text is
      // also noted for sync under the group's chat.
      sysLine(key, i18n::T(b.Text.empty() ? "sys.grp.creq.wantsAdd" : "sys.grp.creq.wantsWrite", "who", who));
      if (!b.Text.empty()) e_.sync_->note(key, false);
      later.push_back([this, r = std::move(r)] {
        if (e_.hooks_.OnContactRequest) e_.hooks_.OnContactRequest(r);
      });
    } else if (c.Counter) {
      // Both asked: opening the request made the sender a full contact.
      c.Counter = false;
      // The stored request goes because the mutual wish settles it; no decision by the user is
      // left to wait for.
      dropRequest(c.ID);
      sysLine(key, i18n::T("sys.grp.creq.nowContact", "who", who));
      const core::Body cacc = core::CaccBody(e_.acc_, c, e_.clock_.Now());
      // A failure to queue the answer is only logged: the contact is already full on this side,
      // and its chat is still filled and saved below.
      if (Status s = e_.fanout_->enqueueTo(c, "", "", cacc, 0); !s) Log("ответ на встречный запрос не поставлен в очередь: " + s.error().Message());
      core::Chat& ch = e_.rec_.chat(c.ID);
      // The text that came with the request becomes the first message in the contact's own chat,
      // not in the group's. The ID check keeps a body that arrives twice from adding it again.
      if (!b.Text.empty() && ch.Find(b.ID) == nullptr) {
        core::Msg m;
        m.ID = b.ID;
        m.At = b.At;
        m.Text = b.Text;
        // The lifetime comes from the contact's timer, not from the body.
        m.TTL = c.Timer;
        ch.Add(std::move(m));
        e_.sync_->note(c.ID, false);
      }
      stampOwnRequest(c.ID);
      if (cacc.Timer && e_.p_.DefaultTimer > 0) ch.Add(e_.rec_.sysMsg(DefTimerLine(*cacc.Timer)));
      (void)e_.rec_.saveChat(c.ID);
      (void)e_.rec_.saveAcc();
      // The view is taken now, so the hook shows the contact as it stood here even though it runs
      // later.
      later.push_back([this, view = e_.chatDesk_->snap(c)] {
        if (e_.hooks_.OnContact) e_.hooks_.OnContact(view, false);
      });
    }
  } else if (b.T == "gintro") {
    if (e_.acc_.Primary()) routeIntro(*g, c, b);
  } else if (b.T == "gleave") {
    sysLine(key, i18n::T("sys.grp.left", "who", who));
    const Bytes me = core::myDH(e_.acc_);
    // Every remaining member may hear of the departure, but only the primary device of the first
    // admin answers it, so the members do not publish competing states.
    if (e_.acc_.Primary() && !core::GroupLeft(e_.acc_, g->ID) && core::FirstAdmin(*g) == me) {
      Result<core::GroupState> next = core::Republish(g, me);
      if (!next) return later;
      Result<core::GroupOut> out = core::UpdateGroup(e_.acc_, &*next);
      if (!out) return later;
      // The new state must be stored before it is published; if the write fails, nothing goes out
      // to the members.
      if (Status s = e_.rec_.saveAcc(); !s) return later;
      if (Status s = publish(out->State, out->Extra); !s) Log("группа после ухода участника не разослана: " + s.error().Message());
    }
  }
  return later;
}

void GroupDesk::routeIntro(const core::GroupState& g, core::Contact& from, const core::Body& b) {
  const Bytes me = core::myDH(e_.acc_);
  const std::vector<core::GroupIntro>& intros = b.Intros.get();
  // Exactly one introduction addressed to this account is the final hop. A longer list is treated
  // as work for an admin, even if one entry names this account.
  if (intros.size() == 1 && intros.front().To == me) {
    Result<core::Accepted> accepted =
        core::AcceptGroupIntro(e_.acc_, &g, from, intros.front().To, intros.front().Invite, e_.options_.hosts, e_.clock_.Now());
    if (!accepted) {
      Log("представление в группе не принято: " + accepted.error().Message());
      return;
    }
    if (Status s = e_.rec_.saveAcc(); !s) return;
    core::Contact& c = *accepted->contact;
    // Through the batch like every other row: a batch that fails later
    // must not leave the handshake queued for its replay to queue again.
    (void)e_.fanout_->queueOut({Outgoing{.ID = core::NewID(),
                             .Host = c.Host,
                             .Box = c.Box,
                             .Env = std::move(accepted->envelope),
                             .Contact = c.ID,
                             .At = e_.nowMs()}});
    // The member now has a contact, so group bodies that waited in the pending queue for one can
    // go out, behind the handshake queued above.
    e_.gq_->FlushPending(c);
    return;
  }
  const core::Member* self = core::FindMember(&g, me);
  // Only an admin passes introductions on; for other members the body ends here.
  if (self == nullptr || !self->Admin) return;
  Result<std::vector<core::IntroRoute>> routes = core::RouteIntros(e_.acc_, &g, from, intros);
  if (!routes) return;
  for (const core::IntroRoute& route : *routes) {
    core::Body one = core::NewBody("gintro", e_.clock_.Now());
    one.G = g.ID;
    // Each introduction travels in a body of its own, because the receiver accepts only a list of
    // one. Three routes thus give three bodies, and a failure on one does not stop the others.
    one.Intros = std::vector<core::GroupIntro>{route.Intro};
    if (Status s = e_.fanout_->enqueueTo(*route.To, "", "", one, 0); !s) Log("представление не передано: " + s.error().Message());
  }
}

}  // namespace zelvo::engine

// Contact requests between members of a group: asking a group-only member,
// the list of requests received, accepting and declining them, and the
// 30-day life of requests, asked marks and decline marks.
#include <algorithm>
#include <mutex>

#include "base/encoding.h"
#include "base/log.h"
#include "core/errors.h"
#include "core/groups/contactreq.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/timer_texts.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/wire/fanout.h"
#include "i18n/text.h"

namespace zelvo::engine {
namespace {

// How long a received request, an asked mark and a decline mark last.
constexpr int64_t kRequestLifeMs = 2'592'000'000;

// Peers from level 1 to this one cannot show a request's note.
constexpr int64_t kNoNoteLevel = 4;

}  // namespace

// Checks go from the account to the group to the member, and the request leaves as one body queued
// for that contact. A note also becomes an own line in the contact's chat, while the group chat
// gets a system line naming the member asked.
Status Engine::AskContact(std::string_view group, std::string_view key, std::string_view note) {
  const std::string chat_key = GroupChat(group);
  {
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
    const core::GroupState* g = core::Group(acc_, group);
    if (g == nullptr) return Fail(ErrGroupNone());
    if (core::GroupLeft(acc_, group)) return Fail(ErrGroupLeft());
    Bytes dh;
    // A key that does not decode to 32 bytes leaves dh empty, so it ends in the same
    // ErrGroupNotLinked as a member without a contact.
    if (Result<Bytes> raw = Unhex(key); raw && raw->size() == 32) dh = std::move(*raw);
    std::shared_ptr<core::Contact> c;
    if (!dh.empty() && core::FindMember(g, dh) != nullptr) {
      for (const auto& each : acc_.Contacts) {
        if (each && each->Peer.DH == dh) {
          c = each;
          break;
        }
      }
    }
    if (!c) return Fail(ErrGroupNotLinked());

    Result<core::Body> b = core::ContactRequest(acc_, *c, group, note, clock_.Now());
    if (!b) return Fail(b.error());
    // Peers this old would show the request without its note.
    const bool old = !note.empty() && c->PeerLv >= 1 && c->PeerLv <= kNoNoteLevel;
    // Emptying the text also skips the own line below and leaves msg empty for enqueueTo. With a
    // note, levels 1 to 4 count as old; level 0 and level 5 keep the note.
    if (old) b->Text.clear();
    // Asking a member ends an earlier decline of its requests.
    const int64_t declined = c->Declined;
    c->Declined = 0;

    std::string msg;
    if (!b->Text.empty()) {
      msg = b->ID;
      core::Msg m;
      m.ID = b->ID;
      m.Mine = true;
      m.At = b->At;
      m.Text = b->Text;
      core::Chat& ch = rec_.chat(c->ID);
      // The line carries the body's ID, so one already in the chat under that ID is not added
      // again.
      if (ch.Find(m.ID) == nullptr) ch.Add(std::move(m));
      (void)rec_.saveChat(c->ID);
    }
    if (Status s = fanout_->enqueueTo(*c, "", msg, *b, 0); !s) {
      c->Declined = declined;
      return s;
    }
    const std::string name = groupDesk_->nameOf(g, *c);
    groupDesk_->sysLine(chat_key, i18n::T(old ? "sys.grp.creq.sentOld" : "sys.grp.creq.sent", "name", name));
    (void)rec_.saveChat(chat_key);
  }
  chatDesk_->changedLater(chat_key);
  return {};
}

std::vector<ContactRequest> Engine::Requests() {
  std::lock_guard lock(mu_);
  return groupDesk_->requestsHeld();
}

// Expects mu_ held, as Engine::Requests does. Requests from a hidden group are left out but stay
// in reqs_, so they show again when the group is no longer hidden.
std::vector<ContactRequest> GroupDesk::requestsHeld() {
  std::vector<ContactRequest> out;
  for (const ContactRequest& r : e_.groupDesk_->reqs_) {
    if (e_.rec_.cp(GroupChat(r.Group)).Hidden) continue;
    ContactRequest copy = r;
    // Looked up on each call, so the copy carries the group's current name.
    if (const core::GroupState* g = GroupByID(e_.acc_, r.Group)) copy.GName = g->Name;
    out.push_back(std::move(copy));
  }
  return out;
}

Status Engine::AcceptRequest(std::string_view id) {
  {
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
    std::shared_ptr<core::Contact> c = acc_.ContactByID(id);
    if (!c) return Fail(ErrContactNone());
    // A copy, because dropRequest below erases the entry while its note is still needed for the
    // chat. Without an entry the contact is still accepted, just with no note line.
    std::optional<ContactRequest> req;
    for (const ContactRequest& r : groupDesk_->reqs_) {
      if (r.Contact == id) {
        req = r;
        break;
      }
    }
    Result<core::Body> cacc = core::AcceptContact(acc_, *c, clock_.Now());
    if (!cacc) return Fail(cacc.error());
    c->Declined = 0;
    groupDesk_->dropRequest(c->ID);
    if (Status s = fanout_->enqueueTo(*c, "", "", *cacc, 0); !s) return s;

    core::Chat& ch = rec_.chat(c->ID);
    if (req && !req->Text.empty()) {
      core::Msg m;
      // The note keeps the sender's message ID where it can; an empty ID, or one the chat already
      // holds, is replaced by a new one so that two lines never share it.
      m.ID = !req->Msg.empty() && ch.Find(req->Msg) == nullptr ? req->Msg : core::NewID();
      m.At = req->At;
      m.Text = req->Text;
      m.TTL = c->Timer;
      ch.Add(std::move(m));
    }
    ch.Add(rec_.sysMsg(i18n::T("sys.grp.creq.accepted")));
    if (cacc->Timer && p_.DefaultTimer > 0) ch.Add(rec_.sysMsg(DefTimerLine(*cacc->Timer)));
    (void)rec_.saveChat(c->ID);
  }
  chatDesk_->changedLater("");
  return {};
}

void Engine::DeclineRequest(std::string_view id) {
  {
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) return;
    // Dropped before the contact is looked up, so a request whose contact is gone still leaves the
    // list.
    groupDesk_->dropRequest(std::string(id));
    std::shared_ptr<core::Contact> c = acc_.ContactByID(id);
    if (c && c->Group) {
      // Declined holds the end of the decline, not its start: 2,592,000,000 ms is 30 days of
      // 86,400,000 ms. Only a contact that is still group-only gets the mark.
      c->Declined = nowMs() + kRequestLifeMs;
      if (Status s = rec_.saveAcc(); !s) Log("отказ в запросе контакта не сохранён: " + s.error().Message());
    }
  }
  chatDesk_->changedLater("");
}

// Keeps one request per contact: a newer one replaces the older and moves to the end of the list.
ContactRequest GroupDesk::addRequest(const core::Contact& c, const core::GroupState& g, const core::Body& b) {
  ContactRequest r;
  r.Contact = c.ID;
  r.Name = nameOf(&g, c);
  r.Group = g.ID;
  // Arrival time by this device's clock, not the time in the body, because pruneRequests measures
  // the age against the same clock.
  r.At = e_.nowMs();
  r.Text = b.Text;
  if (!b.Text.empty()) r.Msg = b.ID;
  auto same = std::find_if(reqs_.begin(), reqs_.end(), [&](const ContactRequest& o) { return o.Contact == c.ID; });
  if (same != reqs_.end()) reqs_.erase(same);
  reqs_.push_back(r);
  saveRequests();
  return r;
}

void GroupDesk::dropRequest(const std::string& contact) {
  auto it = std::find_if(reqs_.begin(), reqs_.end(), [&](const ContactRequest& r) { return r.Contact == contact; });
  if (it == reqs_.end()) return;
  reqs_.erase(it);
  saveRequests();
}

// A request exactly 30 days old stays; it goes one millisecond later. The list is written only if
// something was dropped, and the result tells the caller whether it changed.
bool GroupDesk::pruneRequests() {
  const int64_t now = e_.nowMs();
  const size_t dropped =
      std::erase_if(reqs_, [&](const ContactRequest& r) { return now - r.At > kRequestLifeMs; });
  if (dropped == 0) return false;
  saveRequests();
  return true;
}

bool GroupDesk::expireAsked() {
  const int64_t now = e_.nowMs();
  bool changed = false;
  for (const auto& c : e_.acc_.Contacts) {
    // Marks on contacts that are no longer group-only are left as they are.
    if (!c || !c->Group || !c->Asked) continue;
    if (c->AskedAt == 0) {
      // A mark without a time starts its 30 days now.
      c->AskedAt = now;
      changed = true;
    } else if (now - c->AskedAt > kRequestLifeMs) {
      c->Asked = false;
      c->AskedAt = 0;
      changed = true;
    }
  }
  if (changed) {
    if (Status s = e_.rec_.saveAcc(); !s) Log("метки запросов контакта не сохранены: " + s.error().Message());
  }
  return changed;
}

// Gives the contact's timer to own lines written before there was one. Only the lines in memory
// change, so writing the chat is left to the caller.
void GroupDesk::stampOwnRequest(const std::string& contact) {
  std::shared_ptr<core::Contact> c = e_.acc_.ContactByID(contact);
  if (!c || c->Timer <= 0 || !e_.chats_.contains(contact)) return;
  for (core::Msg& m : e_.rec_.chat(contact).Msgs) {
    // Skips lines that already have a timer, system lines, calls, photos, media and planned lines,
    // which leaves the plain text already sent.
    if (!m.Mine || m.TTL != 0 || !m.SysK->IsZero() || m.Call || m.Photo || m.Media || m.State == core::kPlanned) {
      continue;
    }
    m.TTL = c->Timer;
  }
}

// Writes the whole list under one key. A failed write is only logged: reqs_ keeps the change, and
// the next successful save stores it.
void GroupDesk::saveRequests() {
  if (Status s = e_.st_->Put("creqs", reqs_); !s) Log("запросы контакта не сохранены: " + s.error().Message());
}

}  // namespace zelvo::engine

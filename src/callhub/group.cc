// Group calls on the hub's side: starting and joining, ringing
// invitations, opening the group page, turning the engine's group-call
// events into page events, and leaving. The engine keeps the call itself.
#include "base/log.h"
#include "base/media_address.h"
#include "callhub/hub.h"
#include "i18n/err.h"

namespace zelvo::callhub {
namespace {

// Group "7" gives "g:7". The group routes build the same string for their staleness tests, so the
// two forms must change together.
std::string pageKey(const std::string& group) { return "g:" + group; }

}  // namespace

std::optional<std::string> Hub::sfuURL() {
  RelayConfig cfg = e_.BgConfig();
  std::optional<MediaAddress> addr = MediaAddressOf(cfg.Base);
  if (!addr) return std::nullopt;
  return addr->SfuURL();
}

// ---- starting and joining ----

void Hub::GroupStart(const std::string& group, const std::string& kind) {
  // A one-to-one call blocks the start. If the group already has a call, that one is joined and no
  // second room is started.
  if (InOneToOne()) {
    ui_.Toast(tx("call.toast.busy"));
    return;
  }
  if (e_.ActiveGroupCall(group)) {
    GroupJoin(group);
    return;
  }
  // Checked before the engine starts anything, so no room is created that the page would have no
  // address for.
  if (!sfuURL()) {
    ui_.Log("gcall: the relay base gives no media server address");
    ui_.Toast(tx("call.net"));
    return;
  }
  Result<std::string> room = e_.StartGroupCall(group, kind);
  if (!room) {
    ui_.Toast(errTx(room.error()));
    return;
  }
  groupOpen(group, *room, kind);
}

void Hub::GroupStartFromLog(const std::string& group, const std::string& kind) {
  // The engine knows a group's chat as "g" plus the group, without the colon of the page key:
  // "g7", not "g:7".
  if (e_.ChatHidden("g" + group)) {
    ui_.Toast(errTx(i18n::E("err.chat.hidden")));
    return;
  }
  GroupStart(group, kind);
}

void Hub::GroupJoin(const std::string& group) {
  bool busy = false;
  {
    std::lock_guard lock(c_.mu);
    // Declining comes before the busy test, under the same lock, so a call that is only ringing
    // does not stop the join.
    declineRinging(now());
    busy = c_.calls.Busy();
  }
  if (busy) {
    ui_.Toast(tx("call.toast.busy"));
    return;
  }
  // When the engine is already in this group's call, its page is brought back if possible. Only if
  // that fails does the method join again and open a new page.
  if (e_.InGroupCall() == group && reopen(pageKey(group), kGroupPagePath)) return;
  if (!sfuURL()) {
    ui_.Log("gcall: the relay base gives no media server address");
    ui_.Toast(tx("call.net"));
    return;
  }
  Result<GroupCallRef> call = e_.JoinGroupCall(group);
  if (!call) {
    ui_.Toast(errTx(call.error()));
    return;
  }
  groupOpen(group, call->Room, call->Kind);
}

// Points the group state at the new call, then shows the page from a background job.
void Hub::groupOpen(const std::string& group, const std::string& room, const std::string& kind) {
  ui_.StopRing(true, room);
  const int64_t n = newPage(pageKey(group));
  {
    std::lock_guard lock(g_.mu);
    g_.ringG.clear();
    g_.g = group;
    g_.room = room;
    g_.kind = kind;
    // 0 means that this page has had no keys yet, so its first "keys" event asks for no switch
    // delay.
    g_.sendVer = 0;
    g_.evs.Clear();
  }
  // The page is shown after the TURN fetch, so its first state request can already find the
  // credentials. A failed fetch does not stop the page from opening.
  go([this, n](std::stop_token job_stop) {
    if (std::optional<store::TurnCreds> turn = fetchTurn(job_stop)) {
      std::lock_guard lock(g_.mu);
      g_.turn = std::move(*turn);
    }
    showPage(kGroupPagePath, n);
  });
}

// ---- ringing ----

void Hub::GroupDecline() {
  std::string group;
  std::string room;
  {
    std::lock_guard lock(g_.mu);
    // Emptied under the lock, so a second decline finds no group and does not tell the engine
    // again. The ring is stopped in both cases.
    group = std::exchange(g_.ringG, "");
    room = g_.ringR;
  }
  ui_.StopRing(true, room);
  if (group.empty()) return;
  go([this, group](std::stop_token) { e_.GroupDeclined(group); });
}

std::string Hub::RingingGroup() {
  std::lock_guard lock(g_.mu);
  return g_.ringG;
}

void Hub::groupIncoming(const GroupCallEvent& ev) {
  std::optional<GroupView> view = e_.Group(ev.Group);
  if (!view) return;
  std::string name = view->Name;
  std::string from = ev.From;
  // A hidden group rings under a general title and without the caller's name, so the ring does not
  // give it away.
  if (view->Hidden) {
    name = tx("lbl.gcall.audio");
    from.clear();
  }
  // The lock is kept through the UI call, and `groupRingEnds` does the same. Otherwise an "end"
  // could stop the ring between the two steps and the ring would then start with nothing left to
  // stop it.
  std::lock_guard lock(g_.mu);
  g_.ringG = ev.Group;
  g_.ringR = ev.Room;
  ui_.IncomingGroup(name, from, ev.Kind, ev.Room);
}

void Hub::groupRingEnds(const GroupCallEvent& ev) {
  std::lock_guard lock(g_.mu);
  if (g_.ringG.empty() || g_.ringG != ev.Group) return;
  g_.ringG.clear();
  ui_.StopRing(true, g_.ringR);
}

// ---- engine events ----

void Hub::OnGroupCall(const GroupCallEvent& ev) {
  if (ev.Op == "ring") {
    if (!e_.InGroupCall().empty() || InOneToOne()) return;
    bool answered = false;
    {
      std::lock_guard lock(c_.mu);
      // The user's answer to this room came before its ring event. It is used up here, so it
      // answers one ring only.
      if (!c_.answerPending.empty() && c_.answerPending == ev.Room) {
        c_.answerPending.clear();
        answered = true;
      }
    }
    if (answered) {
      ui_.StopRing(true, ev.Room);
      // Called after the lock is released, because `GroupJoin` takes the call mutex itself.
      GroupJoin(ev.Group);
    } else {
      groupIncoming(ev);
    }
  } else if (ev.Op == "end" || ev.Op == "declined") {
    groupRingEnds(ev);
  } else if (ev.Op == "keys") {
    pushKeys();
  } else if (ev.Op == "names") {
    pushNames();
  } else if (ev.Op == "move") {
    const std::string tag = e_.GroupSeatTag();
    std::lock_guard lock(g_.mu);
    if (g_.g.empty() || g_.g != ev.Group) return;
    // Must follow the move, because `pushKeys` drops keys whose room differs from this one.
    g_.room = ev.Room;
    g_.evs.Push({.op = "move", .room = ev.Room, .tag = tag});
  } else if (ev.Op == "joining") {
    ui_.Toast(tx("call.toast.elsewhere"));
  } else if (ev.Op == "elsewhere") {
    groupRingEnds(ev);
    bool ours = false;
    {
      std::lock_guard lock(g_.mu);
      // The room must match as well as the group: news about another room of the same group does
      // not end this call.
      ours = !g_.g.empty() && g_.g == ev.Group && g_.room == ev.Room;
    }
    if (ours) {
      leaveGroup(false);
      ui_.Toast(tx("call.toast.continued"));
    }
  }
}

void Hub::pushKeys() {
  std::optional<GroupKeys> keys = e_.GroupCallKeys();
  if (!keys) return;
  std::lock_guard lock(g_.mu);
  if (g_.room.empty() || keys->Room != g_.room) return;  // the engine's copies wipe themselves
  GroupKeysOut out;
  // The engine's copies move into the page's record: no other copy of a
  // key's bytes is made here.
  out.send = GroupKeyOut{keys->Send.KID, keys->Send.Ver, std::move(keys->Send.Key)};
  out.recv.reserve(keys->Recv.size());
  for (GroupKey& r : keys->Recv) out.recv.push_back(GroupKeyOut{r.KID, r.Ver, std::move(r.Key)});
  // With versions 3, 3, 4 pushed in turn, `switchMs` is 0, 0, 1000: the first push has nothing to
  // switch from, and the second changes nothing.
  out.switchMs = g_.sendVer != 0 && g_.sendVer != out.send.ver ? 1000 : 0;
  g_.sendVer = out.send.ver;
  g_.evs.Push({.op = "keys", .keys = std::move(out)});
}

void Hub::pushNames() {
  std::map<std::string, GroupNameOut> names;
  for (const auto& [kid, n] : e_.GroupCallNames()) {
    names[std::to_string(kid)] = GroupNameOut{n.Name, n.Trust == 1, n.Trust == 2, n.Web};
  }
  std::lock_guard lock(g_.mu);
  g_.evs.Push({.op = "names", .names = std::move(names)});
}

// ---- leaving ----

void Hub::leaveGroup(bool force) {
  // The engine leaves even when no group page is open. `force` only decides whether an "end" is
  // still queued in that case.
  e_.LeaveGroupCall();
  std::string old;
  {
    std::lock_guard lock(g_.mu);
    if (g_.g.empty() && !force) return;
    old = std::exchange(g_.g, "");
    g_.room.clear();
    g_.evs.Clear();  // wipes the keys no page has taken
    // Pushed after the clear, so "end" is the one event left for the page; the other order would
    // delete it.
    g_.evs.Push({.op = "end"});
  }
  // The page number stays current, so the page still reads "end".
  if (!old.empty()) dropPage(pageKey(old));
}

std::map<std::string, std::string> Hub::gcallTexts() const {
  static constexpr std::string_view kKeys[] = {
      "speaker", "camera", "mic",   "end",   "connecting", "alone", "ended", "full",   "videoFull", "yes",    "no",
      "net",     "nomic",  "nocam", "unverified", "changed", "web", "you",   "member", "hold",      "resume", "listen"};
  std::map<std::string, std::string> out;
  for (std::string_view k : kKeys) {
    // The page looks up the short name, so "mic" holds the text of "call.mic". Only "unverified"
    // takes its text from a different key.
    out.emplace(std::string(k), tx(k == "unverified" ? "call.g.unverified" : "call." + std::string(k)));
  }
  return out;
}

// Takes the group mutex itself, so callers must not hold it. With no group open it compares
// against an empty key, not a bare "g:".
bool Hub::staleGroupReq(const Request& req) {
  std::lock_guard lock(g_.mu);
  return staleKey(req, g_.g.empty() ? "" : pageKey(g_.g));
}

}  // namespace zelvo::callhub

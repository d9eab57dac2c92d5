#include "callhub/engine_adapter.h"

namespace zelvo::callhub {

Peer PeerOf(const engine::Contact& c) {
  return Peer{.ID = c.ID, .Name = c.Name, .Trust = c.Trust, .Code = c.Code, .Direct = c.Direct,
              .Web = c.Web, .PQ = c.PQ, .Hidden = c.Hidden};
}

std::optional<Peer> EngineHub::Contact(std::string_view id) {
  auto [c, ok] = e_.Contact(id);
  if (!ok) return std::nullopt;
  return PeerOf(c);
}

GroupCallEvent GroupEventOf(const engine::GroupCallEvent& ev) {
  return GroupCallEvent{.Op = ev.Op, .Group = ev.Group, .Room = ev.Room, .Kind = ev.Kind, .From = ev.From};
}

std::string EngineHub::InGroupCall() {
  auto [group, in] = e_.InGroupCall();
  return in ? group : std::string();
}

RelayConfig EngineHub::BgConfig() {
  auto [base, box, notify] = e_.BgConfig();
  // The hub has no use for the notification key: it goes no further.
  SecureWipe(notify);
  return RelayConfig{std::move(base), std::move(box)};
}

std::optional<GroupView> EngineHub::Group(std::string_view id) {
  auto [g, ok] = e_.Group(id);
  if (!ok) return std::nullopt;
  return GroupView{.Name = g.Name, .Hidden = g.Hidden};
}

std::optional<GroupCallRef> EngineHub::ActiveGroupCall(std::string_view group) {
  auto [call, ok] = e_.ActiveGroupCall(group);
  if (!ok) return std::nullopt;
  return GroupCallRef{call.Room, call.Kind};
}

Result<GroupCallRef> EngineHub::JoinGroupCall(std::string_view group) {
  Result<std::pair<std::string, std::string>> r = e_.JoinGroupCall(group);
  if (!r) return Fail(r.error());
  return GroupCallRef{std::move(r->first), std::move(r->second)};
}

std::optional<GroupKeys> EngineHub::GroupCallKeys() {
  auto [k, ok] = e_.GroupCallKeys();
  if (!ok) return std::nullopt;
  GroupKeys out{.Room = k.Room, .KID = k.KID, .Send = {k.Send.KID, k.Send.Ver, std::move(k.Send.Key)}, .Recv = {}};
  out.Recv.reserve(k.Recv.size());
  for (engine::CallKey& r : k.Recv) out.Recv.push_back({r.KID, r.Ver, std::move(r.Key)});
  return out;
}

std::map<int64_t, GroupName> EngineHub::GroupCallNames() {
  std::map<int64_t, GroupName> out;
  for (const auto& [kid, n] : e_.GroupCallNames()) out[kid] = GroupName{n.Name, n.Trust, n.Web};
  return out;
}

}  // namespace zelvo::callhub

/*
 * Copies the engine's contact view field by field into the hub's `Peer`; a contact the engine does
 * not find becomes nullopt.
 */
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

}  // namespace zelvo::callhub

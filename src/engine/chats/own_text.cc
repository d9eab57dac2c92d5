/*
 * Builds the user's own text first as a body, then as a chat line copied from that body. Both
 * share one ID and time, so a state set by body ID reaches the line.
 */
#include "engine/chats/own_text.h"

#include <string>

namespace zelvo::engine {

core::Body TextBody(UnixMillis now, std::string_view text, int64_t ttl, std::string_view re, bool quiet, bool fwd) {
  core::Body b = core::NewBody("text", now);
  b.Text = std::string(text);
  b.TTL = ttl;
  b.Re = std::string(re);
  b.Q = quiet;
  b.Fwd = fwd;
  return b;
}

core::Msg OwnTextLine(const core::Body& b) {
  core::Msg line;
  line.ID = b.ID;
  line.Mine = true;
  line.At = b.At;
  line.Text = b.Text;
  line.TTL = b.TTL;
  line.State = core::kQueued;
  line.Re = b.Re;
  line.Quiet = b.Q;
  line.Fwd = b.Fwd;
  return line;
}

}  // namespace zelvo::engine

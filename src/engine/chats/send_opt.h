// What the host passes with a message it sends: the options every sender
// takes, and a recording to send.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"

namespace zelvo::engine {

struct SendOpt {
  std::string Re;      // ID of the message answered; empty = none
  bool Quiet = false;  // no notification at the receiver
  bool fwd = false;    // a forward; set by the engine's forwarding only
};

// A recorded voice note or round video as the page made it.
struct MediaIn {
  Bytes Data;        // the recorded file
  std::string Mime;  // "audio/webm", "audio/mp4", "video/webm" or "video/mp4"
  int64_t Dur = 0;   // milliseconds
  Bytes Wave;        // level bars for the player, one byte each
  bool Once = false;  // view-once
};

// A stored recording as MediaData reads it: its bytes when Found, and the
// MIME type of its message (also when the file has not arrived yet).
struct MediaBytes {
  Bytes Data;
  std::string Mime;
  bool Found = false;
};

}  // namespace zelvo::engine

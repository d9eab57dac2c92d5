// The real calls hub (src/callhub) behind the session's CallHub seam. A
// program or devhost sets GuestOptions.hub to CallsHub(...); every engine
// run then gets a hub of its own, reaching the engine through the hub's
// engine adapter and the pages through the run's poster:
//
//   incoming {name, kind, unverified, overGroup}   a call rings
//   gincoming {group, from, kind}                   a group call rings
//   openCall {path, page}                           show the call page
//   stopRing {group}                                the ringing ends
//   toast {msg}                                     a short notice
//
// Stop cancels every waiting long poll at once and answers later requests
// with status 503; signals and ticks after it are dropped. The hub itself
// (its timers, jobs and the media keys it holds) goes when the run lets go
// of it, after every page call of the run has returned.
#pragma once

#include "callhub/hub.h"
#include "webhost/call_hub.h"

namespace zelvo::webhost {

// A hub maker for GuestOptions.hub. `options` gives the time rules and,
// when set, the clock and scheduler the hubs run on (they must outlive
// every session using the maker); a spawner in it is ignored: each hub runs
// its jobs on a spawner of its own, so that dropping the hub waits for them.
HubMaker CallsHub(callhub::HubOptions options = {});

}  // namespace zelvo::webhost

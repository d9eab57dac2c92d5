// The fault switches and inspection over HTTP, for tests that run the
// zelvo-relay program rather than the library. Enabled only with
// --test-control: anyone who reaches the port could otherwise break the
// relay at will. All calls are POST with a JSON body under "/test/":
//
//   /test/fault   {"kind", "path", "box", "times", ...}   sets one switch:
//                 "force" (+ "status", "error", "retry_after", "body"), "delay"
//                 (+ "delay_ms"), "cut", "nobatch", "itemstatus" (+ "status"),
//                 "batchreply" (+ "statuses"), "gone", "alive", "last"
//                 (+ "last"), "truelast", "renumber"; "box" is a mailbox
//                 address (URL-safe base64); "times" defaults to every request
//   /test/clear   {}                  removes every switch
//   /test/count   {"path"}            → {"count"}
//   /test/box     {"box"}             → {"msgs":[{"id","data"}...]}, 404 when none
//   /test/file    {"id"}              → {"size","remaining","downloads"}, 404 when none
#pragma once

#include <httplib.h>

#include "relay/http_api.h"

namespace zelvo::relay {

void InstallTestControl(httplib::Server& server, HttpApi& api, FaultSwitches& faults, Mailboxes& mailboxes,
                        FileStore& files);

}  // namespace zelvo::relay

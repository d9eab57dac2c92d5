// Reading the relay's reply bodies: what a mailbox read, a batch of puts, a
// file upload and a TURN request give back. Every body comes from the
// network and is checked here before the client hands anything on. Pure
// functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/relay_client.h"

namespace zelvo::store {

// {"msgs": [{"id", "data"}...], "last"}: the packets in the server's order,
// each "data" unpadded URL-safe base64; a message whose data does not decode
// is left out, so one bad message does not hold up the others. The JSON
// codec's errors for a body of another form.
Result<GetReply> ReadGetReply(std::string_view body);

// {"res": [status...]} of a batch of `items` puts: per item nothing (200),
// core::ErrBoxGone() (404) or the status's error. err.core.serverCount when
// the count differs from `items`; the JSON codec's errors otherwise.
Result<std::vector<Status>> ReadPutResults(std::string_view body, size_t items);

// {"id"}: the new file's ID, unpadded URL-safe base64 (strict) of exactly
// 16 bytes; any other ID is refused as a bad server reply
// (err.core.serverReply). The JSON codec's errors.
Result<std::string> ReadFileID(std::string_view body);

// The TURN credentials, tidied by TidyTurnCreds (turn_creds.h), whose
// refusal it returns; the JSON codec's errors.
Result<TurnCreds> ReadTurnCreds(std::string_view body);

}  // namespace zelvo::store

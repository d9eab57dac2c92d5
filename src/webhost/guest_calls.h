// The account session as the page bridge's dispatcher: "restore" hands its
// bytes to Guest::Restore; any other call that carries bytes finds them in
// the argument member "jpeg". The replies of the methods that answer bytes
// ("photo", "media", "exportPhoto", "blur", "backup": base64 text or null)
// go back to the page as bytes.
#pragma once

#include <memory>

#include "base/bytes.h"
#include "base/json.h"
#include "pagebridge/dispatcher.h"
#include "webhost/guest.h"

namespace zelvo::webhost {

// The arguments with the member "jpeg" set to `bytes` (a base64 string);
// arguments that are not an object become {"jpeg": ...}.
json::RawJson WithJpeg(const json::RawJson& args, ByteView bytes);

std::shared_ptr<pagebridge::Dispatcher> guestCalls(std::shared_ptr<Guest> guest);

}  // namespace zelvo::webhost

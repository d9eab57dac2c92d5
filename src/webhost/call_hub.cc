/*
 * Hands out a new QuietHub on each call, shared with no other caller.
 */
#include "webhost/call_hub.h"

namespace zelvo::webhost {

std::shared_ptr<CallHub> SilentHub() { return std::make_shared<QuietHub>(); }

}  // namespace zelvo::webhost

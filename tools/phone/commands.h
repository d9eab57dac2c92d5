// The commands of the headless phone, the same in both roles: each fills
// one reply from one command. A command the engine refuses (one a linked
// device may not do, say) answers with the engine's error unchanged.
#pragma once

#include "engine/engine.h"
#include "phone/wire.h"

namespace zelvo::phone {

// Carries out `c` on `e`, writing any event it causes before its reply
// (`link` on scan) to `out`; false once the command was "quit". Runs on the
// command loop's thread only.
bool Do(engine::Engine& e, const Command& c, Reply& r, Out& out);

}  // namespace zelvo::phone

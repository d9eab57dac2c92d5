// The steps of an epoch's exchange, package-internal: what one Send or one
// Recv does to a state that has passed its checks. Each works in place on
// the caller's copy; on error the copy is to be dropped.
#pragma once

#include "core/spqr/state.h"

namespace zelvo::core::spqr {

// The outgoing step by state (State::Send has checked `f`).
Result<SendResult> sendStep(detail::StateFields& f, const RandomSource& random);

// The incoming step for a parsed message (State::Recv has checked `f` and
// parsed `m` at its width).
Result<RecvResult> recvStep(detail::StateFields& f, const Message& m);

}  // namespace zelvo::core::spqr

// Passive mode and the host's checks of the store.
#include <mutex>

#include "core/errors.h"
#include "engine/engine.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {
namespace {

constexpr size_t kProbeBytes = 1'048'576;

}  // namespace

void Engine::SetPassive(bool on) {
  // Setting the mode it already has does nothing, not even a wake-up.
  if (passive_.exchange(on) == on) return;
  {
    std::lock_guard lock(mu_);
    // Only switching on cuts the running poll; pollEnd_ is touched under the lock, which is
    // released before Fetch wakes the loop.
    if (on && recv_->pollEnd_) recv_->pollEnd_->request_stop();
  }
  Fetch();
}

void Engine::Fetch() { wake_.Raise(); }

Status Engine::Broken() {
  if (broken_.load()) return Fail(core::ErrStoreFrozen());
  return {};
}

Status Engine::WriteProbe() { return st_->Probe(kProbeBytes); }

}  // namespace zelvo::engine

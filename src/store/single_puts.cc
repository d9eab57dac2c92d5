/*
 * Remembers per host when its hold on batches ends; an expired entry stays until the next refusal
 * overwrites it.
 */
#include "store/single_puts.h"

namespace zelvo::store {

bool SinglePuts::Batch(std::string_view host) const {
  auto it = until_.find(host);
  return it == until_.end() || clock_.Now() > it->second;
}

void SinglePuts::NoBatch(std::string_view host) {
  until_.insert_or_assign(std::string(host), clock_.Now().Plus(kHoldMillis));
}

}  // namespace zelvo::store

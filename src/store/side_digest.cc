/*
 * Feeds one hasher from the caller's thread or the worker, waiting before a small piece could
 * overtake a large one.
 */
#include "store/side_digest.h"

namespace zelvo::store {

void SideDigest::Update(ByteView piece) {
  if (piece.empty()) return;  // nothing to wait for
  if (piece.size() >= kSideMin) {
    last_ = side_.Post([this, piece] { hasher_.Update(piece); });
    return;
  }
  Wait();
  hasher_.Update(piece);
}

std::array<uint8_t, 32> SideDigest::Finish() {
  Wait();
  return hasher_.Finish();
}

}  // namespace zelvo::store

/*
 * Derives short tags that tie a member's key to a room and a seat, and finds which member a tag
 * belongs to by recomputing it from the claims. Claims without a seat use the first tag form,
 * others the second; the distinct leading labels keep the two hash inputs apart.
 */
#include "core/groups/gcall.h"

#include <algorithm>
#include <array>

#include "base/encoding.h"
#include "base/fatal.h"
#include "core/ids.h"
#include "crypto/hash.h"

namespace zelvo::core {
namespace {

constexpr size_t kTagBytes = 16;
constexpr uint8_t kZero[1] = {0};

std::string tagOf(const std::array<uint8_t, 32>& digest) { return Hex(ByteView(digest.data(), kTagBytes)); }

void checkDH(ByteView dh) {
  if (dh.size() != 32) Fatal("нужен ключ 32 байта");
}

}  // namespace

bool SeatOK(std::string_view seat) {
  return seat.size() == 32 &&
         std::all_of(seat.begin(), seat.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string NewRoom() { return NewID(); }

std::string NewSeat() { return NewID(); }

std::string SeatTag(std::string_view room, ByteView dh) {
  checkDH(dh);
  return tagOf(crypto::Sha256({AsBytes("zelvo-seat-v1"), kZero, AsBytes(room), dh}));
}

std::string SeatTagV2(std::string_view room, ByteView dh, std::string_view seat) {
  checkDH(dh);
  return tagOf(crypto::Sha256({AsBytes("zelvo-seat-v2"), kZero, AsBytes(room), dh, kZero, AsBytes(seat)}));
}

std::string ClaimTag(std::string_view room, ByteView dh, std::string_view seat) {
  return seat.empty() ? SeatTag(room, dh) : SeatTagV2(room, dh, seat);
}

std::string SeatOwner(std::string_view room, std::string_view tag, std::span<const SeatClaim> claims) {
  const SeatClaim* owner = nullptr;
  for (const SeatClaim& c : claims) {
    // The length is tested first because ClaimTag reaches checkDH, which calls Fatal on any other
    // size; a malformed claim is skipped instead.
    if (c.DH.size() != 32 || ClaimTag(room, c.DH, c.Seat) != tag) continue;
    // Repeated matching claims by the same Who do not conflict.
    if (owner && owner->Who != c.Who) return {};  // two members fit: the KID is nobody's
    owner = &c;
  }
  return owner ? owner->Who : std::string();
}

}  // namespace zelvo::core

/*
 * Reads the text of a long invite into an Invite, settling the total length before the first field
 * is cut out, so the unchecked fixed-size reads in take stay inside the buffer.
 */
#include "core/invite.h"

#include "base/encoding.h"
#include "core/errors.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "core/names.h"
#include "core/patterns.h"

namespace zelvo::core {
namespace {

Bytes take(ByteView raw, size_t& at, size_t n) {
  Bytes out(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return out;
}

}  // namespace

Result<Invite> DecodeInvite(std::string_view text) {
  text = TrimSpace(text);
  size_t mark = text.find("ZL2:");
  if (mark == std::string_view::npos) return Fail(ErrBadInvite());
  Result<Bytes> raw = Unbase64Url(text.substr(mark + 4));
  // The last fixed byte is the host length: with 11 there, the raw invite must be exactly 1,409
  // bytes.
  if (!raw || raw->size() < kRawInviteV2 || (*raw)[0] != 2 || raw->size() != kRawInviteV2 + (*raw)[kRawInviteV2 - 1]) {
    return Fail(ErrBadInvite());
  }
  Invite inv;
  size_t at = 1;
  inv.Peer.Sign = take(*raw, at, 32);
  inv.Peer.DH = take(*raw, at, 32);
  inv.OTK = take(*raw, at, 32);
  inv.Pass = take(*raw, at, 16);
  inv.Box = take(*raw, at, 32);
  inv.Notify = take(*raw, at, 32);
  inv.KEM = take(*raw, at, 1184);
  inv.PQHash = take(*raw, at, 32);
  if (!mlkeminc::ParseEncapsulationKey(inv.KEM)) return Fail(ErrBadInvite());
  uint32_t minutes = ReadBigEndian<uint32_t>(ByteView(*raw).subspan(at, 4));
  // Widened to 64 bits first, since a large minute count times 60 would overflow 32 bits.
  inv.Expires = int64_t{minutes} * 60;
  // Passes the four minute bytes at 1393 and the host length at 1397, so the host starts at 1398.
  at += 5;
  inv.Host = AsString(ByteView(*raw).subspan(at));
  if (!HostOK(inv.Host)) return Fail(ErrBadInvite());
  return inv;
}

}  // namespace zelvo::core

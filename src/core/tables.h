// Fixed tables of the protocol package: which body kinds may carry which
// marks, which kinds and sync operations are tied to one kind of session or
// device, and which recording types exist. Pure; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelvo::core {

// Kinds that may carry a reply mark ("re").
bool AnswerKind(std::string_view kind);
// Kinds that may carry the forwarded mark or the quiet flag.
bool ForwardKind(std::string_view kind);
// Kinds that must carry a message reference ("ref"), and the only ones that may.
bool RefKind(std::string_view kind);
// Handshake kinds that only the account-level session carries: refused from
// device sessions, from the own account and on a linked device.
bool SessionOnlyKind(std::string_view kind);
// Kinds that may be sealed to the account's own devices.
bool OwnDeviceKind(std::string_view kind);
// Sync operations that only the primary device accepts.
bool PrimaryAcceptsOnlyOp(std::string_view op);

// The body kind of a recording's MIME type: "voice" for "audio/webm" and
// "audio/mp4", "round" for "video/webm" and "video/mp4", empty for any other
// type (not a recording).
std::string_view MediaKindOf(std::string_view mime);

// The longest recording of a body kind, in milliseconds: 60,000 for a round
// video, 900,000 for any other kind.
int64_t MaxDur(std::string_view kind);

// The longest link code a link QR text may carry, in characters.
inline constexpr size_t kMaxLinkCode = 2017;

// The salt of the post-quantum chain derivations: 32 zero bytes.
inline constexpr std::array<unsigned char, 32> kPQChainSalt{};

}  // namespace zelvo::core

// The link session: once the main device has joined a link code and the new
// device has accepted the join packet, both hold two AES-256-GCM keys (one
// per direction) and two message counters, and exchange a few link messages
// over the link boxes, each sealed into exactly 16,384 bytes:
//
//   new device -> main device:  "offer", then "done" (or "no")
//   main device -> new device:  "wait" (or "no"), then "pack" (or "no")
//
// A session lives for one linking attempt and is used from one task at a
// time; its keys wipe themselves when it is destroyed or wiped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "core/devices/device.h"

namespace zelvo::core {

struct LinkCode;

// The largest account pack a "pack" message may announce: 512 MiB.
inline constexpr int64_t kMaxLinkPack = int64_t{512} << 20;
// Room for a link message's JSON inside its 16,384-byte packet.
inline constexpr size_t kMaxLinkMsgJson = 16'364;

// One link message. Every field but Op is left out of the JSON when empty.
struct LinkMsg {
  std::string Op;             // "offer", "wait", "pack", "done" or "no"
  std::optional<Device> Dev;  // offer: the new device's entry for the list
  Bytes BoxSec;               // offer: the secret of the new device's mailbox
  std::string File;           // pack: the relay file, 16 bytes in unpadded URL-safe base64
  Bytes Key;                  // pack: the pack key, 32 bytes
  Bytes SHA;                  // pack: SHA-256 of the pack as written
  int64_t Size = 0;           // pack: the pack's length, 1 to 512 MiB

  // Whether the message keeps the rules of its Op: an offer carries a well
  // formed device (ID and kind not 0, name already clean) and the secret of
  // that device's mailbox; a pack names a 16-byte file, a 32-byte key and
  // hash and a size in 1..512 MiB; "wait", "done" and "no" carry nothing.
  // Fields an Op does not use must be empty.
  bool valid() const;

  static constexpr auto JsonFields() {
    return std::tuple{json::F("op", &LinkMsg::Op),
                      json::F("dev", &LinkMsg::Dev, json::kOmitEmpty),
                      json::F("boxsec", &LinkMsg::BoxSec, json::kOmitEmpty),
                      json::F("file", &LinkMsg::File, json::kOmitEmpty),
                      json::F("key", &LinkMsg::Key, json::kOmitEmpty),
                      json::F("sha", &LinkMsg::SHA, json::kOmitEmpty),
                      json::F("size", &LinkMsg::Size, json::kOmitEmpty)};
  }
};

// Which side of the linking a session belongs to.
enum class LinkRole {
  kWaiting,  // the new device, which showed the code
  kJoining,  // the main device, which scanned it
};

class LinkSess {
 public:
  LinkSess() = default;

  // Seals a message with the next send counter into 16,384 bytes.
  // err.core.link when the message breaks its rules (or the counter is
  // spent); err.core.tooBig when its JSON exceeds 16,364 bytes. The counter
  // moves only on success.
  Result<Bytes> Seal(const LinkMsg& msg);

  // Opens the next message from the peer. Any failure (length, wrong key or
  // counter, changed bytes, bad length field or JSON, a message breaking its
  // rules) is err.core.link and uses up no counter value.
  Result<LinkMsg> Open(ByteView packet);

  // Zeroes both keys; the session can neither seal nor open afterwards.
  void Wipe();

  uint32_t sent() const { return ns_; }
  uint32_t opened() const { return nr_; }

 private:
  friend std::pair<LinkSess, Secret> newLinkSess(ByteView ephemeral, ByteView kem_ciphertext,
                                                  Secret dh_output, const LinkCode& code,
                                                  Secret kem_secret, LinkRole role);
  Secret send_;
  Secret recv_;
  uint32_t ns_ = 0;
  uint32_t nr_ = 0;
};

// SHA-256 over "zelvo-link-v1", the code's X, SHA-256 of its KEM key, its
// RV, its Exp (4 bytes, big-endian), the joining device's ephemeral X25519
// key and SHA-256 of the KEM ciphertext. The code's host is not part of it.
Bytes linkTranscript(ByteView ephemeral, ByteView kem_ciphertext, const LinkCode& code);

// The session keys and the 32-byte confirmation value, from HKDF-SHA256 of
// the agreement output and the KEM secret, salted with the transcript. The
// two secrets are consumed (wiped). The roles' keys cross: what one side
// seals only the other opens.
std::pair<LinkSess, Secret> newLinkSess(ByteView ephemeral, ByteView kem_ciphertext, Secret dh_output,
                                        const LinkCode& code, Secret kem_secret, LinkRole role);

}  // namespace zelvo::core

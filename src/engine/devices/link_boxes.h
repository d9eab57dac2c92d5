// The relay routines that both sides of device linking share: the
// temporary link mailboxes, putting a packet into one, fetching the new
// device's key from its key box, and the background closing of mailboxes
// (also used by the duress wipe). No engine state: every routine works on
// the relay client and the values it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/account/relay_host.h"
#include "core/link/link_code.h"
#include "engine/wire/outbox_row.h"
#include "store/relay_client.h"

namespace zelvo::engine {

// The retry pauses of a wait in a link mailbox: the first pause after a
// failed read, doubling up to the last. The deadlines themselves are times
// of the engine's clock.
struct LinkPauses {
  std::chrono::milliseconds first;
  std::chrono::milliseconds last;
};

// The relay host that link codes name for the relay at `base`: an "https://"
// base without its prefix and one trailing "/", unless that names a default
// relay host of `hosts`; the empty text (the default relay) otherwise.
std::string hostOf(std::string_view base, const core::RelayHosts& hosts);

// Puts `data` into the mailbox that `secret` opens (at its address); the
// relay's error.
Status putTemp(std::stop_token ctx, const store::Client& cl, ByteView secret, ByteView data);

// One relay mailbox used only while linking. Owned by one task at a time;
// the secret is wiped by close and on destruction.
class TempBox {
 public:
  TempBox(store::Client cl, Secret sec, const Clock& clock, LinkPauses pauses,
          std::chrono::milliseconds close_wait);

  // The next packet, oldest first: from those already read, else from a
  // long poll of the relay (each read acknowledged). The cancelled
  // context's error when `ctx` ends; err.link.gone once the clock reaches
  // `deadline_ms` or the relay says the mailbox is gone; other relay
  // errors are retried after a pause that doubles (LinkPauses), never past
  // the deadline.
  Result<Bytes> next(std::stop_token ctx, int64_t deadline_ms);

  // Closes the mailbox on the relay within the close limit (result
  // ignored) and wipes the secret. Harmless when repeated.
  void close();

 private:
  store::Client cl_;
  Secret sec_;
  int64_t after_ = 0;
  std::deque<Bytes> q_;
  std::chrono::milliseconds pause_{0};
  const Clock& clock_;
  LinkPauses pauses_;
  std::chrono::milliseconds closeWait_;
};

// The main device reads the new device's ML-KEM key from the code's key
// box (never acknowledging it): the first packet that TakeKey accepts fills
// the code. Once the clock reaches `deadline_ms`: err.link.gone when no
// packet came, ErrLinkKey when only packets that did not fit came. The
// context's error when `ctx` ends.
Status fetchLinkKey(std::stop_token ctx, const store::Client& cl, core::LinkCode& code, int64_t deadline_ms,
                    const Clock& clock, LinkPauses pauses);

// Best effort and bounded by one minute (and by `stop`): posts `rows` in
// order, each to its own relay (the one at `base` for an empty or default
// host), then closes every mailbox of `secrets` on the relay at `base` and
// wipes each secret. Nothing at all for an empty base.
void closeBoxes(std::stop_token stop, const std::string& base, const store::RelaySettings& relay,
                const core::RelayHosts& hosts, const std::vector<Outgoing>& rows, std::vector<Secret> secrets);

// Sleeps `d` or until `stop`.
void pauseFor(std::stop_token stop, std::chrono::milliseconds d);

}  // namespace zelvo::engine

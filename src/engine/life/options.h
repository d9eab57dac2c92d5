// The settings an engine is opened with: how it reaches the relay, the
// pace of its loops, and the limits of invites, wipes, backups, device
// links and logouts. Plain values; tests shorten the times.
#pragma once

#include <chrono>

#include "core/account/relay_host.h"
#include "engine/devices/link_boxes.h"
#include "engine/errors.h"
#include "store/backup.h"
#include "store/relay_client.h"

namespace zelvo::engine {

struct EngineOptions {
  // How every relay client of the engine is made (time-outs, trust, test
  // mode for a loopback relay).
  store::RelaySettings relay;
  // The relay host names that count as the account's own relay.
  core::RelayHosts hosts;
  // The ticker's period.
  std::chrono::milliseconds tick{1'000};
  // How long the receive loop waits before it tries again after a poll that
  // failed or a mailbox that could not be opened.
  std::chrono::milliseconds retry{5'000};
  // How long a linked device's own mailbox, or its phone's, may be reported
  // gone before the device counts itself unlinked; also the pace of its
  // reads while the relay keeps saying so of the own one.
  std::chrono::milliseconds box_gone_grace{60'000};
  // How long a passive receive loop waits for Fetch before it polls anyway.
  std::chrono::milliseconds passive_wait{900'000};
  // How long after Run starts device care first runs (when no poll
  // completes first on a linked device), and then how often.
  std::chrono::milliseconds care_first{600'000};
  std::chrono::milliseconds care_every{3'600'000};
  // How often the media loop looks at its queues when nothing wakes it.
  std::chrono::milliseconds media_period{2'000};
  // The deadline of each group of relay calls of an invite: publishing,
  // fetching, closing.
  std::chrono::milliseconds invite_wait{20'000};
  // The bound on the relay work of a wipe under duress: the notice to the
  // main device and every mailbox closing, together.
  std::chrono::milliseconds duress_wait{60'000};
  // The Argon2id cost of the backups this engine writes (a restore reads
  // the cost from the file's header).
  store::BackupCost backup_cost = DefaultBackupCost();
  // Device linking: the retry pauses of a wait in a link mailbox (doubling
  // from the first to the last) and of the key fetch, and the limit of
  // each goodbye put and mailbox close. The link's deadlines are times of
  // the engine's clock.
  LinkPauses link_pause{std::chrono::milliseconds(1'000), std::chrono::milliseconds(60'000)};
  LinkPauses key_pause{std::chrono::milliseconds(250), std::chrono::milliseconds(4'000)};
  std::chrono::milliseconds link_close{10'000};
  // The bound on each network step of logging out a linked device: the
  // check before it, and the farewell with the mailbox closing.
  std::chrono::milliseconds logout_wait{10'000};
};

}  // namespace zelvo::engine

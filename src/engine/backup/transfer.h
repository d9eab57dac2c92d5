// Moving the account whole to a new device on the same local network. The
// old (main) device offers a transfer code and listens; the new device
// dials an address of the code; both run the transfer channel's handshake
// and show its six-digit check code; the old device's user confirms; the
// old device streams a snapshot of its whole store, the new device stages
// it on an empty disk, and three control messages (go, done, bye) close
// the move. The channel itself lives in store/transfer.h.
//
// Every time limit is a setting, so that tests shorten them; the address
// filter and the dialler are settings too, so that tests never dial the
// private addresses a code carries.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "engine/backup/transfer_net.h"
#include "store/byte_stream.h"
#include "store/disk.h"
#include "store/transfer.h"
#include "store/transfer_code.h"
#include "store/vault.h"

namespace zelvo::engine {

struct TransferSettings {
  std::chrono::milliseconds offer{600'000};      // the listener's life, from the start of accepting
  std::chrono::milliseconds handshake{30'000};   // each connection's handshake
  std::chrono::milliseconds confirm{300'000};    // the old device's user decides
  std::chrono::milliseconds idle{120'000};       // silence allowed while data flows
  std::chrono::milliseconds go_wait{420'000};    // the new device waits for the go message
  std::chrono::milliseconds join_idle{120'000};  // silence allowed in the new device's handshake
  std::chrono::milliseconds connect{5'000};      // per address of the code
  size_t max_handshakes = 32;
  size_t per_address = 4;
  // Where the old device listens: all IPv4 interfaces.
  std::string listen = "0.0.0.0";
  // The addresses a code may carry, of the host's interface addresses.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> filter = store::LanAddrs;
  // How the new device reaches an address of the code.
  std::function<Result<Fd>(const std::string& addr, uint16_t port, std::chrono::milliseconds limit,
                           std::stop_token stop)>
      dial = DialTcp;
};

// The accepted connection and its channel.
struct TransferWon {
  std::unique_ptr<DConn> d;
  std::optional<store::TransferConn> t;
};

// An offer of the old device: its code and listener. The listener closes
// and the secret is wiped by Close, by SendTransfer's end, or with the
// offer.
class TransferOffer {
 public:
  ~TransferOffer() { Close(); }
  TransferOffer(const TransferOffer&) = delete;
  TransferOffer& operator=(const TransferOffer&) = delete;

  // The code text ("ZLT2:..."), shown as text and as a QR code.
  const std::string& Code() const { return code_; }
  const TransferSettings& Settings() const { return set_; }
  uint16_t Port() const { return port_; }
  void Close();

  // Accepts connections until one handshake succeeds (it wins), the offer
  // time passes or `stop` is requested; then the listener is closed.
  // Connections beyond max_handshakes, or per_address from one address,
  // are closed at once; each handshake has its own time limit; a later
  // winner is closed. err.core.transfer without a winner.
  Result<TransferWon> accept(std::stop_token stop);

 private:
  friend Result<std::unique_ptr<TransferOffer>> OfferTransfer(const std::vector<std::string>& addrs,
                                                              TransferSettings settings);
  TransferOffer() = default;
  void closeListener();

  std::string code_;
  uint16_t port_ = 0;
  Fd ln_;
  Fd wake_;  // an event descriptor: readable once the listener must stop
  Secret secret_;
  TransferSettings set_;
};

// Filters the host's interface addresses (err.xfer.noLan when none is
// left), listens and draws the secret.
Result<std::unique_ptr<TransferOffer>> OfferTransfer(const std::vector<std::string>& addrs,
                                                     TransferSettings settings = {});

// The old device's confirmation: shows `code` through `ask` (on a task of
// its own, cancelled after settings.confirm) while a watcher reads the
// connection. Data or a close from the peer meanwhile: err.core.transfer;
// a "no" or the time passing: err.xfer.notConfirmed; `stop`: cancelled.
using AskFn = std::function<bool(std::stop_token, const std::string& code)>;
Status askCode(std::stop_token stop, DConn& d, const std::string& code, const AskFn& ask,
               const TransferSettings& settings);

// The new device's side: dials the code's addresses in order, joins,
// shows the check code (`shown` may be empty), waits for the go message,
// stages the snapshot on the empty `disk` (StageSnapshot), calls `ready`
// (its error removes the staged records), sends done and waits for bye.
// Errors: err.core.transferOld, err.core.transferCode, err.xfer.noReach,
// err.core.transfer, err.xfer.notConfirmed, err.restore.busy,
// err.xfer.noBye, `ready`'s error, cancelled where `stop` is consulted.
Status ReceiveTransfer(std::stop_token stop, std::string_view text, const std::function<void(const std::string&)>& shown,
                       std::shared_ptr<store::Disk> disk, store::Vault& vault, const std::function<Status()>& ready,
                       const std::function<void(int64_t)>& progress, const TransferSettings& settings = {});

// Stages a snapshot record file on the empty `disk` as a store under
// `vault`, and proves that an engine opens on it. The disk's listing error;
// err.restore.busy for a disk that lists a record (left as it was);
// err.core.transfer for a damaged stream or file, no account or a store
// that does not open; the store's write errors. After any error but the
// first two the disk lists no record.
Status StageSnapshot(store::ByteSource& r, std::shared_ptr<store::Disk> disk, store::Vault& vault);

}  // namespace zelvo::engine

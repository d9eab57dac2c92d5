// Fan-out: choosing a body's target devices, sealing it once per device and
// queueing one outbox row per envelope, the account written first.
#include <mutex>

#include "core/devices/devroute.h"
#include "core/devices/sealto.h"
#include "core/errors.h"
#include "core/ids.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/wire/fanout.h"
#include "engine/wire/receiver.h"
#include "i18n/err.h"

namespace zelvo::engine {

Result<std::vector<core::DevID>> Fanout::targets(const core::Contact& c, const core::Body& b) const {
  // These kinds go to device 0 alone, the contact's main device, and only this account's main
  // device may send them.
  if (RatchetKind(b.T) || IntroKind(b.T)) {
    if (!e_.acc_.Primary()) return Fail(core::ErrNotPrimary());
    return std::vector<core::DevID>{core::DevID{}};
  }
  std::vector<core::DevID> devs = core::Targets(e_.acc_, c);
  if (devs.empty()) return Fail(ErrFanoutPhoneOnly());
  return devs;
}

// Lets a caller ask beforehand whether targets() would find a device. The main device and groups
// pass without a look at the list.
Status Fanout::writable(const core::Contact& c) const {
  if (e_.acc_.Primary() || c.Group || !core::Targets(e_.acc_, c).empty()) return {};
  return Fail(ErrFanoutPhoneOnly());
}

// One device failing does not stop the others: the first error is returned only when no row at all
// was made. An empty `devs` gives an empty list and no error.
Result<std::vector<Outgoing>> Fanout::sealFor(core::Contact& c, const std::vector<core::DevID>& devs,
                                              std::string_view chat, std::string_view msg, const core::Body& b,
                                              int64_t until) {
  std::vector<Outgoing> rows;
  std::optional<Error> first;
  // Compared by address, so `c` must be the account's own contact object itself; a copy would
  // count as an ordinary contact.
  const bool own = e_.acc_.Own && e_.acc_.Own.get() == &c;
  for (core::DevID dev : devs) {
    std::optional<core::RouteTo> route = core::Route(c, dev);
    // The route is looked up before sealing, so a device without one does not move its session on
    // for an envelope that could not be posted.
    if (!route) {
      if (!first) first = core::ErrNoDevice();
      continue;
    }
    Result<Bytes> env = core::SealTo(e_.acc_, c, dev, e_.clock_.Now(), b);
    if (!env) {
      if (!first) first = env.error();
      continue;
    }
    Outgoing row;
    row.ID = core::NewID();
    row.Host = c.Host;
    row.Box = std::move(route->box);
    row.Env = std::move(*env);
    row.Contact = own ? std::string(kOwnContact) : c.ID;
    row.Chat = std::string(chat);
    row.Msg = std::string(msg);
    row.At = e_.nowMs();
    row.Until = until;
    row.Hold = c.Pending();
    row.Dev = dev;
    if (own && dev.v == 0) e_.s_.ToPhone = row.At;
    rows.push_back(std::move(row));
  }
  if (rows.empty() && first) return Fail(*first);
  return rows;
}

Status Fanout::saveOutbox() {
  // A failed write leaves outLag_ as it was.
  Status s = e_.rec_.writeOutbox(out_);
  if (s) outLag_ = false;
  return s;
}

// While a batch runs, the rows only join its marks and are written when the envelope ends;
// `changed` plays no part then.
Status Fanout::queueOut(std::vector<Outgoing> rows, const core::Contact* changed) {
  if (e_.recv_->rq_) {
    for (Outgoing& r : rows) e_.recv_->rq_->rows.push_back(std::move(r));
    return {};
  }
  // The account holds the advanced sessions and must be stored before its rows can go out. When
  // this write fails the rows are dropped, not queued.
  if (Status s = changed ? e_.rec_.writeAccAfter(*changed) : e_.rec_.writeAcc(); !s) return s;
  for (Outgoing& r : rows) out_.push_back(std::move(r));
  Status saved = saveOutbox();
  // Raised even when the outbox write failed, since the rows are already in out_. An error from
  // here therefore does not mean that nothing was queued.
  e_.kick_.Raise();
  return saved;
}

Status Fanout::enqueueTo(core::Contact& c, std::string_view chat, std::string_view msg, const core::Body& b,
                         int64_t until) {
  Result<std::vector<core::DevID>> devs = targets(c, b);
  if (!devs) return Fail(devs.error());
  return sealAndQueue(c, *devs, chat, msg, b, until);
}

Status Fanout::enqueue(core::Contact& c, const core::Body& b, int64_t until) { return enqueueTo(c, "", "", b, until); }

// The last argument hands `c` to queueOut as the changed contact, which picks writeAccAfter over
// the plain account write.
Status Fanout::enqueueSent(core::Contact& c, std::string_view msg, const core::Body& b) {
  Result<std::vector<core::DevID>> devs = targets(c, b);
  if (!devs) return Fail(devs.error());
  return sealAndQueue(c, *devs, "", msg, b, 0, true);
}

Status Fanout::enqueueDev(core::Contact& c, core::DevID dev, int64_t until, const core::Body& b) {
  Result<std::vector<core::DevID>> devs = targets(c, b);
  if (!devs) return Fail(devs.error());
  // The device must be one targets() allows for this body; for a ratchet or intro kind that is
  // device 0 alone.
  if (std::find(devs->begin(), devs->end(), dev) == devs->end()) return Fail(core::ErrNoDevice());
  return sealAndQueue(c, {dev}, "", "", b, until);
}

// An account without other devices is no error: nothing is sealed and the call succeeds.
Status Fanout::toOwnUntil(int64_t until, const core::Body& b) {
  if (!e_.acc_.Own) return {};
  std::vector<core::DevID> devs = core::Targets(e_.acc_, *e_.acc_.Own);
  if (devs.empty()) return {};
  return sealAndQueue(*e_.acc_.Own, devs, "", "", b, until);
}

Status Fanout::sealAndQueue(core::Contact& c, const std::vector<core::DevID>& devs, std::string_view chat,
                            std::string_view msg, const core::Body& b, int64_t until, bool only_c) {
  // An error here means that no row was made and is passed on as it is; only a failure after
  // sealing is wrapped in ErrSendAfterSeal.
  Result<std::vector<Outgoing>> rows = sealFor(c, devs, chat, msg, b, until);
  if (!rows) return Fail(rows.error());
  // The sessions have moved on: the caller must not seal the body again as
  // if nothing had happened.
  if (Status s = queueOut(std::move(*rows), only_c ? &c : nullptr); !s) {
    return Fail(i18n::WithCause(ErrSendAfterSeal(), s.error()));
  }
  return {};
}

// Counts the batch's rows too, so comparing the count before and after an enqueue shows whether
// rows stayed queued although it returned an error.
size_t Fanout::queuedRows() const { return out_.size() + (e_.recv_->rq_ ? e_.recv_->rq_->rows.size() : 0); }

}  // namespace zelvo::engine

// Fan-out: choosing a body's target devices, sealing it once per device and
// queueing one outbox row per envelope, the account written first.
#include <mutex>

#include "core/devices/devroute.h"
#include "core/devices/sealto.h"
#include "core/errors.h"
#include "core/ids.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

// The contact ID of the rows for the account's own other devices.
constexpr char kOwnContact[] = "own";

}  // namespace

Result<std::shared_ptr<core::Contact>> Engine::contact(std::string_view id) const {
  if (auto c = acc_.ContactByID(id)) return c;
  return Fail(i18n::E("err.contact.none"));
}

Result<std::vector<core::DevID>> Engine::targets(const core::Contact& c, const core::Body& b) const {
  if (RatchetKind(b.T) || IntroKind(b.T)) {
    if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
    return std::vector<core::DevID>{core::DevID{}};
  }
  std::vector<core::DevID> devs = core::Targets(acc_, c);
  if (devs.empty()) return Fail(ErrFanoutPhoneOnly());
  return devs;
}

Status Engine::writable(const core::Contact& c) const {
  if (acc_.Primary() || c.Group || !core::Targets(acc_, c).empty()) return {};
  return Fail(ErrFanoutPhoneOnly());
}

Result<std::vector<Outgoing>> Engine::sealFor(core::Contact& c, const std::vector<core::DevID>& devs,
                                              std::string_view chat, std::string_view msg, const core::Body& b,
                                              int64_t until) {
  std::vector<Outgoing> rows;
  std::optional<Error> first;
  const bool own = acc_.Own && acc_.Own.get() == &c;
  for (core::DevID dev : devs) {
    std::optional<core::RouteTo> route = core::Route(c, dev);
    if (!route) {
      if (!first) first = core::ErrNoDevice();
      continue;
    }
    Result<Bytes> env = core::SealTo(acc_, c, dev, clock_.Now(), b);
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
    row.At = nowMs();
    row.Until = until;
    row.Hold = c.Pending();
    row.Dev = dev;
    if (own && dev.v == 0) s_.ToPhone = row.At;
    rows.push_back(std::move(row));
  }
  if (rows.empty() && first) return Fail(*first);
  return rows;
}

Status Engine::saveOutbox() {
  Status s = st_->Put("outbox", out_);
  if (s) outLag_ = false;
  return s;
}

Status Engine::queueOut(std::vector<Outgoing> rows) {
  if (rq_) {
    for (Outgoing& r : rows) rq_->rows.push_back(std::move(r));
    return {};
  }
  if (Status s = writeAcc(); !s) return s;
  for (Outgoing& r : rows) out_.push_back(std::move(r));
  Status saved = saveOutbox();
  Kick();
  return saved;
}

Status Engine::enqueueTo(core::Contact& c, std::string_view chat, std::string_view msg, const core::Body& b,
                         int64_t until) {
  Result<std::vector<core::DevID>> devs = targets(c, b);
  if (!devs) return Fail(devs.error());
  return sealAndQueue(c, *devs, chat, msg, b, until);
}

Status Engine::enqueue(core::Contact& c, const core::Body& b, int64_t until) { return enqueueTo(c, "", "", b, until); }

Status Engine::enqueueDev(core::Contact& c, core::DevID dev, int64_t until, const core::Body& b) {
  Result<std::vector<core::DevID>> devs = targets(c, b);
  if (!devs) return Fail(devs.error());
  if (std::find(devs->begin(), devs->end(), dev) == devs->end()) return Fail(core::ErrNoDevice());
  return sealAndQueue(c, {dev}, "", "", b, until);
}

Status Engine::toOwnUntil(int64_t until, const core::Body& b) {
  if (!acc_.Own) return {};
  std::vector<core::DevID> devs = core::Targets(acc_, *acc_.Own);
  if (devs.empty()) return {};
  return sealAndQueue(*acc_.Own, devs, "", "", b, until);
}

Status Engine::sealAndQueue(core::Contact& c, const std::vector<core::DevID>& devs, std::string_view chat,
                            std::string_view msg, const core::Body& b, int64_t until) {
  Result<std::vector<Outgoing>> rows = sealFor(c, devs, chat, msg, b, until);
  if (!rows) return Fail(rows.error());
  // The sessions have moved on: the caller must not seal the body again as
  // if nothing had happened.
  if (Status s = queueOut(std::move(*rows)); !s) return Fail(i18n::WithCause(ErrSendAfterSeal(), s.error()));
  return {};
}

}  // namespace zelvo::engine

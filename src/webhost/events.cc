// The engine's callbacks of one run turned into page events, the group-call
// pump, and what the session does when the device is unlinked.
#include "engine/devices/devices.h"
#include "webhost/guest_state.h"

namespace zelvo::webhost {

Result<json::RawJson> wipe(Guest::State& g);

namespace {

std::string obj(std::string_view key, std::string_view value) {
  json::Writer w;
  w.BeginObject();
  w.Key(key);
  w.String(value);
  w.EndObject();
  return w.Take();
}

void pumpGroupCalls(Running& r, const Poster& post, std::stop_token stop) {
  for (;;) {
    engine::GroupCallEvent ev;
    {
      std::unique_lock lock(r.qm);
      // The end of the run drops what is still queued.
      if (!r.qcv.wait(lock, stop, [&] { return !r.queue.empty(); }) || stop.stop_requested()) return;
      ev = std::move(r.queue.front());
      r.queue.pop_front();
    }
    r.qcv.notify_all();
    r.h->OnGroupCall(ev);
    post("change", json::RawJson{obj("cid", "g" + ev.Group)});
    post("change", json::RawJson{obj("cid", "")});
  }
}

}  // namespace

// The phone's own word (its unlink message or a signed device list without
// this device) erases the account. The relay's word alone (a mailbox gone)
// is only told to the page, which offers to link again or to erase by hand:
// a relay must not be able to make the desktop erase itself.
void unlinkedCheck(Guest::State& g, Running& r, uint64_t run_gen, const Poster& post) {
  const engine::UnlinkCause why = r.e->UnlinkedBy();
  if (why == engine::UnlinkCause::kPhone || r.e->Unlinked()) {
    if (r.wipeStarted.exchange(true)) return;
    post("unlinked", json::RawJson{"{}"});
    g.tasks.Run([&g, run_gen](std::stop_token) {
      if (g.gen.load() == run_gen) (void)wipe(g);
    });
    return;
  }
  if (why == engine::UnlinkCause::kBoxGone && !r.relaySaid.exchange(true)) {
    post("unlinked", json::RawJson{R"({"relay":true})"});
  }
}

// The mailbox answers again: the page goes back to the account, and the
// running account may no longer be linked over.
void boxBack(Running& r, const Poster& post) {
  if (r.relaySaid.exchange(false)) post("boxBack", json::RawJson{"{}"});
}

void installEvents(Guest::State& g, Running& r, const Poster& post) {
  engine::Engine& e = *r.e;
  Running* rp = &r;
  const uint64_t run_gen = g.gen.load();
  e.OnChange = [post](const std::string& chat) { post("change", json::RawJson{obj("cid", chat)}); };
  e.OnContact = [post](const engine::Contact& c, bool is_new) {
    json::Writer w;
    w.BeginObject();
    w.Key("id");
    w.String(c.ID);
    w.Key("isNew");
    w.Bool(is_new);
    w.EndObject();
    post("contact", json::RawJson{w.Take()});
  };
  e.OnContactRequest = [post](const engine::ContactRequest&) { post("request", json::RawJson{"{}"}); };
  e.OnNotify = [post](const engine::Notice& n) { post("notify", json::RawJson{json::Encode(n)}); };
  e.OnBroken = [post](const Error&) { post("broken", json::RawJson{"{}"}); };
  e.OnUnlinked = [&g, rp, run_gen, post] { unlinkedCheck(g, *rp, run_gen, post); };
  e.OnBoxBack = [rp, post] { boxBack(*rp, post); };
  e.OnCall = [rp](const engine::Contact& c, const core::CallSig& sig) { rp->h->OnCallSig(c, sig); };
  std::stop_token stop = r.stop.get_token();
  e.OnGroupCall = [rp, stop](const engine::GroupCallEvent& ev) {
    std::unique_lock lock(rp->qm);
    // Room that opens as the run ends does not take the event: it is dropped.
    if (!rp->qcv.wait(lock, stop, [&] { return rp->queue.size() < kGroupQueue; }) || stop.stop_requested()) {
      return;
    }
    rp->queue.push_back(ev);
    rp->qcv.notify_all();
  };
  r.pump = std::jthread([rp, post, stop] { pumpGroupCalls(*rp, post, stop); });
}

}  // namespace zelvo::webhost

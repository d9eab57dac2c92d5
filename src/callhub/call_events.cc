#include "callhub/call_events.h"

namespace zelvo::callhub {

void CallEvents::Push(CallEv ev) {
  ev.seq = ++seq_;
  list_.push_back(std::move(ev));
  wake_.Wake();
}

std::vector<CallEv> CallEvents::TakeAfter(int64_t after) {
  std::vector<CallEv> out;
  for (CallEv& ev : list_) {
    if (ev.seq <= after) continue;
    CallEv copy{ev.seq, ev.op, ev.sdp, ev.reason, std::nullopt, ev.id, ev.name};
    // Handing the same keys twice would let the page's frame counter start
    // over under one key, so they go with this copy and no other.
    copy.keys = std::exchange(ev.keys, std::nullopt);
    out.push_back(std::move(copy));
  }
  return out;
}

void CallEvents::WipeKeys() {
  for (CallEv& ev : list_) ev.keys.reset();
}

const CallEv* CallEvents::LastEnd() const {
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    if (it->op == "hangup" || it->op == "reject" || it->op == "busy") return &*it;
  }
  return nullptr;
}

}  // namespace zelvo::callhub

namespace zelvo::json {

namespace {
void writeKey(Writer& w, std::string_view name, const Secret& key) {
  w.Key(name);
  w.BeginArray();
  for (size_t i = 0; i < key.size(); ++i) w.Int(key.data()[i]);
  w.EndArray();
}
}  // namespace

void Codec<callhub::KeysOut>::Write(Writer& w, const callhub::KeysOut& k, unsigned) {
  w.BeginObject();
  writeKey(w, "send", k.send);
  writeKey(w, "recv", k.recv);
  w.Key("kid");
  w.Int(k.kid);
  w.EndObject();
}

}  // namespace zelvo::json

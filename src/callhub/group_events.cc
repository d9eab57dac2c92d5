/*
 * Keeps the group page's events in order and writes their keys as JSON. A push numbers an event
 * and wakes the polls, which then take what lies above their last number. Keys leave the list with
 * the first take.
 */
#include "callhub/group_events.h"

namespace zelvo::callhub {

void GroupEvents::Push(GroupEv ev) {
  // The first event gets 1, so a poll that starts from 0 receives everything listed.
  ev.seq = ++seq_;
  list_.push_back(std::move(ev));
  wake_.Wake();
}

void GroupEvents::Clear() {
  WipeKeys();
  list_.clear();
}

std::vector<GroupEv> GroupEvents::Take(int64_t after) {
  std::vector<GroupEv> out;
  for (GroupEv& ev : list_) {
    if (ev.seq <= after) continue;
    // Built field by field with the keys left out, so no key is copied before the check below.
    GroupEv copy{ev.seq, ev.op, ev.room, ev.tag, std::nullopt, ev.names};
    if (ev.keys) {
      // Handed out once: a page that got the keys again would restart its
      // frame counter under the same key.
      copy.keys = ev.keys->Copy();
      ev.keys.reset();  // the buffers wipe themselves
    }
    out.push_back(std::move(copy));
  }
  return out;
}

void GroupEvents::WipeKeys() {
  // The events stay listed and keep their numbers; only their keys go.
  for (GroupEv& ev : list_) ev.keys.reset();
}

}  // namespace zelvo::callhub

namespace zelvo::json {

void Codec<callhub::GroupKeyOut>::Write(Writer& w, const callhub::GroupKeyOut& k, unsigned) {
  w.BeginObject();
  w.Key("kid");
  w.Int(k.kid);
  w.Key("ver");
  w.Int(k.ver);
  w.Key("key");
  w.BeginArray();
  for (size_t i = 0; i < k.key.size(); ++i) w.Int(k.key.data()[i]);
  w.EndArray();
  w.EndObject();
}

void Codec<callhub::GroupKeysOut>::Write(Writer& w, const callhub::GroupKeysOut& k, unsigned f) {
  w.BeginObject();
  w.Key("send");
  Codec<callhub::GroupKeyOut>::Write(w, k.send, f);
  w.Key("recv");
  if (k.recv.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const callhub::GroupKeyOut& r : k.recv) Codec<callhub::GroupKeyOut>::Write(w, r, f);
    w.EndArray();
  }
  w.Key("switchMs");
  w.Int(k.switchMs);
  w.EndObject();
}

}  // namespace zelvo::json

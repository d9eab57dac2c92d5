// A hub world with one group ("g1", "Friends") the engine side knows, and
// helpers to open its page and read its events.
#pragma once

#include "i18n/render.h"
#include "hub_world.h"
#include "page_records.h"

namespace zelvo::callhub::testing {

class GroupWorld : public HubWorld {
 protected:
  GroupWorld() {
    engine_.groups["g1"] = GroupView{.Name = "Friends"};
    engine_.groups["g2"] = GroupView{.Name = "Family"};
    engine_.turn = store::TurnCreds{};
    engine_.turn->URLs = {"turn:127.0.0.1:3478", "stun:x", "https://evil"};
    engine_.turn->Username = "1700000000:u";
    engine_.turn->Credential = "cred";
    engine_.turn->TTL = 999'999;
  }
  std::string Tx(const std::string& key) { return i18n::Render("en", i18n::T(key)); }
  // Starts a call in g1 and opens its page.
  void OpenGroup(const std::string& group = "g1") {
    hub_->GroupStart(group, "video");
    jobs_.RunAll();
    page_ = OpenedPage(ui_.Take());
    engine_.TakeGroupCalls();
  }
  std::string GP() const { return "p=" + std::to_string(page_); }
  GEventsIn Events(int64_t after, const std::string& p) {
    return Read<GEventsIn>(Get("/api/gcall/events?after=" + std::to_string(after) + "&" + p).body);
  }
  GEventsIn Events(int64_t after = 0) { return Events(after, GP()); }
  // The engine's keys: send key version `ver` under KID 1, and one receive
  // key per peer KID.
  void SetKeys(int64_t ver, std::vector<int64_t> peers, const std::string& room = "room-1") {
    GroupKeys k{.Room = room, .KID = 1, .Send = {1, ver, Secret(Bytes(32, static_cast<uint8_t>(ver)))}, .Recv = {}};
    for (int64_t p : peers) k.Recv.push_back({p, 1, Secret(Bytes(32, static_cast<uint8_t>(0x40 + p)))});
    engine_.keys = std::move(k);
  }
  void Event(const std::string& op, const std::string& group = "g1", const std::string& room = "room-1",
             const std::string& from = "") {
    hub_->OnGroupCall(GroupCallEvent{.Op = op, .Group = group, .Room = room, .Kind = "video", .From = from});
    jobs_.RunAll();
  }
};

}  // namespace zelvo::callhub::testing

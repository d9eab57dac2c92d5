// The calls hub's HubEngine over the real messaging engine: the one place
// where the hub meets the engine's own headers. The host makes one per
// engine run, hands it to the hub and installs the hub as the engine's call
// callback:
//
//   engine.OnCall = [&hub](const engine::Contact& c, const core::CallSig& s) {
//     hub.OnCallSig(callhub::PeerOf(c), s);
//   };
#pragma once

#include "callhub/hub_engine.h"
#include "engine/engine.h"

namespace zelvo::callhub {

// The hub's copy of the engine's contact view.
Peer PeerOf(const engine::Contact& c);

class EngineHub final : public HubEngine {
 public:
  // `e` must outlive this adapter.
  explicit EngineHub(engine::Engine& e) : e_(e) {}

  std::optional<Peer> Contact(std::string_view id) override;
  int64_t CallDevices(std::string_view contact) override { return e_.CallDevices(contact); }
  bool ChatHidden(std::string_view contact) override { return e_.ChatHidden(contact); }
  bool Linked() override { return e_.Linked(); }
  bool InGroupCall() override { return e_.InGroupCall().second; }
  bool ForceRelay() override { return e_.ForceRelay(); }
  Status SendCall(std::string_view contact, const core::CallSig& sig) override { return e_.SendCall(contact, sig); }
  Status SendCallTo(std::string_view contact, core::DevID dev, const core::CallSig& sig) override {
    return e_.SendCallTo(contact, dev, sig);
  }
  void CallEndedAt(std::string_view contact, std::string_view call_id, int64_t start_ms,
                   core::CallNote note) override {
    e_.CallEndedAt(contact, call_id, start_ms, std::move(note));
  }
  void CallAnswered(std::string_view contact, std::string_view call_id, std::string_view kind) override {
    e_.CallAnswered(contact, call_id, kind);
  }
  Result<store::TurnCreds> Turn(std::stop_token stop) override { return e_.Turn(stop); }

 private:
  engine::Engine& e_;
};

}  // namespace zelvo::callhub

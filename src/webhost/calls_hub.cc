/*
 * Connects a session to the callhub engine: requests and call methods go in through RealHub, and
 * page events come out through PageUI and the session's poster. CallsHub returns the maker that
 * builds a RealHub for an engine. RealHub forwards nearly everything unchanged and adds the stop:
 * once Stop has run, new calls are ignored and new requests refused, while requests under way are
 * told to end.
 */
#include "webhost/calls_hub.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/log.h"
#include "callhub/engine_adapter.h"
#include "webhost/guest.h"

namespace zelvo::webhost {
namespace {

using json::RawJson;

// The page events' data.
struct IncomingEv {
  // PageUI fills these records by position, so the member order counts: swapping name and kind, or
  // the two flags, would still compile and send wrong data.
  std::string name, kind;
  bool unverified = false, overGroup = false;
  static constexpr auto JsonFields() {
    // The quoted names are what the pages receive in the event, so a member can be renamed here
    // freely but its quoted name cannot.
    return std::tuple{json::F("name", &IncomingEv::name), json::F("kind", &IncomingEv::kind),
                      json::F("unverified", &IncomingEv::unverified), json::F("overGroup", &IncomingEv::overGroup)};
  }
};
struct GroupIncomingEv {
  // Three strings filled by position: group name, caller, kind.
  std::string group, from, kind;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("group", &GroupIncomingEv::group), json::F("from", &GroupIncomingEv::from),
                      json::F("kind", &GroupIncomingEv::kind)};
  }
};
struct OpenCallEv {
  std::string path;
  int64_t page = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("path", &OpenCallEv::path), json::F("page", &OpenCallEv::page)};
  }
};
struct StopRingEv {
  bool group = false;
  static constexpr auto JsonFields() { return std::tuple{json::F("group", &StopRingEv::group)}; }
};
struct ToastEv {
  std::string msg;
  static constexpr auto JsonFields() { return std::tuple{json::F("msg", &ToastEv::msg)}; }
};

// The hub's UI: every call posts its page event through the run's poster
// and returns; the call ID and the group room stay inside.
class PageUI final : public callhub::UI {
 public:
  explicit PageUI(Poster post) : post_(std::move(post)) {}

  void Incoming(const std::string&, const std::string& name, const std::string& kind, bool unverified,
                bool over_group) override {
    post("incoming", IncomingEv{name, kind, unverified, over_group});
  }
  void IncomingGroup(const std::string& name, const std::string& from, const std::string& kind,
                     const std::string&) override {
    post("gincoming", GroupIncomingEv{name, from, kind});
  }
  // The hub's log texts are dropped; no page event carries them.
  void Log(const std::string&) override {}
  void OpenPage(const std::string& path, int64_t page) override { post("openCall", OpenCallEv{path, page}); }
  void StopRing(bool group, const std::string&) override { post("stopRing", StopRingEv{group}); }
  void Toast(const std::string& text) override { post("toast", ToastEv{text}); }

 private:
  template <typename T>
  void post(std::string_view event, const T& data) {
    // Without a poster the event is dropped silently. The data is encoded before the poster is
    // called, so nothing in it refers to the caller's strings.
    if (post_) post_(event, RawJson{json::Encode(data)});
  }
  Poster post_;
};

class RealHub final : public CallHub {
 public:
  // Takes the host apart: the poster goes to the UI, the language and theme functions to the hub.
  // The adapter and the UI have to exist before the hub is made from them in the body.
  RealHub(engine::Engine& e, HubHost host, callhub::HubOptions options)
      : adapter_(e), ui_(std::move(host.post)) {
    // Works on this hub's own copy: a spawner set by the caller is dropped here, and the caller's
    // options stay as they were.
    options.spawner = nullptr;
    hub_ = std::make_unique<callhub::Hub>(adapter_, ui_, std::move(host.lang), options);
    hub_->SetThemeFunc(std::move(host.theme));
  }

  void Tick() override {
    // The flag is tested once per call, here and in the methods below. A call that passed the test
    // just before Stop still reaches the hub.
    if (!stopped_.load()) hub_->Tick();
  }

  void ServeHTTP(callhub::Response& resp, const callhub::Request& req) override {
    if (stopped_.load()) {
      resp.status = 503;
      return;
    }
    // The request ends when its page frame is cancelled or the hub stops.
    std::stop_source mine;
    // A request carries a single token, so both reasons to end are joined in one source of its
    // own.
    auto cancel = [&mine] { mine.request_stop(); };
    // A callback registered on a token that is already stopped runs at once, so a cancellation
    // that came earlier is not lost. Both callbacks are destroyed before the source they use, as
    // they are declared after it.
    std::stop_callback by_frame(req.cancel, cancel);
    std::stop_callback by_hub(stopAll_.get_token(), cancel);
    // The request is const, so the token is replaced in a copy; the hub then sees only the joined
    // one.
    callhub::Request bound = req;
    bound.cancel = mine.get_token();
    hub_->ServeHTTP(resp, bound);
  }

  void CallStart(const std::string& contact, const std::string& kind) override {
    if (!stopped_.load()) hub_->CallStart(contact, kind);
  }
  void CallStartFromLog(const std::string& contact, const std::string& kind) override {
    if (!stopped_.load()) hub_->CallStartFromLog(contact, kind);
  }
  void GroupStart(const std::string& group, const std::string& kind) override {
    if (!stopped_.load()) hub_->GroupStart(group, kind);
  }
  void GroupStartFromLog(const std::string& group, const std::string& kind) override {
    if (!stopped_.load()) hub_->GroupStartFromLog(group, kind);
  }
  void Accept() override {
    if (!stopped_.load()) hub_->Accept();
  }
  void Decline() override {
    if (!stopped_.load()) hub_->Decline();
  }
  // After a stop the answer is the same as when no group is ringing.
  std::string RingingGroup() override { return stopped_.load() ? std::string() : hub_->RingingGroup(); }
  void GroupJoin(const std::string& group) override {
    if (!stopped_.load()) hub_->GroupJoin(group);
  }
  void GroupDecline() override {
    if (!stopped_.load()) hub_->GroupDecline();
  }

  void OnCallSig(const engine::Contact& contact, const core::CallSig& sig) override {
    // The contact is translated into the hub's own peer type first, as the group event is below.
    if (!stopped_.load()) hub_->OnCallSig(callhub::PeerOf(contact), sig);
  }

  void OnGroupCall(const engine::GroupCallEvent& event) override {
    if (!stopped_.load()) hub_->OnGroupCall(callhub::GroupEventOf(event));
  }

  void Stop() override {
    // The flag turns later requests away with 503, and the stop source ends those already past
    // that test, including one that has yet to register its callback. Stop does not wait for them
    // to return; calling it again changes nothing.
    stopped_.store(true);
    stopAll_.request_stop();
  }

 private:
  callhub::EngineHub adapter_;
  PageUI ui_;
  // Atomic, so that Stop may run on another thread than the calls that test it.
  std::atomic<bool> stopped_{false};
  std::stop_source stopAll_;
  std::unique_ptr<callhub::Hub> hub_;  // last: goes first, while the rest still stands
};

}  // namespace

HubMaker CallsHub(callhub::HubOptions options) {
  // The maker keeps its own copy of the options and gives each hub a copy, so it can be used for
  // several sessions.
  return [options](engine::Engine& e, HubHost host) -> std::shared_ptr<CallHub> {
    return std::make_shared<RealHub>(e, std::move(host), options);
  };
}

}  // namespace zelvo::webhost

// The page methods' test world: Alice's engine with Bob and Carol (the
// engine group world: the relay in process on loopback, a hand-moved
// clock), a calls hub that records what it is asked, the session's page
// frames, and the `Sess` a table method receives. Run calls one table
// method by name with JSON argument text.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/group_world.h"
#include "i18n/err.h"
#include "webhost/frames.h"
#include "webhost/method_table.h"

namespace zelvo::webhost::testing {

// Records every operation by name and argument ("CallStart video 00..b0").
// A request it serves is answered by `serve`; without one it answers 200
// with "{}", or nothing at all when the request is cancelled already, as
// the hub's long polls do.
class RecordingHub final : public CallHub {
 public:
  std::vector<std::string> ops() const {
    std::lock_guard lock(mu_);
    return ops_;
  }
  std::vector<callhub::Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string ringing;  // what RingingGroup answers

  void Tick() override { note("Tick"); }
  void ServeHTTP(callhub::Response& resp, const callhub::Request& req) override {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    if (req.cancel.stop_requested()) return;
    if (req.Path() == "/api/missing") {
      resp.status = 404;
      resp.Write("404 page not found\n");
      return;
    }
    resp.Write("{}");
  }
  void OnCallSig(const engine::Contact&, const core::CallSig&) override {}
  void OnGroupCall(const engine::GroupCallEvent&) override {}
  void Stop() override { note("Stop"); }
  void CallStart(const std::string& c, const std::string& k) override { note("CallStart " + k + " " + c); }
  void CallStartFromLog(const std::string& c, const std::string& k) override {
    note("CallStartFromLog " + k + " " + c);
  }
  void GroupStart(const std::string& g, const std::string& k) override { note("GroupStart " + k + " " + g); }
  void GroupStartFromLog(const std::string& g, const std::string& k) override {
    note("GroupStartFromLog " + k + " " + g);
  }
  void Accept() override { note("Accept"); }
  void Decline() override { note("Decline"); }
  std::string RingingGroup() override {
    note("RingingGroup");
    return ringing;
  }
  void GroupJoin(const std::string& g) override { note("GroupJoin " + g); }
  void GroupDecline() override { note("GroupDecline"); }

 private:
  void note(std::string op) {
    std::lock_guard lock(mu_);
    ops_.push_back(std::move(op));
  }
  mutable std::mutex mu_;
  std::vector<std::string> ops_;
  std::vector<callhub::Request> requests_;
};

class PageMethods : public engine::testing::GroupWorld {
 protected:
  void SetUp() override {
    GroupWorld::SetUp();
    sess_.e = e_.get();
    sess_.h = &hub_;
    sess_.f = &frames_;
    sess_.bio = [] { return false; };
    sess_.home = &home_;
    sess_.lines = &lines_;
  }

  // One table method with `args` as its JSON text.
  Result<json::RawJson> Run(const std::string& method, const std::string& args) {
    const MethodTable& t = methodTable();
    auto it = t.find(method);
    if (it == t.end()) {
      ADD_FAILURE() << "no method " << method;
      return Fail(Error::New("no method"));
    }
    return it->second(sess_, json::RawJson{args});
  }

  // The reply text, or "error <key>" (the error's message when it has no
  // key), so that a table row states either in one string.
  static std::string Outcome(const Result<json::RawJson>& r) {
    if (r) return r->text;
    std::optional<i18n::Text> code = i18n::Code(r.error());
    return "error " + (code ? code->k : r.error().Message());
  }

  RecordingHub hub_;
  Frames frames_;
  HomeCache home_;
  LineMemo lines_;
  Sess sess_;
};

}  // namespace zelvo::webhost::testing

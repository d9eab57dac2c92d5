/*
 * Sets up a session over a real engine and runs table methods against it by name. Call does the
 * lookup and hands the handler the shared session; the reply and error helpers build on it and
 * turn an unexpected outcome into a test failure. Changes to the account are made inside
 * EngineInternals::With and saved right after it, so the engine's memory and its disk agree.
 */
#include "webhost/support/method_world.h"

#include "core/seal_fixture.h"
#include "i18n/err.h"

namespace zelvo::webhost::testing {

using engine::EngineInternals;

void MethodWorld::SetUp() {
  ViewsWorld::SetUp();
  ASSERT_TRUE(e_);
  // An account with an Owner is a linked device, which is the desktop's default role here;
  // PhoneRole clears it again.
  EngineInternals::With(*e_, [&](core::Account& a, engine::State&, engine::Prefs&) { a.Owner = owner_.Me->Bundle(); });
  ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  sess_.e = e_.get();
  sess_.h = hub_.get();
  sess_.f = &frames_;
  // Reads bio_ at each call, so SetBio takes effect after SetUp too.
  sess_.bio = [this] { return bio_; };
  sess_.scan = false;
  sess_.clock = &clock_;
  sess_.home = &home_;
  sess_.lines = &lines_;
  sess_.emit = [this](std::string_view event, const json::RawJson& data) {
    std::lock_guard lock(events_mu_);
    // The name and data are copied into strings, since the view may not outlive the call.
    events_.push_back(Posted{std::string(event), data.text});
  };
}

void MethodWorld::PhoneRole() {
  EngineInternals::With(*e_, [&](core::Account& a, engine::State&, engine::Prefs&) { a.Owner.reset(); });
  ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  sess_.scan = true;
}

Result<json::RawJson> MethodWorld::Call(std::string_view method, std::string_view args) {
  const MethodTable& table = methodTable();
  auto it = table.find(method);
  if (it == table.end()) {
    ADD_FAILURE() << "no table method " << method;
    return Fail(i18n::E("err.rpc.noMethod", "method", std::string(method)));
  }
  return it->second(sess_, json::RawJson{std::string(args)});
}

std::string MethodWorld::Reply(std::string_view method, std::string_view args) {
  Result<json::RawJson> out = Call(method, args);
  if (!out) {
    ADD_FAILURE() << method << " " << args << ": " << out.error().Message();
    return {};
  }
  return out->text;
}

json::Value MethodWorld::ReplyValue(std::string_view method, std::string_view args) {
  const std::string text = Reply(method, args);
  // Reply has already reported a failed call, so parsing its empty text would only add a second,
  // misleading failure.
  if (text.empty()) return {};
  Result<json::Value> doc = json::Parse(text);
  if (!doc) {
    ADD_FAILURE() << method << " replied no JSON: " << text;
    return {};
  }
  return std::move(*doc);
}

std::string MethodWorld::ErrKey(std::string_view method, std::string_view args) {
  Result<json::RawJson> out = Call(method, args);
  if (out) {
    ADD_FAILURE() << method << " " << args << " succeeded: " << out->text;
    return {};
  }
  return KeyOf(out.error());
}

std::string MethodWorld::KeyOf(const Error& e) {
  std::optional<i18n::Text> code = i18n::Code(e);
  // The leading "-" keeps a plain message from passing for a text key in a comparison.
  return code ? code->k : "-" + e.Message();
}

json::Value MethodWorld::Member(const json::Value& obj, std::string_view name) {
  if (!obj.is_object()) return {};
  for (const json::Member& m : obj.as_object()) {
    if (m.name == name) return m.value;
  }
  return {};
}

std::map<std::string, Bytes> MethodWorld::Records() {
  std::map<std::string, Bytes> out;
  Result<std::vector<std::string>> names = disk_->List("");
  if (!names) {
    ADD_FAILURE() << names.error().Message();
    return out;
  }
  for (const std::string& name : *names) {
    Result<std::optional<Bytes>> data = disk_->Read(name);
    if (data && *data) out[name] = **data;
  }
  return out;
}

std::vector<Posted> MethodWorld::TakeEvents() {
  std::lock_guard lock(events_mu_);
  // Hands over the list and empties it under one lock, so an event posted meanwhile lands in the
  // next call's result.
  return std::exchange(events_, {});
}

void MethodWorld::Connect(const std::string& id, core::Account& peer) {
  EngineInternals::With(*e_, [&](core::Account& a, engine::State&, engine::Prefs&) {
    // The pair's first messages are sealed as a main device seals them.
    std::optional<core::Bundle> owner = std::exchange(a.Owner, std::nullopt);
    core::testing::Connect(a, peer, id, "00000000000000a0");
    // The owner goes back before the save below, so the stored account is still a linked device.
    a.Owner = std::move(owner);
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
}

void MethodWorld::EditContact(const std::string& id, const std::function<void(core::Contact&)>& edit) {
  EngineInternals::With(*e_, [&](core::Account& a, engine::State&, engine::Prefs&) {
    core::Contact* c = a.ContactByID(id).get();
    // A failed assertion returns from the lambda only: the edit is skipped, but the save below
    // still runs.
    ASSERT_NE(c, nullptr) << id;
    edit(*c);
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
}

}  // namespace zelvo::webhost::testing

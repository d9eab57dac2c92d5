// An engine with chats made by hand for the view tests: plain contacts,
// group-only contacts and groups (no keys: the views under test read no
// sessions), lines added straight into the histories, and the live
// preferences.
#pragma once

#include <memory>
#include <string>

#include "core/groups/chat.h"
#include "engine/engine_world.h"

namespace zelvo::engine::testing {

class ViewsWorld : public EngineWorld {
 protected:
  void SetUp() override {
    e_ = Open();
    ASSERT_TRUE(e_);
  }

  void AddContact(const std::string& id, const std::string& name, bool group_only = false) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      auto c = std::make_shared<core::Contact>();
      c->ID = id;
      c->Name = name;
      c->Group = group_only;
      a.Contacts.push_back(c);
    });
  }
  // A group with a 32-character ID; gives its chat key.
  std::string AddGroup(char fill, const std::string& name, bool left = false) {
    const std::string id(32, fill);
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      auto g = std::make_shared<core::GroupState>();
      g->ID = id;
      g->Name = name;
      a.Groups.push_back(g);
      if (left) a.Left[id] = true;
    });
    return "g" + id;
  }
  static core::Msg Line(const std::string& id, int64_t at, const std::string& text, bool mine = false) {
    core::Msg m;
    m.ID = id;
    m.At = at;
    m.Text = text;
    m.Mine = mine;
    return m;
  }
  void Add(const std::string& chat, core::Msg m) { EngineInternals::AddLine(*e_, chat, std::move(m)); }
  void Edit(const std::string& chat, const std::function<void(ChatPrefs&)>& edit) {
    ASSERT_TRUE(EngineInternals::SetCP(*e_, chat, edit));
  }
  Prefs Live() {
    Prefs p;
    EngineInternals::With(*e_, [&](core::Account&, State&, Prefs& live) { p = live; });
    return p;
  }
  void FailPrefsWrites() { disk_->Inject({.op = store::testkit::DiskOp::kWrite, .names = {"prefs"}}); }

  std::unique_ptr<Engine> e_;
};

}  // namespace zelvo::engine::testing

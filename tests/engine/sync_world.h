// The phone and its linked desktop of OwnWorld, both knowing one contact
// (Bob, by his signing key, without keys to reach him) and one group with
// him, and a courier that hands the records one device queued for its own
// devices to the other as the relay would, without running either engine.
#pragma once

#include <string>
#include <vector>

#include "core/account/sync.h"
#include "engine/own_world.h"

namespace zelvo::engine::testing {

class SyncWorld : public OwnWorld {
 protected:
  static constexpr char kBob[] = "b0b0b0b0b0b0b0b0";
  static Bytes BobSign() { return Bytes(32, 0xb0); }
  static std::string Group() { return std::string(32, 'd'); }
  static std::string GroupKey() { return "g" + Group(); }

  void SetUp() override {
    OwnWorld::SetUp();
    if (HasFatalFailure()) return;
    for (Engine* e : {phone_.get(), desk_.get()}) {
      AddContact(*e, kBob, "Боб", BobSign());
      EngineInternals::With(*e, [&](core::Account& a, State&, Prefs&) {
        auto g = std::make_shared<core::GroupState>();
        g->ID = Group();
        g->Name = "Дача";
        g->Members.push_back(core::Member{.Sign = core::IDBundle(a).Sign, .Name = "Я"});
        g->Members.push_back(core::Member{.Sign = BobSign(), .Name = "Боб"});
        a.Groups.push_back(g);
      });
      ASSERT_TRUE(EngineInternals::SaveAcc(*e));
    }
  }

  static void AddContact(Engine& e, const std::string& id, const std::string& name, const Bytes& sign,
                         bool group_only = false) {
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
      auto c = std::make_shared<core::Contact>();
      c->ID = id;
      c->Name = name;
      c->Peer.Sign = sign;
      c->Group = group_only;
      a.Contacts.push_back(c);
    });
  }

  // Takes the rows `from` queued for its own devices out of its outbox.
  static std::vector<Outgoing> OwnRows(Engine& from) {
    std::vector<Outgoing> own;
    for (const Outgoing& r : EngineInternals::Outbox(from)) {
      if (r.Contact == core::kOwnID) own.push_back(r);
    }
    return own;
  }
  // Hands every row `from` queued for its own devices to `to` and clears
  // them from `from`'s outbox; gives how many envelopes `to` took.
  int Carry(Engine& from, Engine& to) {
    int took = 0;
    for (const Outgoing& r : OwnRows(from)) {
      if (EngineInternals::Receive(to, r.Env)) ++took;
    }
    EngineInternals::DropOwnRows(from);
    return took;
  }
  // One record from `from` to `to`: whether `to` took it.
  bool Pass(Engine& from, Engine& to, core::Sync s) {
    Status sent = EngineInternals::SyncOut(from, 0, std::move(s));
    EXPECT_TRUE(sent) << sent.error().Message();
    return Carry(from, to) == 1;
  }
  std::optional<core::Msg> Line(Engine& e, const std::string& chat, const std::string& id) {
    for (core::Msg& m : EngineInternals::Messages(e, chat)) {
      if (m.ID == id) return m;
    }
    return std::nullopt;
  }
  // Opens the desktop's engine again on its disk; it is not running.
  void ReopenDesk() {
    desk_->Close();
    desk_.reset();
    auto desk = Engine::OpenOn(desk_disk_, desk_vault_, relay_.Base(), clock_, Options());
    ASSERT_TRUE(desk.has_value()) << desk.error().Message();
    desk_ = std::move(*desk);
    desk_host_.Attach(*desk_);
  }
  ChatPrefs CP(Engine& e, const std::string& chat) {
    ChatPrefs c;
    EngineInternals::With(e, [&](core::Account&, State&, Prefs& p) {
      if (auto it = p.Chats.find(chat); it != p.Chats.end()) c = it->second;
    });
    return c;
  }
};

}  // namespace zelvo::engine::testing

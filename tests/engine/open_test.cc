// Opening an engine on a store, its records, and the relay clients.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/engine_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskFault;
using store::testkit::DiskOp;
using testing::EngineWorld;

// A contact record good enough for the engine's chat list.
std::shared_ptr<core::Contact> ContactRecord(std::string id, bool group_only = false) {
  // Sets nothing but the ID and the group flag. Such a contact can be listed and stored with the
  // account, but it holds no key material from here, so it is no use for sending.
  auto c = std::make_shared<core::Contact>();
  c->ID = std::move(id);
  c->Group = group_only;
  return c;
}

class OpenTest : public EngineWorld {};

TEST_F(OpenTest, EmptyStoreGetsAccountAndState) {
  auto e = Open();
  ASSERT_TRUE(e);
  // Reads through a second handle while the engine is still open, so the records must have been
  // written by the opening itself and not by Close.
  auto st = OpenStore();
  auto raw = st->GetRaw("account");
  ASSERT_TRUE(raw && raw->has_value());
  auto stored = core::UnmarshalAccount(**raw);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->BoxSecret.size(), 32u);
  EXPECT_TRUE(stored->ReadReceipts);
  State state;
  // A read error and a missing record both come out as false here, so either one fails the test.
  ASSERT_TRUE(st->Get("state", state).value_or(false));
  EXPECT_EQ(state.Base, relay_.Base());
  EXPECT_TRUE(state.OldAfter.empty());
  EXPECT_EQ(state.Rotated, clock_.Now().count());
  EXPECT_EQ(EngineInternals::ChatKeys(*e), std::vector<std::string>{"self"});
}

TEST_F(OpenTest, ReopeningKeepsTheAccountAndTheStoredBase) {
  Bytes box;
  {
    auto e = Open();
    EngineInternals::With(*e, [&](core::Account& a, State&, Prefs&) { box = a.MyBox(); });
    e->Close();
  }
  clock_.Advance(5'000);
  // The address offered now is one nobody listens on. Opening must not need the relay, and the
  // base stored by the first opening has to win over the one passed in.
  auto again = TryOpen("http://127.0.0.1:1");
  ASSERT_TRUE(again) << again.error().Message();
  EngineInternals::With(**again, [&](core::Account& a, State& s, Prefs&) {
    EXPECT_EQ(a.MyBox(), box);
    EXPECT_EQ(s.Base, relay_.Base());
    // The clock is 5 s further on, so a rotation time set anew by the second opening would differ
    // by exactly that much.
    EXPECT_EQ(s.Rotated, clock_.Now().count() - 5'000);
  });
  EXPECT_EQ(EngineInternals::ClientBase(**again, ""), relay_.Base());
}

TEST_F(OpenTest, ChatsOfContactsGroupsAndSelf) {
  {
    auto e = Open();
    EngineInternals::With(*e, [](core::Account& a, State&, Prefs&) {
      a.Contacts.push_back(ContactRecord("00000000000000a1"));
      a.Contacts.push_back(ContactRecord("00000000000000a2"));
      auto g = std::make_shared<core::GroupState>();
      g->ID = std::string(32, 'b');
      a.Groups.push_back(g);
    });
    // Account and chats are separate records: contacts and groups go with the first, the message
    // only with SaveChat. The second contact's chat is never saved, so the next opening finds no
    // record for it.
    ASSERT_TRUE(EngineInternals::SaveAcc(*e));
    core::Msg m;
    m.ID = "m1";
    m.Text = "привет";
    EngineInternals::Chat(*e, "00000000000000a1").Add(m);
    ASSERT_TRUE(EngineInternals::SaveChat(*e, "00000000000000a1"));
    e->Close();
  }
  auto e = Open();
  ASSERT_TRUE(e);
  EXPECT_EQ(EngineInternals::ChatKeys(*e),
            (std::vector<std::string>{"00000000000000a1", "00000000000000a2", "g" + std::string(32, 'b'), "self"}));
  EXPECT_EQ(EngineInternals::Chat(*e, "00000000000000a1").Msgs.size(), 1u);
  EXPECT_TRUE(EngineInternals::Chat(*e, "00000000000000a2").Msgs.empty());  // no record: empty
}

// Records that fail the opening when they cannot be read or parsed, and
// records whose damage is ignored.
TEST_F(OpenTest, DamagedRecords) {
  {
    auto e = Open();
    EngineInternals::With(*e, [](core::Account& a, State&, Prefs&) {
      // The contact has to be in the stored account, because the opening reads a chat record only
      // for chats it knows. Without it the damaged chat record below would go unnoticed.
      a.Contacts.push_back(ContactRecord("00000000000000c1"));
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*e));
    e->Close();
  }
  struct Case {
    std::string record;
    bool opens;
  };
  const Case cases[] = {
      {"outbox", true},  {"uploads", true}, {"downloads", true}, {"gpending", true}, {"goldq", true},
      {"held", true},    {"gseen", true},   {"creqs", true},     {"gcalls", true},   {"calllog", true},
      {"state", false},  {"prefs", false},  {"chat-00000000000000c1", false},        {"chat-self", false},
      {"account", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    auto st = OpenStore();
    // Keeps what the record held, or that it did not exist, so the case can be undone at the end.
    auto before = st->GetRaw(c.record);
    ASSERT_TRUE(before);
    ASSERT_TRUE(st->PutRaw(c.record, AsBytes(std::string_view("{not json"))));
    auto e = TryOpen(relay_.Base());
    EXPECT_EQ(e.has_value(), c.opens);
    if (e) {
      // Damage that is ignored leaves an empty queue, not a partly read one.
      EXPECT_EQ(EngineInternals::OutboxRows(**e), 0u);
      (*e)->Close();
    }
    // Each case must meet one damaged record only. A record that was missing before is deleted
    // again, since leaving the bad text would make every later case fail for the wrong reason.
    if (before->has_value()) {
      ASSERT_TRUE(st->PutRaw(c.record, **before));
    } else {
      ASSERT_TRUE(st->Delete(c.record));
    }
  }
}

TEST_F(OpenTest, ReadAndWriteFailuresOfTheOpening) {
  {
    // The first opening creates the records, so the cases below fail on reading an existing store
    // and not on setting up a new one.
    auto e = Open();
    e->Close();
  }
  struct Case {
    DiskFault fault;
    bool opens;
  };
  const Case cases[] = {
      {{.op = DiskOp::kRead, .names = {"account"}}, false},
      {{.op = DiskOp::kRead, .names = {"state"}}, false},
      {{.op = DiskOp::kRead, .names = {"prefs"}}, false},
      {{.op = DiskOp::kRead, .names = {"chat-self"}}, false},
      {{.op = DiskOp::kRead, .names = {"outbox"}}, true},
      {{.op = DiskOp::kRead, .names = {"calllog"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.names[0]);
    disk_->Inject(c.fault);
    auto e = TryOpen(relay_.Base());
    EXPECT_EQ(e.has_value(), c.opens) << (e ? "" : e.error().Message());
    // Shows that the opening really tried the record; otherwise a case expected to open would pass
    // without meeting its fault.
    EXPECT_GT(disk_->Injected(), 0);
    disk_->Heal();
    if (e) (*e)->Close();
  }
}

TEST_F(OpenTest, StateWriteFailureDoesNotStopTheFirstOpening) {
  disk_->Inject({.op = DiskOp::kWrite, .names = {"state"}});
  auto e = TryOpen(relay_.Base());
  ASSERT_TRUE(e);
  EXPECT_EQ(disk_->Injected(), 1);
  // The base is in use from memory although its record could not be written. Only the account is
  // vital to a first opening, as the next test shows.
  EXPECT_EQ(EngineInternals::ClientBase(**e, ""), relay_.Base());
}

TEST_F(OpenTest, NewAccountThatCannotBeWrittenFailsTheOpening) {
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}});
  auto e = TryOpen(relay_.Base());
  ASSERT_FALSE(e);
  // The disk's own message reaches the caller unchanged.
  EXPECT_EQ(e.error().Message(), store::testkit::FaultDisk::kMessage);
}

TEST_F(OpenTest, ClientsPerRelayHost) {
  auto e = Open();
  const std::string own = relay_.Base();
  struct Case {
    std::string host;
    std::string base;
  };
  const Case cases[] = {
      {"", own},
      {kDefaultHost, own},
      {kLegacyHost, own},
      {"peer.zelvo.test:8443", "https://peer.zelvo.test:8443"},
  };
  // An empty host and both built-in names lead to the engine's own relay, whatever its address;
  // another host gets https in front and keeps its port.
  for (const Case& c : cases) EXPECT_EQ(EngineInternals::ClientBase(*e, c.host), c.base) << c.host;
  // Four hosts come down to two URLs, so a client is kept by URL and not by host name.
  EXPECT_EQ(EngineInternals::Clients(*e), 2u);  // one per URL, reused
}

TEST_F(OpenTest, WebFlag) {
  auto e = Open();
  EXPECT_FALSE(e->IsWeb());
  // Only the first write fails, so the first SetWeb reports the failure and the second, with
  // nothing else changed, goes through.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}, .nth = 1});
  EXPECT_FALSE(e->SetWeb());
  ASSERT_TRUE(e->SetWeb());
  EXPECT_TRUE(e->IsWeb());
  e->Close();
  auto again = Open();
  EXPECT_TRUE(again->IsWeb());
}

TEST_F(OpenTest, KickLeavesOnePendingWakeUp) {
  auto e = Open();
  e->Kick();
  e->Kick();
  // Two kicks before anyone looks count as one, and taking it clears it, so the second take finds
  // nothing.
  EXPECT_TRUE(EngineInternals::TakeKick(*e));
  EXPECT_FALSE(EngineInternals::TakeKick(*e));
}

TEST_F(OpenTest, ClosedEngineWritesNothing) {
  auto e = Open();
  e->Close();
  // A second Close must do no harm.
  e->Close();
  EXPECT_FALSE(e->SetForceRelay(false));
  // The refused setting must not take effect in memory either, so the old value is still reported.
  EXPECT_TRUE(e->ForceRelay());
}

}  // namespace
}  // namespace zelvo::engine

// The post-quantum start and the signing-key notice, the network counters
// and their log line, and the export of a chat photo.
#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "core/account/pqupgrade.h"
#include "core/devices/owndevices.h"
#include "engine/errors.h"
#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kAlice;
using testing::kBob;

class PQTest : public testing::PeerWorld {
 protected:
  // Gives Alice's session with `id` its post-quantum half, when it has
  // none yet: Alice starts it when the keys make her the starting side,
  // else she takes Bob's start.
  void GivePQ(const std::string& id) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      core::Contact& c = *a.ContactByID(id);
      if (c.R->HasPQ()) return;
      if (core::startsUpgrade(a, c)) {
        ASSERT_TRUE(core::PQStart(a, c, clock_.Now()));
      } else {
        std::optional<core::Body> start = core::PQStart(bob_, *bob_.ContactByID(kAlice), clock_.Now());
        ASSERT_TRUE(start);
        core::pqInitRecv(a, c, start->Seed);
      }
      ASSERT_TRUE(c.R->HasPQ());
    });
  }
  // Takes the post-quantum half of Alice's session with `id` away again
  // (sealing on the starting side starts it on its own).
  void DropPQ(const std::string& id) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(id)->R->resetPQ(); });
  }
  bool SigSent(const std::string& id) {
    bool sent = false;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { sent = a.ContactByID(id)->SigSent; });
    return sent;
  }
  void SetSigSent(const std::string& id, bool sent) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(id)->SigSent = sent; });
  }
  void SetLinked(bool linked) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      if (linked) {
        a.Owner = core::IDBundle(a);
      } else {
        a.Owner.reset();
      }
    });
  }
  std::vector<std::string> Kinds() {
    std::vector<std::string> kinds;
    for (const core::Body& b : BobGets()) kinds.push_back(b.T);
    return kinds;
  }
};

TEST_F(PQTest, SigningKeyNoticeGoesOnceTheSessionIsPostQuantum) {
  SetSigSent(kBob, false);
  DropPQ(kBob);
  EngineInternals::SendSigKey(*e_, kBob);
  EXPECT_EQ(e_->Pending(), 0);
  EXPECT_FALSE(SigSent(kBob));

  GivePQ(kBob);
  SetLinked(true);
  EngineInternals::SendSigKey(*e_, kBob);
  EXPECT_EQ(e_->Pending(), 0);
  EXPECT_FALSE(SigSent(kBob));
  SetLinked(false);

  EngineInternals::SendSigKey(*e_, kBob);
  EXPECT_TRUE(SigSent(kBob));
  auto rows = EngineInternals::Outbox(*e_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Dev, core::DevID{});
  EngineInternals::SendSigKey(*e_, kBob);
  EXPECT_EQ(e_->Pending(), 1);
  // The mark was written with the account.
  e_->Close();
  e_ = Open();
  EXPECT_TRUE(SigSent(kBob));
}

TEST_F(PQTest, SigningKeyMarkStaysOnlyWhileTheNoticeIsQueued) {
  GivePQ(kBob);
  struct Case {
    const char* record;  // the write that fails
    bool sent;           // the mark afterwards
    int64_t queued;      // rows added
  };
  const Case cases[] = {{"account", false, 0}, {"outbox", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    SetSigSent(kBob, false);
    const int64_t before = e_->Pending();
    disk_->Inject({.op = DiskOp::kWrite, .names = {c.record}, .nth = 1});
    EngineInternals::SendSigKey(*e_, kBob);
    disk_->Heal();
    EXPECT_EQ(SigSent(kBob), c.sent);
    EXPECT_EQ(e_->Pending() - before, c.queued);
  }
  // Cleared: the next call tries anew.
  SetSigSent(kBob, false);
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}, .nth = 1});
  EngineInternals::SendSigKey(*e_, kBob);
  disk_->Heal();
  const int64_t before = e_->Pending();
  EngineInternals::SendSigKey(*e_, kBob);
  EXPECT_TRUE(SigSent(kBob));
  EXPECT_EQ(e_->Pending(), before + 1);
}

TEST_F(PQTest, StartGoesFromTheStartingSideOnly) {
  // With Bob the half exists already, or Bob is the one to start it.
  EngineInternals::PQKick(*e_, kBob);
  EXPECT_EQ(e_->Pending(), 0);

  // Two new contacts, whatever keys were drawn: one is the starting side
  // for Alice, she is for the other. The three identities change places so
  // that hers sorts between theirs (her session with Bob is done with).
  const std::string theirs = "00000000000000c0", hers = "00000000000000c1";
  core::Account low = core::NewAccount(), high = core::NewAccount();
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    auto starts = [](const core::Account& x, const core::Account& y) {
      core::Contact probe;
      probe.Peer = y.Me->Bundle();
      return core::startsUpgrade(x, probe);
    };
    if (!starts(low, a)) std::swap(low.Me, a.Me);
    if (!starts(a, high)) std::swap(a.Me, high.Me);
    if (!starts(low, a)) std::swap(low.Me, a.Me);
    core::testing::Connect(a, low, theirs, kAlice);
    core::testing::Connect(a, high, hers, kAlice);
    ASSERT_FALSE(core::startsUpgrade(a, *a.ContactByID(theirs)));
    ASSERT_TRUE(core::startsUpgrade(a, *a.ContactByID(hers)));
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  DropPQ(theirs);
  DropPQ(hers);
  EngineInternals::PQKick(*e_, theirs);
  EXPECT_EQ(e_->Pending(), 0);
  SetLinked(true);
  EngineInternals::PQKick(*e_, hers);
  EXPECT_EQ(e_->Pending(), 0);
  SetLinked(false);
  EngineInternals::PQKick(*e_, hers);
  auto rows = EngineInternals::Outbox(*e_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Contact, hers);
  EXPECT_EQ(rows[0].Dev, core::DevID{});
  // Started: nothing more to send.
  EngineInternals::PQKick(*e_, hers);
  EXPECT_EQ(e_->Pending(), 1);
}

TEST_F(PQTest, NetworkCountersAndTheirLogLine) {
  relay_.OpenBox(store::testing::Box{ToBytes(bob_.BoxSecret.view()), bob_.MyBox()});
  ASSERT_TRUE(e_->SendText(kBob, "x"));
  ASSERT_TRUE(e_->SendText(kBob, "y"));
  store::SinglePuts singles(clock_);
  EXPECT_FALSE(EngineInternals::SendPass(*e_, singles).failed);
  EXPECT_EQ(e_->NetStats(), (std::pair<int64_t, int64_t>{2, 0}));

  std::mutex mu;
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  EngineInternals::LogNet(*e_);
  SetLogSink(LogToStderr);
  EXPECT_EQ(lines, std::vector<std::string>{"zelvo-net: отправлено 2, принято 0 (с запуска)"});

  // Counted since this engine was opened.
  e_->Close();
  e_ = Open();
  EXPECT_EQ(e_->NetStats(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST_F(PQTest, ExportPhoto) {
  const Bytes jpeg(2048, 0x5A);
  auto photo_line = [&](const std::string& id, bool once, int64_t ttl, int64_t expire) {
    core::Msg m;
    m.ID = id;
    m.At = clock_.Now().count();
    m.Photo = core::PhotoRef{.W = 10, .H = 10, .Once = once};
    m.TTL = ttl;
    m.Expire = expire;
    EngineInternals::AddLine(*e_, kBob, m);
  };
  const std::string plain(32, '1'), once(32, '2'), timed(32, '3'), expiring(32, '4'), missing(32, '5'),
      text(32, '6');
  photo_line(plain, false, 0, 0);
  photo_line(once, true, 0, 0);
  photo_line(timed, false, 30, 0);
  photo_line(expiring, false, 0, clock_.Now().count() + 60'000);
  photo_line(missing, false, 0, 0);
  FromBob(text);
  for (const std::string& id : {plain, once, timed, expiring}) {
    ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, id, jpeg));
  }

  struct Case {
    const char* name;
    std::string id;
    std::optional<Error> err;
  };
  const Case cases[] = {
      {"a photo that may leave", plain, std::nullopt},
      {"view once", once, ErrPhotoNoExport()},
      {"with a timer", timed, ErrPhotoNoExport()},
      {"with an expiry", expiring, ErrPhotoNoExport()},
      {"never downloaded", missing, ErrPhotoNone()},
      {"a text line", text, ErrPhotoNone()},
      {"no such line", std::string(32, '9'), ErrPhotoNone()},
  };
  for (const Case& c : cases) {
    Result<Bytes> got = e_->ExportPhoto(kBob, c.id);
    if (!c.err) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, jpeg) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error().Is(*c.err)) << c.name << ": " << got.error().Message();
    }
  }
  // Nothing leaves a hidden chat.
  ASSERT_TRUE(EngineInternals::SetCP(*e_, kBob, [](ChatPrefs& c) { c.Hidden = true; }));
  EXPECT_TRUE(e_->ExportPhoto(kBob, plain).error().Is(ErrPhotoNoExport()));
}

}  // namespace
}  // namespace zelvo::engine

// Photos and recordings to groups and across one's own devices, between
// real engines through the relay's file store: Bob (a phone with a linked
// desktop), Alice and Carol. Each file may be fetched exactly once per
// device that gets its body: the members' devices plus the sender's other
// devices, and nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/media_fixtures.h"
#include "engine/pair_world.h"
#include "pic/clean.h"
#include "pic_fixtures.h"

namespace zelvo::engine {
namespace {

using testing::kAliceAtBob;
using testing::kBobAtAlice;
using testing::Recording;
using testing::Running;
using testing::WaitUntil;

enum class Kind { kPhoto, kVoice, kRound };

const char* Name(Kind k) { return k == Kind::kPhoto ? "photo" : k == Kind::kVoice ? "voice note" : "round video"; }

class GroupMediaTest : public testing::PairWorld {
 protected:
  void SetUp() override {
    PairWorld::SetUp();
    AddCarol();
    LinkBobDesk();
    for (Engine* e : {alice_.get(), bob_.get(), carol_.get(), bob_desk_.get()}) {
      EngineInternals::With(*e, [](core::Account& a, State&, Prefs&) { a.ReadReceipts = true; });
      ASSERT_TRUE(EngineInternals::SaveAcc(*e));
      // Mailboxes open as after each engine's first run, so that mail
      // waits for an engine that is stopped.
      ASSERT_TRUE(EngineInternals::EnsureBox(*e));
    }
  }

  void TearDown() override {
    running_.clear();
    PairWorld::TearDown();
  }
  // Runs `e` unless it runs already.
  void Start(Engine& e) {
    if (!running_.contains(&e)) running_[&e] = std::make_unique<Running>(e);
  }
  void Stop(Engine& e) { running_.erase(&e); }
  void StartAll() {
    for (Engine* e : {alice_.get(), bob_.get(), carol_.get(), bob_desk_.get()}) Start(*e);
  }

  // Sends a file of kind `k` from `e` into `chat`; the new line's ID.
  std::string Send(Engine& e, const std::string& chat, Kind k, bool once) {
    Status s;
    if (k == Kind::kPhoto) {
      s = e.SendPhoto(chat, photo_, 64, 48, once);
    } else {
      const bool video = k == Kind::kRound;
      s = e.SendMedia(chat, {.Data = Recording(video), .Mime = video ? "video/webm" : "audio/webm", .Dur = 1200, .Once = once},
                      {});
    }
    EXPECT_TRUE(s) << s.error().Message();
    auto msgs = EngineInternals::Messages(e, chat);
    return msgs.empty() ? std::string() : msgs.back().ID.str();
  }
  // What `e` shows for the line's file: its plain bytes, when it has them.
  static std::optional<Bytes> Shown(Engine& e, const std::string& chat, const std::string& id, Kind k) {
    if (k == Kind::kPhoto) return e.PhotoData(chat, id);
    MediaBytes got = e.MediaData(chat, id);
    return got.Found ? std::optional<Bytes>(got.Data) : std::nullopt;
  }
  // The cleaned bytes every device must end up with.
  Bytes Cleaned(Kind k) const {
    return k == Kind::kPhoto ? *pic::clean::JPEG(photo_) : *pic::clean::WebM(Recording(k == Kind::kRound));
  }
  std::optional<core::Msg> Line(Engine& e, const std::string& chat, const std::string& id) {
    auto msgs = EngineInternals::Messages(e, chat);
    const core::Msg* m = Find(msgs, id);
    return m ? std::optional<core::Msg>(*m) : std::nullopt;
  }
  // The sender's file is up and every body it made has left its outbox.
  bool AllSent(Engine& e) { return EngineInternals::Uploads(e).empty() && EngineInternals::Outbox(e).empty(); }

  // Hands what waits in the stopped engine `e`'s mailbox to `e`, as its
  // receive loop would, so that its download rows are queued while its
  // media loop is not running yet.
  void Drain(Engine& e) {
    Bytes secret;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { secret = ToBytes(a.BoxSecret.view()); });
    store::Client relay = store::NewClient(relay_.Base(), relay_.TestMode());
    auto got = relay.Get({}, secret, 0, false);
    ASSERT_TRUE(got) << got.error().Message();
    for (const store::Packet& p : got->packets) EngineInternals::Receive(e, p.Data);
    if (!got->packets.empty()) {
      ASSERT_TRUE(relay.Ack({}, secret, got->last));
    }
  }
  // The file named by `e`'s queued download of line `id`; empty when none.
  static std::string QueuedFile(Engine& e, const std::string& id) {
    for (const Download& d : EngineInternals::Downloads(e)) {
      if (d.Msg == id) return d.file();
    }
    return {};
  }
  // How many fetches the relay allowed for `file` in all: those done plus
  // those left.
  int64_t Allowed(const std::string& file) {
    std::optional<relay::FileInfo> info = relay_.server().files().Info(file);
    return info ? info->downloads + info->remaining : -1;
  }
  // `admin` makes a group of the given contacts of its; once every engine
  // holds it, its chat key (empty when it failed).
  std::string NewGroup(Engine& admin, const std::vector<std::string>& members) {
    Result<std::string> group = admin.CreateGroup("Дача", members);
    EXPECT_TRUE(group) << group.error().Message();
    if (!group) return {};
    const bool held = WaitUntil([&] {
      return std::ranges::all_of(std::vector<Engine*>{alice_.get(), bob_.get(), carol_.get(), bob_desk_.get()},
                                 [&](Engine* e) { return e->Group(*group).second; });
    });
    EXPECT_TRUE(held);
    return held ? "g" + *group : std::string();
  }
  // Once `sender` has sent everything, hands the stopped engine `away` its
  // mail; the file that `away`'s row for line `id` names. While `away` is
  // stopped the file cannot have been fetched by every device.
  std::string FileFor(Engine& sender, Engine& away, const std::string& id) {
    EXPECT_TRUE(WaitUntil([&] { return AllSent(sender); }));
    Drain(away);
    return QueuedFile(away, id);
  }
  // The seen marks `e` waits for on its group line `id`.
  static SeenBy Tracked(Engine& e, const std::string& chat, const std::string& id) {
    const SeenTable seen = EngineInternals::Seen(e);
    auto in = seen.find(chat);
    if (in == seen.end()) return {};
    auto it = in->second.find(id);
    return it == in->second.end() ? SeenBy{} : it->second;
  }
  bool Fetched(Engine& e, const std::string& chat, const std::string& id, Kind k) {
    return EngineInternals::Downloads(e).empty() && Shown(e, chat, id, k) == Cleaned(k);
  }

  const Bytes photo_ = pic::testing::PatternJPEG(64, 48);
  std::map<Engine*, std::unique_ptr<Running>> running_;
};

// Bob writes into a group with Alice and Carol. The file may be fetched once
// by each member device (Alice's and Carol's phones) and once by Bob's
// desktop, which gets the sent copy; every one of them ends up with the
// cleaned bytes, and the relay lets the file go after the last fetch. The
// line is seen once both members have opened the chat.
TEST_F(GroupMediaTest, GroupFileReachesEveryMemberAndTheSendersDesktop) {
  StartAll();
  const std::string chat = NewGroup(*bob_, {kAliceAtBob, kCarolAtBob});
  ASSERT_FALSE(chat.empty());

  for (Kind k : {Kind::kPhoto, Kind::kVoice, Kind::kRound}) {
    SCOPED_TRACE(Name(k));
    // Carol is away while Bob sends: her row shows which file it names.
    Stop(*carol_);
    const std::string id = Send(*bob_, chat, k, false);
    const std::string file = FileFor(*bob_, *carol_, id);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Allowed(file), 3) << "two members' phones and Bob's desktop";
    Start(*carol_);

    ASSERT_TRUE(WaitUntil([&] {
      return Fetched(*alice_, chat, id, k) && Fetched(*carol_, chat, id, k) && Fetched(*bob_desk_, chat, id, k);
    }));
    EXPECT_EQ(Shown(*bob_, chat, id, k), Cleaned(k)) << "the sender keeps its own copy";
    EXPECT_EQ(Line(*alice_, chat, id)->From, kBobAtAlice);
    EXPECT_TRUE(Line(*bob_desk_, chat, id)->Mine);
    EXPECT_EQ(relay_.Requests("/v1/file/" + file), 3) << "one fetch per device";
    EXPECT_FALSE(relay_.server().files().Info(file).has_value()) << "the last allowed fetch took the file";

    // The line waits for both members' seen marks.
    EXPECT_EQ(Tracked(*bob_, chat, id).Need, 2);
    alice_->MarkOpened(chat);
    ASSERT_TRUE(WaitUntil([&] { return Line(*bob_, chat, id)->SeenAt > 0; }));
    EXPECT_NE(Line(*bob_, chat, id)->State, core::kSeen);
    carol_->MarkOpened(chat);
    ASSERT_TRUE(WaitUntil([&] { return Line(*bob_, chat, id)->State == core::kSeen; }));
  }
}

// A view-once photo to a member with two devices: each device may fetch
// it once, and closing it on Bob's phone takes it from his desktop too.
TEST_F(GroupMediaTest, ViewOnceClosedOnOneDeviceGoesFromTheOther) {
  StartAll();
  const std::string chat = NewGroup(*alice_, {kBobAtAlice, kCarolAtAlice});
  ASSERT_FALSE(chat.empty());
  Stop(*carol_);
  const std::string id = Send(*alice_, chat, Kind::kPhoto, true);
  const std::string file = FileFor(*alice_, *carol_, id);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(Allowed(file), 3) << "Bob's phone and desktop and Carol's phone";
  Start(*carol_);
  ASSERT_TRUE(WaitUntil([&] {
    return Fetched(*bob_, chat, id, Kind::kPhoto) && Fetched(*bob_desk_, chat, id, Kind::kPhoto) &&
           Fetched(*carol_, chat, id, Kind::kPhoto);
  }));
  EXPECT_FALSE(relay_.server().files().Info(file).has_value());

  bob_->PhotoClosed(chat, id);
  EXPECT_FALSE(Line(*bob_, chat, id).has_value());
  ASSERT_TRUE(WaitUntil([&] { return !Line(*bob_desk_, chat, id).has_value(); }));
  EXPECT_FALSE(EngineInternals::Media(*bob_desk_, chat, id).has_value());
  EXPECT_EQ(Shown(*carol_, chat, id, Kind::kPhoto), Cleaned(Kind::kPhoto));
}

// A group file the relay no longer has for one member: that member's line
// shows the unavailable label, the others still get the file.
TEST_F(GroupMediaTest, GroupFileGoneForOneMemberShowsAsUnavailable) {
  StartAll();
  const std::string chat = NewGroup(*alice_, {kBobAtAlice, kCarolAtAlice});
  ASSERT_FALSE(chat.empty());
  Stop(*carol_);
  const std::string id = Send(*alice_, chat, Kind::kPhoto, false);
  const std::string file = FileFor(*alice_, *carol_, id);
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(WaitUntil([&] {
    return Fetched(*bob_, chat, id, Kind::kPhoto) && Fetched(*bob_desk_, chat, id, Kind::kPhoto);
  }));
  relay_.faults().Force({.path = "/v1/file/" + file, .times = 1}, {.status = 404});
  Start(*carol_);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Downloads(*carol_).empty(); }));
  const core::Msg line = *Line(*carol_, chat, id);
  EXPECT_EQ(line.TextK->k, "lbl.unavail.photo");
  EXPECT_FALSE(line.Photo.has_value());
  EXPECT_FALSE(carol_->PhotoData(chat, id).has_value());
  EXPECT_EQ(Line(*bob_, chat, id)->Photo->W, 64) << "Bob's line keeps its photo";
}

// A recording in a group whose members cannot all play it: the file is put
// for the members that can and for Bob's desktop; with nobody left to fetch
// it (every member too old and a view-once note, which the desktop does not
// get) only the notice goes out and nothing is uploaded. Alice and Carol
// stay away while Bob sends, so that nothing from them tells Bob their
// real level meanwhile.
TEST_F(GroupMediaTest, RecordingCountsOnlyTheDevicesThatCanPlayIt) {
  struct Case {
    const char* name;
    std::vector<std::string> old;  // Bob's contacts below the recordings' level
    bool once;
    int64_t allowed;  // 0: no file at all
  };
  const std::vector<Case> cases = {
      {"Carol too old", {kCarolAtBob}, false, 2},
      {"both members too old", {kAliceAtBob, kCarolAtBob}, false, 1},
      {"both too old, view-once", {kAliceAtBob, kCarolAtBob}, true, 0},
  };
  StartAll();
  const std::string chat = NewGroup(*bob_, {kAliceAtBob, kCarolAtBob});
  ASSERT_FALSE(chat.empty());
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Outbox(*alice_).empty() && EngineInternals::Outbox(*carol_).empty(); }));
  Stop(*alice_);
  Stop(*carol_);
  Bytes bob_box;
  EngineInternals::With(*bob_, [&](core::Account& acc, State&, Prefs&) { bob_box = acc.MyBox(); });
  ASSERT_TRUE(WaitUntil([&] {
    return relay_.server().mailboxes().Contents(bob_box).value_or(std::vector<relay::Packet>{}).empty();
  }));

  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EngineInternals::With(*bob_, [&](core::Account& acc, State&, Prefs&) {
      for (const auto& id : {kAliceAtBob, kCarolAtBob}) acc.ContactByID(id)->PeerLv = core::kProtocolLevel;
      for (const std::string& id : t.old) acc.ContactByID(id)->PeerLv = 4;
    });
    const int64_t puts = relay_.Requests("/v1/file");
    // The desktop is away too while Bob sends: its row shows the file.
    Stop(*bob_desk_);
    const std::string id = Send(*bob_, chat, Kind::kVoice, t.once);
    const std::string file = FileFor(*bob_, *bob_desk_, id);
    const int64_t allowed = file.empty() ? 0 : Allowed(file);
    Start(*bob_desk_);
    if (t.allowed == 0) {
      EXPECT_EQ(relay_.Requests("/v1/file"), puts);
      EXPECT_TRUE(file.empty());
      EXPECT_FALSE(Line(*bob_, chat, id)->Media->Once) << "the sender's note stays playable";
      EXPECT_TRUE(bob_->MediaData(chat, id).Found);
      continue;
    }
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(allowed, t.allowed);
    EXPECT_EQ(relay_.Requests("/v1/file"), puts + 1);
    ASSERT_TRUE(WaitUntil([&] { return Fetched(*bob_desk_, chat, id, Kind::kVoice); }));
  }
}

// One-to-one files and the own devices: what Bob's phone sends reaches his
// desktop as a sent copy, and what Alice sends reaches both of Bob's
// devices; each device fetches the file once and the relay allows exactly
// that many fetches.
TEST_F(GroupMediaTest, OwnDevicesFetchTheirCopyOnce) {
  struct Case {
    const char* name;
    Engine* sender;
    std::string chat;   // at the sender
    Engine* held;       // stopped while the body arrives
    std::vector<std::pair<Engine*, std::string>> shows;  // device and its chat key
  };
  const std::vector<Case> cases = {
      {"Bob's phone to Alice", bob_.get(), kAliceAtBob, alice_.get(),
       {{alice_.get(), kBobAtAlice}, {bob_desk_.get(), kAliceAtBob}}},
      {"Alice to Bob's phone and desktop", alice_.get(), kBobAtAlice, bob_.get(),
       {{bob_.get(), kAliceAtBob}, {bob_desk_.get(), kAliceAtBob}}},
  };
  for (const Case& c : cases) {
    for (Kind k : {Kind::kPhoto, Kind::kVoice}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(k));
      for (Engine* e : {alice_.get(), bob_.get(), bob_desk_.get()}) {
        if (e == c.held) {
          Stop(*e);
        } else {
          Start(*e);
        }
      }
      const std::string id = Send(*c.sender, c.chat, k, false);
      const std::string file = FileFor(*c.sender, *c.held, id);
      ASSERT_FALSE(file.empty());
      EXPECT_EQ(Allowed(file), 2);
      Start(*c.held);
      for (const auto& [e, chat] : c.shows) {
        ASSERT_TRUE(WaitUntil([&] { return Fetched(*e, chat, id, k); }));
      }
      EXPECT_EQ(relay_.Requests("/v1/file/" + file), 2);
      EXPECT_FALSE(relay_.server().files().Info(file).has_value());
    }
  }
}

// View-once files in a group: the sender keeps no viewable copy once the
// file is up and its other devices get no copy to fetch; each member sees
// it until closing it, which deletes that member's bytes only.
TEST_F(GroupMediaTest, ViewOnceInAGroupIsFetchedByMembersAloneAndGoesWhenClosed) {
  StartAll();
  const std::string chat = NewGroup(*bob_, {kAliceAtBob, kCarolAtBob});
  ASSERT_FALSE(chat.empty());

  for (Kind k : {Kind::kPhoto, Kind::kVoice}) {
    SCOPED_TRACE(Name(k));
    Stop(*carol_);
    const std::string id = Send(*bob_, chat, k, true);
    EXPECT_FALSE(Shown(*bob_, chat, id, k).has_value()) << "own view-once files are never shown";
    const std::string file = FileFor(*bob_, *carol_, id);
    EXPECT_FALSE(EngineInternals::Media(*bob_, chat, id).has_value()) << "the plain copy went after the upload";
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Allowed(file), 2) << "no copy for Bob's desktop";
    Start(*carol_);

    ASSERT_TRUE(WaitUntil([&] { return Fetched(*alice_, chat, id, k) && Fetched(*carol_, chat, id, k); }));
    EXPECT_TRUE(Line(*alice_, chat, id)->IsOnce());
    ASSERT_TRUE(WaitUntil([&] { return Line(*bob_desk_, chat, id).has_value(); }));
    EXPECT_TRUE(EngineInternals::Downloads(*bob_desk_).empty());
    EXPECT_FALSE(EngineInternals::Media(*bob_desk_, chat, id).has_value());
    EXPECT_EQ(relay_.Requests("/v1/file/" + file), 2);

    EXPECT_EQ(Tracked(*bob_, chat, id).Need, 2);
    alice_->PhotoClosed(chat, id);
    EXPECT_FALSE(Line(*alice_, chat, id).has_value());
    EXPECT_FALSE(EngineInternals::Media(*alice_, chat, id).has_value());
    EXPECT_EQ(Shown(*carol_, chat, id, k), Cleaned(k)) << "Carol's copy waits for her own closing";
    // Bob's line counts as viewed once both members have closed it.
    ASSERT_TRUE(WaitUntil([&] { return Tracked(*bob_, chat, id).Viewed.size() == 1; }));
    EXPECT_EQ(Tracked(*bob_, chat, id).Viewed[0], kAliceAtBob);
    EXPECT_FALSE(Line(*bob_, chat, id)->Viewed);
    carol_->PhotoClosed(chat, id);
    EXPECT_FALSE(Line(*carol_, chat, id).has_value());
    EXPECT_FALSE(EngineInternals::Media(*carol_, chat, id).has_value());
    ASSERT_TRUE(WaitUntil([&] {
      auto line = Line(*bob_, chat, id);
      return !line || line->Viewed;
    }));
  }
}

}  // namespace
}  // namespace zelvo::engine

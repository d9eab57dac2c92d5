// Copies of what one own device sent, replayed on another.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/account/body.h"
#include "core/account/sync.h"
#include "core/ids.h"
#include "engine/sync_world.h"

namespace zelvo::engine {
namespace {

using testing::SyncWorld;

class SyncSentTest : public SyncWorld {
 protected:
  core::Body Body(std::string kind) { return core::NewBody(std::move(kind), clock_.Now()); }
  core::Body Text(const std::string& text) {
    core::Body b = Body("text");
    b.Text = text;
    return b;
  }
  static core::PhotoRef Photo(bool once) {
    return core::PhotoRef{.File = Base64Url(Bytes(16, 1)), .Key = Bytes(32, 2), .SHA = Bytes(32, 3),
                          .Size = 256 * 1024, .W = 4, .H = 3, .Once = once};
  }
  static core::MediaRef Voice(bool once) {
    return core::MediaRef{.File = Base64Url(Bytes(16, 4)), .Key = Bytes(32, 5), .SHA = Bytes(32, 6),
                          .Size = 256 * 1024, .Dur = 2'000, .Mime = "audio/webm", .Wave = Bytes{1, 2, 3}, .Once = once};
  }
  // The copy of `b` from one device to the other, to Bob or to the group.
  bool Copy(Engine& from, Engine& to, const core::Body& b, bool group = false) {
    core::Sync s{.Op = "sent", .Msg = b};
    if (group) {
      s.G = Group();
      s.Msg->G = Group();
    } else {
      s.Peer = BobSign();
    }
    return Pass(from, to, s);
  }
  size_t Downloads(Engine& e) { return EngineInternals::Downloads(e).size(); }
};

// A text, a photo and a voice note sent to Bob on either device appear on
// the other as own lines in state sent; files wait for their download, but
// a view-once one; a copy taken twice leaves one line and one download.
TEST_F(SyncSentTest, OneToOneLinesBothWays) {
  for (bool from_phone : {true, false}) {
    SCOPED_TRACE(from_phone ? "phone to desktop" : "desktop to phone");
    Engine& from = from_phone ? *phone_ : *desk_;
    Engine& to = from_phone ? *desk_ : *phone_;
    core::Body text = Text("привет");
    text.Q = true;
    core::Body photo = Body("photo");
    photo.Text = "подпись";
    photo.Photo = Photo(false);
    core::Body once = Body("photo");
    once.Photo = Photo(true);
    core::Body voice = Body("voice");
    voice.Media = Voice(false);
    const size_t downloads = Downloads(to);
    for (int round = 0; round < 2; ++round) {
      for (const core::Body* b : {&text, &photo, &once, &voice}) ASSERT_TRUE(Copy(from, to, *b));
    }
    std::vector<core::Msg> lines = EngineInternals::Messages(to, kBob);
    for (const core::Body* b : {&text, &photo, &once, &voice}) {
      SCOPED_TRACE(b->T);
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const core::Msg& m) { return m.ID == b->ID; }), 1);
      auto m = Line(to, kBob, b->ID);
      ASSERT_TRUE(m);
      EXPECT_TRUE(m->Mine);
      EXPECT_EQ(m->State, core::kSent);
      EXPECT_EQ(m->At, b->At);
    }
    EXPECT_TRUE(Line(to, kBob, text.ID)->Quiet);
    EXPECT_EQ(Line(to, kBob, photo.ID)->Text, "подпись");
    EXPECT_EQ(Line(to, kBob, photo.ID)->Photo->File, "");
    EXPECT_EQ(Line(to, kBob, voice.ID)->Media->Wave, (Bytes{1, 2, 3}));
    EXPECT_EQ(Line(to, kBob, voice.ID)->Text, "");
    EXPECT_EQ(Downloads(to), downloads + 2);
  }
}

// Edits, deletions, reactions and timer changes replay on own lines.
TEST_F(SyncSentTest, ChangesReplay) {
  core::Body text = Text("первое");
  text.At = clock_.Now().count() - 10;
  ASSERT_TRUE(Copy(*phone_, *desk_, text));
  core::Body edit = Body("edit");
  edit.Ref = text.ID;
  edit.Text = "исправлено";
  ASSERT_TRUE(Copy(*phone_, *desk_, edit));
  EXPECT_EQ(Line(*desk_, kBob, text.ID)->Text, "исправлено");
  core::Body react = Body("react");
  react.Ref = text.ID;
  react.Emo = "👍";
  ASSERT_TRUE(Copy(*phone_, *desk_, react));
  EXPECT_EQ(Line(*desk_, kBob, text.ID)->Tally->Reacts.at(""), "👍");
  core::Body del = Body("del");
  del.Refs = std::vector<std::string>{text.ID};
  ASSERT_TRUE(Copy(*phone_, *desk_, del));
  EXPECT_TRUE(Line(*desk_, kBob, text.ID)->Deleted);

  core::Body timer = Body("timer");
  timer.Timer = 3600;
  ASSERT_TRUE(Copy(*phone_, *desk_, timer));
  ASSERT_TRUE(Copy(*phone_, *desk_, timer));
  EXPECT_EQ(desk_->Contact(kBob).first.Timer, 3600);
  auto line = Line(*desk_, kBob, timer.ID);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->SysK->k, "sys.timer.set.me");
}

// A note copied into the notes to self takes this device's clock and notes
// timer; files in the notes are not copied this way.
TEST_F(SyncSentTest, NotesToSelfStampedHere) {
  ASSERT_TRUE(desk_->SetTimer(std::string(kSelfChat), 30));
  core::Body text = Text("заметка");
  text.At = 1;
  ASSERT_TRUE(Pass(*phone_, *desk_, core::Sync{.Op = "sent", .Msg = text}));
  auto m = Line(*desk_, std::string(kSelfChat), text.ID);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->At, clock_.Now().count());
  EXPECT_EQ(m->TTL, 30);
  core::Body photo = Body("photo");
  photo.Photo = Photo(false);
  ASSERT_TRUE(Pass(*phone_, *desk_, core::Sync{.Op = "sent", .Msg = photo}));
  EXPECT_FALSE(Line(*desk_, std::string(kSelfChat), photo.ID));
}

// Group copies: texts and polls, votes, files from the own contact, timers,
// a group made on the other device and a leave.
TEST_F(SyncSentTest, GroupCopies) {
  core::Body text = Text("всем");
  ASSERT_TRUE(Copy(*phone_, *desk_, text, true));
  ASSERT_TRUE(Copy(*phone_, *desk_, text, true));
  EXPECT_EQ(EngineInternals::Messages(*desk_, GroupKey()).size(), 1u);
  EXPECT_TRUE(Line(*desk_, GroupKey(), text.ID)->Mine);

  core::Body poll = Body("poll");
  poll.Poll = core::Poll{.Q = "Куда?", .Opts = {"Лес", "Река"}};
  ASSERT_TRUE(Copy(*phone_, *desk_, poll, true));
  ASSERT_TRUE(Line(*desk_, GroupKey(), poll.ID)->Poll);
  core::Body vote = Body("vote");
  vote.Ref = poll.ID;
  vote.Ch = std::vector<int64_t>{1};
  ASSERT_TRUE(Copy(*phone_, *desk_, vote, true));
  EXPECT_EQ(Line(*desk_, GroupKey(), poll.ID)->Tally->Votes.at(""), (std::vector<int64_t>{1}));

  core::Body photo = Body("photo");
  photo.Photo = Photo(false);
  ASSERT_TRUE(Copy(*phone_, *desk_, photo, true));
  ASSERT_EQ(EngineInternals::Downloads(*desk_).size(), 1u);
  EXPECT_EQ(EngineInternals::Downloads(*desk_)[0].Contact, core::kOwnID);

  core::Body timer = Body("timer");
  timer.Timer = 300;
  EngineInternals::ApplySync(*desk_, core::Sync{.Op = "sent", .G = Group(), .Msg = timer});
  EngineInternals::With(*desk_, [](core::Account& a, State&, Prefs&) { EXPECT_EQ(a.Groups.at(0)->Timer, 300); });
  EXPECT_EQ(Line(*desk_, GroupKey(), timer.ID)->SysK->k, "sys.timer.set.me");

  // Made on the phone: the desktop had no earlier state.
  EngineInternals::ApplySync(*desk_, core::Sync{.Op = "sent", .G = Group(), .Msg = Body("group")});
  std::vector<std::string> keys;
  for (const core::Msg& m : EngineInternals::Messages(*desk_, GroupKey())) {
    if (!m.Sys.empty()) keys.push_back(m.SysK->k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"sys.timer.set.me", "sys.grp.created.me", "sys.timer.default"}));

  ASSERT_TRUE(EngineInternals::SetCP(*desk_, GroupKey(), [](ChatPrefs& p) { p.Pin = 7; }));
  EngineInternals::ApplySync(*desk_, core::Sync{.Op = "sent", .G = Group(), .Msg = Body("gleave")});
  EXPECT_EQ(CP(*desk_, GroupKey()).Pin, 0);
  EXPECT_EQ(EngineInternals::Messages(*desk_, GroupKey()).back().SysK->k, "sys.grp.left.me");
}

// A copy for a chat this device cannot show leaves nothing.
TEST_F(SyncSentTest, UnusableChatsTakeNothing) {
  AddContact(*desk_, "9999999999999999", "Член группы", Bytes(32, 0x99), true);
  AddContact(*phone_, "9999999999999999", "Член группы", Bytes(32, 0x99), true);
  core::Body text = Text("никуда");
  ASSERT_TRUE(Pass(*phone_, *desk_, core::Sync{.Op = "sent", .Peer = Bytes(32, 0x99), .Msg = text}));
  EXPECT_TRUE(EngineInternals::Messages(*desk_, "9999999999999999").empty());
  ASSERT_TRUE(EngineInternals::SetCP(*desk_, GroupKey(), [](ChatPrefs& p) { p.Hidden = true; }));
  EXPECT_EQ(EngineInternals::ApplySync(*desk_, core::Sync{.Op = "sent", .G = Group(), .Msg = text}), 0u);
  EXPECT_TRUE(EngineInternals::Messages(*desk_, GroupKey()).empty());
}

}  // namespace
}  // namespace zelvo::engine

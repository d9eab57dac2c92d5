// History forwarding on the linked desktop: Bob's bodies that the phone
// received and copied in "in" records, carried to the desktop as the relay
// would, become Bob's lines there; what the desktop must not show is left
// out and changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "core/account/sync.h"
#include "core/account_fixtures.h"
#include "core/ids.h"
#include "engine/groups/groups.h"
#include "engine/sync_world.h"
#include "engine/chats/timer_texts.h"

namespace zelvo::engine {
namespace {

// Body makes a message of Bob's, Forward lets the phone accept it and carries the resulting record
// to the desktop. Tests of what the desktop itself refuses skip the phone: they build the record
// with In and give it straight to ApplySync, so nothing the phone might leave out can hide a
// missing check.
class FwdInTest : public testing::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this line the
    // code below would go on with engines that may not have been set up.
    if (HasFatalFailure()) return;
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->PeerLv = 7; });
    // The desktop was first listed in version 2: Bob knew no list yet.
    EngineInternals::FwdStart(*phone_, core::DevID{7}, 2);
  }
  // A body of `kind` (in group `g` when given) that the fixtures call
  // valid, new and sent now; each one a millisecond after the last.
  core::Body Body(const std::string& kind, const std::string& g = "") {
    // The clock moves before it is read, so bodies made in a row have rising times, and an edit or
    // deletion is later than the text made before it.
    clock_.Advance(1);
    core::Body b = core::testing::Valid(kind);
    // A fresh ID is needed because the desktop takes a repeated one for the same message arriving
    // again.
    b.ID = core::NewID();
    b.At = clock_.Now().count();
    b.G = g;
    return b;
  }
  // The phone accepts `b` from Bob; its copies go to the desktop. Gives
  // how many records the desktop took.
  int Forward(const core::Body& b) {
    // The last argument follows from the body: true when it names a group. The result counts
    // records taken, not changes made, so a repeated text gives 1 again.
    EngineInternals::FwdIn(*phone_, kBob, b, !b.G.empty());
    return Carry(*phone_, *desk_);
  }
  // An "in" record as the desktop's protocol layer hands it over.
  static core::Sync In(const core::Body& b, Bytes peer = BobSign()) {
    // The sender is named by signing key, not by contact ID; the desktop has to find the contact
    // from it.
    return core::Sync{.Op = "in", .Peer = std::move(peer), .G = b.G, .Msg = b};
  }
  int64_t DeskTimer(const std::string& id) {
    // Starts at -1 so that a read that did not happen cannot pass for 0, which means the timer is
    // off.
    int64_t t = -1;
    EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) { t = a.ContactByID(id)->Timer; });
    return t;
  }
  size_t Count(const std::string& chat, const std::string& id) {
    size_t n = 0;
    for (const core::Msg& m : EngineInternals::Messages(*desk_, chat)) n += m.ID == id ? 1 : 0;
    return n;
  }
};

TEST_F(FwdInTest, BobsLinesShowWithTheirFilesOnThePhone) {
  struct Case {
    std::string kind;
    std::optional<core::PhotoRef> photo;
    std::optional<core::MediaRef> media;
  };
  // Apart from the text and the reply target, the expected values come from the bodies the
  // fixtures build, so a change there must be repeated in this table. The size is -1 on the
  // desktop, and no download is queued.
  const Bytes wave(64, 4);
  const Case cases[] = {
      {"text", std::nullopt, std::nullopt},
      {"photo", core::PhotoRef{.Size = -1, .W = 640, .H = 480}, std::nullopt},
      {"voice", std::nullopt, core::MediaRef{.Size = -1, .Dur = 5000, .Mime = "audio/webm", .Wave = wave}},
      {"round", std::nullopt, core::MediaRef{.Size = -1, .Dur = 60000, .Mime = "video/mp4", .Wave = wave}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    core::Body b = Body(c.kind);
    b.Text = c.kind == "voice" || c.kind == "round" ? "" : "подпись " + c.kind;
    b.Re = core::testing::kOtherID;
    ASSERT_EQ(Forward(b), 1);
    std::optional<core::Msg> m = Line(*desk_, kBob, b.ID);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Mine);
    // In a one-to-one chat the sender goes without saying and From stays empty; the group test
    // below expects Bob's ID there.
    EXPECT_EQ(m->From, "");
    EXPECT_EQ(m->At, b.At);
    EXPECT_EQ(m->Text, b.Text);
    EXPECT_EQ(m->Re, b.Re);
    EXPECT_EQ(m->Photo, c.photo);
    EXPECT_EQ(m->Media, c.media);
  }
  // Nothing is fetched: the files are only on the phone.
  EXPECT_TRUE(EngineInternals::Downloads(*desk_).empty());
  const std::vector<std::string> changes = desk_host_.Changes();
  EXPECT_NE(std::find(changes.begin(), changes.end(), kBob), changes.end());
}

TEST_F(FwdInTest, EditReactionAndDeletionApplyAsBobsInTheirOrder) {
  core::Body text = Body("text");
  text.Text = "первое";
  ASSERT_EQ(Forward(text), 1);
  // A text that arrives twice stays one line.
  ASSERT_EQ(Forward(text), 1);
  EXPECT_EQ(Count(kBob, text.ID), 1u);

  core::Body edit = Body("edit");
  edit.Ref = text.ID;
  edit.Text = "исправлено";
  ASSERT_EQ(Forward(edit), 1);
  EXPECT_EQ(Line(*desk_, kBob, text.ID)->Text, "исправлено");
  // The edit time is the one in Bob's body, not the moment the copy reached the desktop.
  EXPECT_EQ(Line(*desk_, kBob, text.ID)->EditAt, edit.At);

  core::Body react = Body("react");
  react.Ref = text.ID;
  ASSERT_EQ(Forward(react), 1);
  EXPECT_EQ(Line(*desk_, kBob, text.ID)->Tally->Reacts.at(kBob), "👍");

  core::Body del = Body("del");
  del.Refs = std::vector<std::string>{text.ID};
  ASSERT_EQ(Forward(del), 1);
  EXPECT_TRUE(Line(*desk_, kBob, text.ID)->Deleted);

  // A deletion that comes before its message leaves the message deleted.
  core::Body later = Body("text");
  core::Body early_del = Body("del");
  early_del.Refs = std::vector<std::string>{later.ID};
  // There is no line to delete yet, still the record is taken. The desktop has to remember the
  // deletion until the text arrives, and then keep the line only as an empty, deleted one.
  ASSERT_EQ(Forward(early_del), 1);
  ASSERT_EQ(Forward(later), 1);
  std::optional<core::Msg> tomb = Line(*desk_, kBob, later.ID);
  ASSERT_TRUE(tomb);
  EXPECT_TRUE(tomb->Deleted);
  EXPECT_EQ(tomb->Text, "");
}

TEST_F(FwdInTest, TimerCopyAppliesOnce) {
  core::Body timer = Body("timer");
  timer.Timer = 300;
  ASSERT_EQ(Forward(timer), 1);
  EXPECT_EQ(DeskTimer(kBob), 300);
  // The timer and its line are on the desktop's disk.
  ReopenDesk();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(DeskTimer(kBob), 300);
  std::optional<core::Msg> line = Line(*desk_, kBob, timer.ID);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line->SysK, TimerLine(300, false));
  EXPECT_EQ(line->At, timer.At);

  // The same copy again, after the timer was changed since: no second
  // line, the newer timer stays.
  EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->Timer = 60; });
  // Applied directly because Forward would count a repeated copy as taken; the 0 here shows that
  // nothing changed. The old copy's 300 must not replace the 60 set since.
  EXPECT_EQ(EngineInternals::ApplySync(*desk_, In(timer)), 0u);
  EXPECT_EQ(DeskTimer(kBob), 60);
  EXPECT_EQ(Count(kBob, timer.ID), 1u);

  // Off is a timer change too.
  core::Body off = Body("timer");
  // If 0 were read as "no value", the timer would stay at 60.
  off.Timer = 0;
  ASSERT_EQ(Forward(off), 1);
  EXPECT_EQ(DeskTimer(kBob), 0);
  EXPECT_EQ(*Line(*desk_, kBob, off.ID)->SysK, TimerLine(0, false));
}

TEST_F(FwdInTest, CopiesTheDesktopMustNotShowChangeNothing) {
  // Each row sets only the one thing that stands in the way, and has its own contact, so nothing
  // left by one row can explain the result of another.
  struct Case {
    const char* what;
    std::string contact;  // the chat that must stay untouched
    bool group_only = false;
    bool pending = false;
    bool hidden = false;
    bool once = false;
    bool no_contact = false;
    bool on_phone = false;
    int64_t since = 0;  // the chat's history cut, from now
  };
  const Case cases[] = {
      {.what = "peer is no contact", .contact = "d0d0d0d0d0d0d0d1", .no_contact = true},
      {.what = "group-only contact", .contact = "d0d0d0d0d0d0d0d2", .group_only = true},
      {.what = "contact awaiting its signed hello", .contact = "d0d0d0d0d0d0d0d3", .pending = true},
      {.what = "hidden chat", .contact = "d0d0d0d0d0d0d0d4", .hidden = true},
      {.what = "view-once photo", .contact = "d0d0d0d0d0d0d0d5", .once = true},
      {.what = "before the history cut", .contact = "d0d0d0d0d0d0d0d6", .since = 1000},
      {.what = "on the main device", .contact = "d0d0d0d0d0d0d0d7", .on_phone = true},
  };
  uint8_t tag = 0xd1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key changes with each row, the first one included: 0xd1 belongs to no contact, which is
    // what that row tests.
    const Bytes sign(32, tag++);
    // On the phone, the contact and the text are ordinary; the record is refused only because this
    // is the main device.
    Engine& e = c.on_phone ? *phone_ : *desk_;
    if (!c.no_contact) {
      AddContact(e, c.contact, "Дина", sign, c.group_only);
      if (c.pending) {
        EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { a.ContactByID(c.contact)->WaitTr = {1}; });
      }
    }
    if (c.hidden || c.since != 0) {
      // With 1000 the cut lies a second ahead. Body then moves the clock by one millisecond, so
      // the message is 999 milliseconds older than the cut.
      const int64_t since = clock_.Now().count() + c.since;
      ASSERT_TRUE(EngineInternals::SetCP(e, c.contact, [&](ChatPrefs& p) {
        p.Hidden = c.hidden;
        p.Since = c.since != 0 ? since : 0;
      }));
    }
    core::Body b = Body(c.once ? "photo" : "text");
    if (c.once) b.Photo->Once = true;
    EXPECT_EQ(EngineInternals::ApplySync(e, In(b, sign)), 0u);
    EXPECT_TRUE(EngineInternals::Messages(e, c.contact).empty());
  }
}

TEST_F(FwdInTest, HistoryCutOfHeldAndLiveCopies) {
  struct Case {
    const char* what;
    // A held copy is judged by when it was first seen, a live one by the clock on arrival. The
    // first row arrives 5 after the cut yet stays out, the second 5 before it yet shows. The cut
    // itself counts differently: too early for a held copy, late enough for a live one.
    int64_t held_at;  // from the cut; 0: not held
    int64_t now;      // from the cut
    bool shown;
  };
  const Case cases[] = {
      {"held, first seen at the cut", 0, 5, false},
      {"held, first seen after the cut", 1, -5, true},
      {"live, before the cut", 0, -1, false},
      {"live, at the cut", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body is made at the cut minus 999 in each row, yet two of the rows show it, so its own
    // time does not decide.
    const int64_t cut = clock_.Now().count() + 1000;
    ASSERT_TRUE(EngineInternals::SetCP(*desk_, kBob, [&](ChatPrefs& p) { p.Since = cut; }));
    core::Body b = Body("text");
    EngineInternals::FwdIn(*phone_, kBob, b, false);
    std::vector<Outgoing> rows = OwnRows(*phone_);
    // The record is carried by hand so that the clock can be set between sending and arrival.
    // Without the drop, the next row would find two records waiting instead of one.
    EngineInternals::DropOwnRows(*phone_);
    ASSERT_EQ(rows.size(), 1u);
    clock_.Set(cut + c.now);
    // The row's name decides, not held_at: the first row is held with an offset of 0 and passes
    // the cut itself, while live rows pass a plain 0. Keep the "held" prefix when renaming rows.
    const bool held = std::string(c.what).starts_with("held");
    EXPECT_TRUE(EngineInternals::Receive(*desk_, rows[0].Env, held ? cut + c.held_at : 0));
    EXPECT_EQ(Count(kBob, b.ID), c.shown ? 1u : 0u);
  }
}

TEST_F(FwdInTest, GroupCopiesJoinTheGroupChat) {
  // The body carries the bare group ID; the chat is looked up under its key, which has a "g" in
  // front.
  core::Body text = Body("text", Group());
  ASSERT_EQ(Forward(text), 1);
  std::optional<core::Msg> line = Line(*desk_, GroupKey(), text.ID);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->From, kBob);
  EXPECT_EQ(line->Text, text.Text);

  core::Body photo = Body("photo", Group());
  photo.Text = "с дачи";
  ASSERT_EQ(Forward(photo), 1);
  line = Line(*desk_, GroupKey(), photo.ID);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->From, kBob);
  EXPECT_EQ(line->Text, "с дачи");
  EXPECT_EQ(line->Photo, (core::PhotoRef{.Size = -1, .W = 640, .H = 480}));
  EXPECT_TRUE(EngineInternals::Downloads(*desk_).empty());

  core::Body timer = Body("timer", Group());
  timer.Timer = 3600;
  ASSERT_EQ(Forward(timer), 1);
  ASSERT_EQ(Forward(timer), 1);
  EXPECT_EQ(Count(GroupKey(), timer.ID), 1u);
  line = Line(*desk_, GroupKey(), timer.ID);
  ASSERT_TRUE(line);
  // A group's timer line names who changed it, unlike the line in a one-to-one chat.
  EXPECT_EQ(*line->SysK, timerLineBy("Боб", 3600));
  EXPECT_EQ(line->At, timer.At);

  core::Body edit = Body("edit", Group());
  edit.Ref = text.ID;
  edit.Text = "исправлено";
  ASSERT_EQ(Forward(edit), 1);
  EXPECT_EQ(Line(*desk_, GroupKey(), text.ID)->Text, "исправлено");

  const std::vector<std::string> changes = desk_host_.Changes();
  EXPECT_NE(std::find(changes.begin(), changes.end(), GroupKey()), changes.end());
}

TEST_F(FwdInTest, GroupCopiesTheDesktopMustNotShowChangeNothing) {
  struct Case {
    const char* what;
    std::string group;
    Bytes peer;
    bool hidden;
    bool on_phone;
  };
  const std::string unknown(32, 'e');
  const Case cases[] = {
      {"peer is no contact", Group(), Bytes(32, 0xee), false, false},
      {"group the account does not have", unknown, BobSign(), false, false},
      {"hidden group chat", Group(), BobSign(), true, false},
      {"on the main device", Group(), BobSign(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine& e = c.on_phone ? *phone_ : *desk_;
    if (c.hidden) {
      // The setting stays after its row. The next row runs on the phone and is not affected, but a
      // desktop row for the same group added after this one would be refused for being hidden,
      // whatever it meant to test.
      ASSERT_TRUE(EngineInternals::SetCP(e, "g" + c.group, [](ChatPrefs& p) { p.Hidden = true; }));
    }
    // A timer is tried as well because it leaves a line of its own in the chat, which must not
    // appear either.
    for (const char* kind : {"text", "photo", "timer"}) {
      core::Body b = Body(kind, c.group);
      EXPECT_EQ(EngineInternals::ApplySync(e, In(b, c.peer)), 0u) << kind;
      EXPECT_TRUE(EngineInternals::Messages(e, "g" + c.group).empty()) << kind;
    }
  }
}

}  // namespace
}  // namespace zelvo::engine

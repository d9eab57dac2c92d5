// The notes-to-self chat on one device: stamping, the notes timer, photo
// notes and a note that could not be stored.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/peer_world.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::EngineWorld;

const std::string kSelf(kSelfChat);

class SelfTest : public EngineWorld {
 protected:
  void SetUp() override {
    e_ = Open();
    ASSERT_TRUE(e_);
  }
  // Reads from whichever engine e_ holds now, so after a reopen it shows what was loaded from the
  // store.
  std::vector<core::Msg> Notes() { return EngineInternals::Messages(*e_, kSelf); }

  std::unique_ptr<Engine> e_;
};

TEST_F(SelfTest, NotesAreSentAtOnceWithTheNotesTimer) {
  struct Case {
    int64_t timer;
    const char* line_key;
  };
  // Each round adds two lines, the timer's system line and then the note, so notes[1] is the note
  // sent under the 30-second timer.
  for (const Case c : {Case{30, "sys.timer.set.me"}, Case{0, "sys.timer.off.me"}}) {
    SCOPED_TRACE(c.timer);
    ASSERT_TRUE(e_->SetTimer(kSelf, c.timer));
    EXPECT_EQ(Notes().back().SysK->k, c.line_key);
    EXPECT_EQ(e_->Self().Timer, c.timer);
    clock_.Advance(1'000);
    // Quiet is requested here but does not stay on the stored note, as checked below.
    ASSERT_TRUE(e_->SendTextOpt(kSelf, "заметка", SendOpt{.Quiet = true}));
    const core::Msg note = Notes().back();
    EXPECT_EQ(note.Text, "заметка");
    EXPECT_TRUE(note.Mine);
    EXPECT_EQ(note.State, core::kSent);
    EXPECT_EQ(note.At, clock_.Now().count());
    EXPECT_EQ(note.TTL, c.timer);
    // The timer is in seconds and Expire in milliseconds: 30 gives At + 30'000, and 0 means the
    // note does not expire.
    EXPECT_EQ(note.Expire, c.timer > 0 ? note.At + c.timer * 1000 : 0);
    EXPECT_FALSE(note.Quiet);
    EXPECT_EQ(e_->Pending(), 0);
  }
  // Turning the timer off left the earlier note as it was stamped.
  auto notes = Notes();
  EXPECT_EQ(notes[1].TTL, 30);
  EXPECT_NE(notes[1].Expire, 0);
  // Stored, and told to the host.
  ASSERT_TRUE(testing::WaitUntil([&] { return host_.Changes().size() >= 4; }));
  for (const std::string& key : host_.Changes()) EXPECT_EQ(key, kSelf);
  // The old engine is closed before Open runs, since assigning to e_ would destroy it only
  // afterwards.
  e_->Close();
  e_ = Open();
  // Two rounds of two lines. Only a second has passed since the first note, so its timer has not
  // removed it.
  EXPECT_EQ(Notes().size(), 4u);
  EXPECT_EQ(e_->Self().Timer, 0);
}

TEST_F(SelfTest, Summary) {
  EXPECT_EQ(e_->Self(), SelfInfo{});
  ASSERT_TRUE(e_->SendText(kSelf, "первая"));
  const int64_t first = clock_.Now().count();
  clock_.Advance(5'000);
  core::Msg planned;
  planned.ID = std::string(32, '7');
  planned.Mine = true;
  planned.At = clock_.Now().count();
  planned.Text = "потом";
  planned.State = core::kPlanned;
  // The planned line is five seconds newer than the sent note, yet Last below stays at the sent
  // one.
  EngineInternals::AddLine(*e_, kSelf, planned);
  ASSERT_TRUE(e_->SetDraft(kSelf, "набросок", ""));
  EXPECT_EQ(e_->Self(), (SelfInfo{.Last = first, .Draft = "набросок", .Timer = 0}));
}

TEST_F(SelfTest, RefusedNotesStoreNothing) {
  Status s = e_->SendText(kSelf, std::string(70'000, 'a'));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(i18n::E("err.msg.tooLong")));
  EXPECT_TRUE(Notes().empty());

  // Only the first write of the chat fails, so the same call succeeds on the second try without
  // healing the disk.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"chat-self"}, .nth = 1});
  EXPECT_FALSE(e_->SendText(kSelf, "не сохранится"));
  EXPECT_TRUE(Notes().empty());
  ASSERT_TRUE(e_->SendText(kSelf, "сохранится"));
  e_->Close();
  e_ = Open();
  // The reload shows that the failed note did not reach the disk along with the later one.
  auto notes = Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "сохранится");
}

TEST_F(SelfTest, TimerStaysWhenPreferencesCannotBeWritten) {
  disk_->Inject({.op = DiskOp::kWrite, .names = {"prefs"}, .nth = 1});
  EXPECT_FALSE(e_->SetTimer(kSelf, 300));
  EXPECT_EQ(e_->Self().Timer, 0);
  // A failed preferences write leaves no trace: the timer keeps its old value and no system line
  // announces a change.
  EXPECT_TRUE(Notes().empty());
}

TEST_F(SelfTest, PhotoNotesUpToTheirLimit) {
  // This is the largest size accepted; one byte more is refused below. The filler bytes are no
  // real image, so the width and height come from the arguments.
  const Bytes largest(16'711'680, 0xAB);
  ASSERT_TRUE(EngineInternals::QueueSelfPhoto(*e_, largest, 4000, 3000));
  auto notes = Notes();
  ASSERT_EQ(notes.size(), 1u);
  ASSERT_TRUE(notes[0].Photo);
  EXPECT_EQ(notes[0].Photo->W, 4000);
  EXPECT_EQ(notes[0].Photo->H, 3000);
  EXPECT_EQ(notes[0].State, core::kSent);
  Result<Bytes> stored = e_->ExportPhoto(kSelf, notes[0].ID);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, largest);

  Bytes over(16'711'681, 0xAB);
  // The tiny dimensions leave the byte count as the reason for refusal.
  Status s = EngineInternals::QueueSelfPhoto(*e_, over, 1, 1);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(i18n::E("err.photo.tooBig")));
  EXPECT_EQ(Notes().size(), 1u);
  EXPECT_EQ(e_->Pending(), 0);
}

}  // namespace
}  // namespace zelvo::engine

// Forwarding one message to up to five chats: what can be forwarded, the
// checks of the targets, what each target gets, and partial failures.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/life/coded_errors.h"
#include "engine/errors.h"
#include "engine/peer_world.h"
#include "media_fixtures.h"
#include "pic/clean.h"
#include "pic_fixtures.h"

namespace zelvo::engine {
namespace {

using testing::kBob;
using testing::ExpectErr;
using testing::PeerWorld;

// Each ID is one character repeated 32 times and names a line that SetUp puts into Bob's chat.
// kAbsentLine is the exception: it is not added, so looking it up must find nothing.
const std::string kTextLine(32, 'a'), kSysLine(32, 'b'), kCallLine(32, 'c'), kGoneLine(32, 'd'), kOnceLine(32, 'e'),
    kPlanLine(32, 'f'), kPollLine(32, '1'), kPhotoLine(32, '2'), kVoiceLine(32, '3'), kAbsentLine(32, '9');
// A contact without keys: every send to it fails.
constexpr char kKeyless[] = "00000000000000c0";
const std::string kSelf(kSelfChat);

// Bob's chat starts with nine lines, one for each kind of message that forwarding treats in its
// own way. Two tests below expect ten lines after one forward into that chat, so a line added in
// SetUp changes their count too.
class ForwardTest : public PeerWorld {
 protected:
  void SetUp() override {
    PeerWorld::SetUp();
    // The edit runs after the defaults are set, so each call below states only how its line
    // differs from a plain text. What is not cleared stays: the photo line keeps "текст", which
    // serves as its caption.
    auto add = [&](const std::string& id, auto edit) {
      core::Msg m{.ID = id, .At = clock_.Now().count(), .Text = "текст"};
      edit(m);
      ASSERT_TRUE(EngineInternals::AddLine(*e_, kBob, m));
    };
    // The reply target and the quiet flag are set here so that a forward has something to drop;
    // with default values, the checks that neither travels along would prove nothing.
    add(kTextLine, [](core::Msg& m) { m.Re = kSysLine, m.Quiet = true; });
    add(kSysLine, [](core::Msg& m) { m.Text.clear(), m.Sys = "системная"; });
    add(kCallLine, [](core::Msg& m) { m.Call = core::CallNote{}; });
    add(kGoneLine, [](core::Msg& m) { m.Deleted = true; });
    // Differs from kPhotoLine by Once alone, so its refusal can come only from that flag.
    add(kOnceLine, [](core::Msg& m) { m.Photo = core::PhotoRef{.W = 8, .H = 6, .Once = true}; });
    add(kPlanLine, [](core::Msg& m) { m.Mine = true, m.State = core::kPlanned; });
    add(kPollLine, [](core::Msg& m) { m.Text.clear(), m.Poll = core::Poll{.Q = "?", .Opts = {"a", "b"}}; });
    add(kPhotoLine, [](core::Msg& m) { m.Photo = core::PhotoRef{.W = 8, .H = 6}; });
    add(kVoiceLine, [](core::Msg& m) {
      m.Text.clear(), m.Media = core::MediaRef{.Dur = 1000, .Mime = "audio/webm", .Wave = Bytes{9, 200, 31}};
    });
    KeylessContact(kKeyless);
  }
  std::vector<core::Msg> Lines(const std::string& chat) { return EngineInternals::Messages(*e_, chat); }
};

TEST_F(ForwardTest, OneToFiveTargets) {
  ExpectErr(e_->Forward(kBob, kTextLine, {}), ErrFwdTo());
  // The limit counts the list as given, before repeats are merged: six times the same chat is
  // refused, although it would come down to one target.
  ExpectErr(e_->Forward(kBob, kTextLine, std::vector<std::string>(6, kSelf)), ErrFwdTo());
  ASSERT_TRUE(e_->Forward(kBob, kTextLine, {kSelf, kSelf}));
  std::vector<core::Msg> notes = Lines(kSelf);
  ASSERT_EQ(notes.size(), 1u) << "a chat named twice gets it once";
  EXPECT_EQ(notes[0].Text, "текст");
  EXPECT_TRUE(notes[0].Fwd);
}

TEST_F(ForwardTest, OnlyLiveOrdinaryMessagesGo) {
  // The lines that exist but cannot go give the same error as the ID that does not exist.
  for (const std::string& id : {kAbsentLine, kSysLine, kCallLine, kGoneLine, kOnceLine, kPlanLine, kPollLine}) {
    SCOPED_TRACE(id);
    ExpectErr(e_->Forward(kBob, id, {kSelf}), ErrFwdNone());
  }
  EXPECT_TRUE(Lines(kSelf).empty());
  // An unknown source chat also ends in ErrFwdNone, not in ErrContactNone, which is kept for
  // unknown targets.
  ExpectErr(e_->Forward("0000000000000999", kTextLine, {kSelf}), ErrFwdNone());
}

TEST_F(ForwardTest, TextGoesAsANewForwardedMessage) {
  ASSERT_TRUE(e_->Forward(kBob, kTextLine, {kBob}));
  // The copy lands in the chat that holds the source, so it is taken as the newest line and told
  // apart by its ID.
  const core::Msg sent = Lines(kBob).back();
  EXPECT_NE(sent.ID, kTextLine);
  EXPECT_TRUE(sent.Mine);
  EXPECT_TRUE(sent.Fwd);
  EXPECT_TRUE(sent.Re.empty()) << "no reply target";
  EXPECT_FALSE(sent.Quiet) << "notifications on";
  std::vector<core::Body> got = BobGets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].T, "text");
  EXPECT_EQ(got[0].ID, sent.ID);
  EXPECT_TRUE(got[0].Fwd);
  EXPECT_FALSE(got[0].Q);
  EXPECT_EQ(got[0].Text, "текст");
}

TEST_F(ForwardTest, TargetRefusalsComeBeforeAnySend) {
  const std::string left = NewGroup(true);
  KeylessContact("00000000000000c1", true);
  struct Case {
    const char* name;
    std::string target;
    Error err;
  };
  const Case cases[] = {
      {"unknown contact", "0000000000000999", ErrContactNone()},
      {"group-only contact", "00000000000000c1", core::ErrGroupOnly()},
      {"unknown group", "g" + std::string(32, '7'), ErrGroupNone()},
      {"left group", left, ErrGroupLeft()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad target stands last on purpose. If targets were checked and sent to one by one, the
    // self chat and Bob would already have the message by then; the empty results after the loop
    // show that all checks come first.
    ExpectErr(e_->Forward(kBob, kTextLine, {kSelf, kBob, c.target}), c.err);
  }
  EXPECT_TRUE(Lines(kSelf).empty());
  EXPECT_TRUE(BobGets().empty());
}

TEST_F(ForwardTest, HiddenChatsForwardOnlyIntoHiddenChats) {
  ASSERT_TRUE(EngineInternals::SetCP(*e_, kBob, [](ChatPrefs& p) { p.Hidden = true; }));
  ExpectErr(e_->Forward(kBob, kTextLine, {kSelf}), ErrFwdHidden());
  // Bob's chat is hidden and would pass, but one visible target refuses the whole call, and Bob
  // gets nothing.
  ExpectErr(e_->Forward(kBob, kTextLine, {kBob, kKeyless}), ErrFwdHidden());
  EXPECT_TRUE(BobGets().empty());
  ASSERT_TRUE(EngineInternals::SetCP(*e_, kKeyless, [](ChatPrefs& p) { p.Hidden = true; }));
  Status s = e_->Forward(kBob, kTextLine, {kBob, kKeyless});
  ASSERT_FALSE(s) << "hidden targets pass the check; the keyless one fails to send";
  // A partial error means that at least one target was served, so the hidden check must have let
  // the list through.
  EXPECT_NE(s.error().As<ErrFwdPartial>(), nullptr);
  // A visible chat forwards anywhere.
  ASSERT_TRUE(EngineInternals::SetCP(*e_, kBob, [](ChatPrefs& p) { p.Hidden = false; }));
  EXPECT_TRUE(e_->Forward(kBob, kTextLine, {kSelf}));
}

TEST_F(ForwardTest, EveryTargetIsTriedAndCounted) {
  // A direct send supplies the error to compare with, so the test does not depend on its wording.
  Status keyless = e_->SendText(kKeyless, "x");
  ASSERT_FALSE(keyless);

  // Bob is named twice, so four entries make three targets and Of is 3. The keyless contact fails
  // while Bob and the self chat succeed, so Done is 2. The failing one goes first to show that the
  // loop does not stop there.
  Status s = e_->Forward(kBob, kTextLine, {kKeyless, kBob, kSelf, kBob});
  ASSERT_FALSE(s);
  const auto* partial = s.error().As<ErrFwdPartial>();
  ASSERT_NE(partial, nullptr) << s.error().Message();
  EXPECT_EQ(partial->Done, 2);
  EXPECT_EQ(partial->Of, 3);
  EXPECT_EQ(partial->Err.Message(), keyless.error().Message());
  EXPECT_EQ(BobGets().size(), 1u) << "the targets after the failure got it";
  EXPECT_EQ(Lines(kSelf).size(), 1u);

  // Every target failed: the first error itself.
  s = e_->Forward(kBob, kTextLine, {kKeyless});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().As<ErrFwdPartial>(), nullptr);
  EXPECT_EQ(s.error().Message(), keyless.error().Message());
}

TEST_F(ForwardTest, PhotosAndRecordingsNeedTheirFileHere) {
  ExpectErr(e_->Forward(kBob, kPhotoLine, {kSelf}), ErrFwdNoPhoto());
  ExpectErr(e_->Forward(kBob, kVoiceLine, {kSelf}), ErrFwdNoMedia());
  // Now the files exist but cannot be read as a photo or a recording, so the refusal moves from
  // "no file" to the preparation step.
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, kPhotoLine, ToBytes("no jpeg")));
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, kVoiceLine, ToBytes("no webm")));
  ExpectErr(e_->Forward(kBob, kPhotoLine, {kSelf}), ErrPhotoPrep());
  ExpectErr(e_->Forward(kBob, kVoiceLine, {kSelf}), ErrMediaPrep());
  // The self chat stays empty after both kinds of refusal: no line is added before its file is
  // ready.
  EXPECT_TRUE(Lines(kSelf).empty());
}

TEST_F(ForwardTest, PhotoIsCleanedAndUploadedAnewWithoutItsCaption) {
  const Bytes jpeg = pic::testing::PatternJPEG(8, 6);
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, kPhotoLine, jpeg));
  ASSERT_TRUE(e_->Forward(kBob, kPhotoLine, {kBob, kSelf}));
  const core::Msg sent = Lines(kBob).back();
  EXPECT_NE(sent.ID, kPhotoLine);
  EXPECT_TRUE(sent.Fwd);
  // The source line has the text "текст", so an empty text here means that the caption was
  // dropped.
  EXPECT_TRUE(sent.Text.empty());
  ASSERT_TRUE(sent.Photo);
  EXPECT_EQ(sent.Photo->W, 8);
  EXPECT_FALSE(sent.Photo->Once);
  std::vector<Upload> ups = EngineInternals::Uploads(*e_);
  // Two targets but one upload: only Bob's copy has to travel, and it is queued under the new
  // line's ID, not the source's.
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].Msg, sent.ID);
  EXPECT_TRUE(ups[0].Fwd);
  EXPECT_TRUE(EngineInternals::Media(*e_, kBob, sent.ID));
  const core::Msg note = Lines(kSelf).back();
  EXPECT_TRUE(note.Photo);
  EXPECT_TRUE(note.Fwd);
  EXPECT_EQ(Lines(kBob).size(), 10u) << "the source chat is not touched otherwise";
}

TEST_F(ForwardTest, RecordingIsCleanedAndUploadedAnewWithItsLengthAndWaveform) {
  const Bytes rec = testing::Recording(false);
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, kVoiceLine, rec));
  ASSERT_TRUE(e_->Forward(kBob, kVoiceLine, {kBob, kSelf}));
  // The expected bytes come from the same cleaner. The check that they differ from the input
  // matters: if cleaning changed nothing, the comparisons below would also pass for an uncleaned
  // copy.
  const Bytes clean = *pic::clean::WebM(rec);
  ASSERT_NE(clean, rec) << "the fixture carries a title the cleaner removes";
  const core::Msg sent = Lines(kBob).back();
  EXPECT_NE(sent.ID, kVoiceLine);
  EXPECT_TRUE(sent.Mine);
  EXPECT_TRUE(sent.Fwd);
  EXPECT_TRUE(sent.Re.empty());
  EXPECT_FALSE(sent.Quiet);
  ASSERT_TRUE(sent.Media);
  EXPECT_EQ(sent.Media->Mime, "audio/webm");
  // The length and the waveform are the values SetUp gave the source line, carried over unchanged.
  EXPECT_EQ(sent.Media->Dur, 1000);
  EXPECT_EQ(sent.Media->Wave, (Bytes{9, 200, 31}));
  EXPECT_FALSE(sent.Media->Once);
  EXPECT_FALSE(sent.Photo);
  std::vector<Upload> ups = EngineInternals::Uploads(*e_);
  ASSERT_EQ(ups.size(), 1u) << "one upload, for Bob; the note to self stays here";
  EXPECT_EQ(ups[0].Msg, sent.ID);
  EXPECT_TRUE(ups[0].Fwd);
  ASSERT_TRUE(ups[0].Media);
  EXPECT_EQ(ups[0].Media->Wave, sent.Media->Wave);
  EXPECT_EQ(EngineInternals::Media(*e_, kBob, sent.ID), clean);
  const core::Msg note = Lines(kSelf).back();
  ASSERT_TRUE(note.Media);
  EXPECT_TRUE(note.Fwd);
  EXPECT_EQ(note.Media->Dur, 1000);
  EXPECT_EQ(EngineInternals::Media(*e_, kSelf, note.ID), clean);
  EXPECT_EQ(EngineInternals::Media(*e_, kBob, kVoiceLine), rec) << "the source is not touched";
  EXPECT_EQ(Lines(kBob).size(), 10u);
}

}  // namespace
}  // namespace zelvo::engine

// Photos, voice notes and round videos between two engines through the
// relay's file store: sending and its checks, view-once, the notice for old
// peers, unavailable files, back-off, slow links and failing writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ids.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "engine/errors.h"
#include "core/groups/groupacc.h"
#include "engine/media_fixtures.h"
#include "engine/pair_world.h"
#include "i18n/err.h"
#include "pic/clean.h"
#include "pic_fixtures.h"
#include "store/media_seal.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kAliceAtBob;
using testing::kBobAtAlice;
using testing::Recording;
using testing::Running;
using testing::WaitUntil;

// The cleaning result is dereferenced unchecked, so `photo` must be a JPEG the cleaner accepts.
// Tests use the result in two ways: as the bytes an engine should hold after a send, and as the
// plain content they seal when they build a file by hand.
Bytes Cleaned(ByteView photo) { return *pic::clean::JPEG(photo); }

// A send or a queued row stays where it is until a test declares a Running for that engine. That
// lets tests place rows, relay faults and disk faults first and know that the loop meets them on
// its first pass.
class MediaTest : public testing::PairWorld {
 protected:
  // The line Alice's last send added to her chat with Bob.
  std::string LastLine(Engine& e, const std::string& chat) {
    // An empty chat gives an empty ID, so back() is not called on an empty vector. The caller has
    // to ask before another line is added to the same chat, since only the position picks the
    // line.
    auto msgs = EngineInternals::Messages(e, chat);
    return msgs.empty() ? std::string() : msgs.back().ID.str();
  }
  // Returns a copy because Find points into `msgs`, which is gone once this returns. The copy is
  // also a snapshot: a test waiting for a change has to call Line again inside its condition.
  std::optional<core::Msg> Line(Engine& e, const std::string& chat, const std::string& id) {
    auto msgs = EngineInternals::Messages(e, chat);
    const core::Msg* m = Find(msgs, id);
    return m ? std::optional<core::Msg>(*m) : std::nullopt;
  }
  // A file put on the relay directly, as a peer's engine would.
  std::string PutFile(ByteView blob, int n = 1) {
    // Talks to the relay through a client of its own, so neither engine knows of the file until a
    // body names it. The check is an EXPECT because a function that returns a value cannot use
    // ASSERT; after a failed put the test goes on with an empty ID.
    store::Client c = store::NewClient(relay_.Base(), relay_.TestMode());
    auto id = c.FilePut({}, blob, n);
    EXPECT_TRUE(id.has_value());
    return id ? *id : std::string();
  }
  // A photo body from Alice whose file is `blob` under `key`.
  core::Body PhotoBody(const std::string& file, ByteView blob, const Bytes& key) {
    // Hash and size describe the sealed blob, not the photo inside it, because the blob is what a
    // downloader receives. A test that wants a bad file alters one of these fields afterwards. The
    // 4 by 3 dimensions are only carried along and need not match the picture.
    core::Body b = core::NewBody("photo", clock_.Now());
    const auto sum = crypto::Sha256(blob);
    b.Photo = core::PhotoRef{.File = file, .Key = key, .SHA = Bytes(sum.begin(), sum.end()),
                             .Size = static_cast<int64_t>(blob.size()), .W = 4, .H = 3};
    return b;
  }
  // Adds Bob's received line for `b` and queues its download.
  void Received(const core::Body& b) {
    // The line gets only what can be shown at once: dimensions, or length and type. File name, key
    // and hash go to the download queue alone, inside `b`. The line is added before the row, so
    // the running loop cannot finish a download whose line does not exist yet.
    core::Msg m{.ID = b.ID, .At = b.At};
    if (b.Photo) m.Photo = core::PhotoRef{.W = b.Photo->W, .H = b.Photo->H};
    if (b.Media) m.Media = core::MediaRef{.Dur = b.Media->Dur, .Mime = b.Media->Mime};
    // ASSERT leaves only this helper, not the calling test; a line that cannot be added therefore
    // means no queued row either.
    ASSERT_TRUE(EngineInternals::AddLine(*bob_, kAliceAtBob, m));
    EngineInternals::QueueDownload(*bob_, kAliceAtBob, b);
  }
  // A group of Alice's with Bob; its ID.
  std::string NewGroup(bool left) {
    // The ID comes back without the "g" that chat keys carry, so callers prepend it. The group
    // exists in the account in memory only; a test that needs it stored calls SaveAcc. An ASSERT
    // failing in the lambda leaves just the lambda, and `id` may then still be empty.
    std::string id;
    EngineInternals::With(*alice_, [&](core::Account& acc, State&, Prefs&) {
      std::vector<std::shared_ptr<core::Contact>> members = {acc.ContactByID(kBobAtAlice)};
      auto g = core::CreateGroup(acc, "друзья", members, clock_.Now());
      ASSERT_TRUE(g.has_value());
      id = (*g)->ID;
      if (left) {
        ASSERT_TRUE(core::LeaveGroup(acc, id, clock_.Now()).has_value());
      }
    });
    return id;
  }
  // Looks at the whole queue, not just the row for `id`, so it stays false while any other
  // download is waiting. It is equally true when the file was given up as unavailable; callers
  // check the line or the bytes to tell the two apart.
  bool Downloaded(const std::string& id) {
    return EngineInternals::Downloads(*bob_).empty() && Line(*bob_, kAliceAtBob, id).has_value();
  }
  // Bob closes Alice's view-once line `id`: it goes from his side with its
  // bytes, and Alice's line counts as viewed (or has gone with her sweep).
  void CloseOnBob(const std::string& id) {
    // Serves recordings as well as photos. Bob's line and bytes must be gone as soon as the call
    // returns, so they are checked without waiting, while Alice learns of it through the relay.
    // Both engines therefore have to be running.
    bob_->PhotoClosed(kAliceAtBob, id);
    EXPECT_FALSE(Has(*bob_, kAliceAtBob, id));
    EXPECT_FALSE(EngineInternals::Media(*bob_, kAliceAtBob, id).has_value());
    EXPECT_TRUE(WaitUntil([&] {
      auto line = Line(*alice_, kBobAtAlice, id);
      return !line || line->Viewed;
    }));
  }
  // Waits for `n` more turns of the engine's media loop.
  bool Turns(Engine& e, int n) {
    // For showing that something does not happen. Waiting on a condition can only prove that it
    // came true, so tests let the loop pass `n` more times and then check that a count has not
    // moved. The start is read first, so earlier turns do not count.
    const int64_t start = EngineInternals::MediaTurns(e);
    return WaitUntil([&] { return EngineInternals::MediaTurns(e) >= start + n; });
  }

  // Its 64 by 48 pixels are the dimensions the tests pass to the send calls.
  const Bytes photo_ = pic::testing::PatternJPEG(64, 48);
};

TEST_F(MediaTest, PhotoReachesTheOtherEngineAndIsKeptOnBothSides) {
  Running a(*alice_);
  Running b(*bob_);
  ASSERT_TRUE(alice_->SendPhotoOpt(kBobAtAlice, photo_, 64, 48, false, {.Quiet = true}));
  const std::string id = LastLine(*alice_, kBobAtAlice);
  // Both conditions are needed. The queue is also empty before the message arrives, and the line
  // can be there while its file is still to be fetched.
  ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, id) && EngineInternals::Downloads(*bob_).empty(); }));
  const std::optional<Bytes> got = bob_->PhotoData(kAliceAtBob, id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Cleaned(photo_));
  // The sender keeps the cleaned bytes too, not the ones it was handed, so both sides show the
  // same picture.
  EXPECT_EQ(alice_->PhotoData(kBobAtAlice, id), got);
  const core::Msg line = *Line(*bob_, kAliceAtBob, id);
  EXPECT_EQ(line.Photo->W, 64);
  EXPECT_TRUE(line.Photo->File.empty()) << "the line keeps no file key";
  EXPECT_TRUE(line.Quiet);
  // The sent state is waited for separately, since Bob may have the photo before Alice's engine
  // has marked her line.
  EXPECT_TRUE(WaitUntil([&] { return StateOf(*alice_, kBobAtAlice, id) == core::kSent; }));
  EXPECT_TRUE(EngineInternals::Uploads(*alice_).empty());
  // Counts the upload alone: a fetch asks for "/v1/file/" followed by the file's ID, which is
  // another path.
  EXPECT_EQ(relay_.Requests("/v1/file"), 1);
}

TEST_F(MediaTest, VoiceNotesAndRoundVideosArriveCleaned) {
  struct Case {
    const char* mime;
    bool video;
  };
  Running a(*alice_);
  Running b(*bob_);
  for (const Case& c : {Case{"audio/webm", false}, Case{"video/webm", true}}) {
    SCOPED_TRACE(c.mime);
    const Bytes rec = Recording(c.video);
    // The wave has to come through byte for byte; 200 would show up if a value above 127 were
    // treated as signed on the way.
    const MediaIn in{.Data = rec, .Mime = c.mime, .Dur = 1500, .Wave = Bytes{1, 200, 30}};
    ASSERT_TRUE(alice_->SendMedia(kBobAtAlice, in, {}));
    const std::string id = LastLine(*alice_, kBobAtAlice);
    ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, id) && EngineInternals::Downloads(*bob_).empty(); }));
    const MediaBytes got = bob_->MediaData(kAliceAtBob, id);
    ASSERT_TRUE(got.Found);
    EXPECT_EQ(got.Mime, c.mime);
    EXPECT_EQ(got.Data, *pic::clean::WebM(rec));
    // The comparison above would also hold if the cleaner let text through, since both sides use
    // the same cleaner. So the marker text is looked for on its own.
    EXPECT_EQ(pic::testing::Find(got.Data, "Secret"), std::string::npos);
    const core::Msg line = *Line(*bob_, kAliceAtBob, id);
    EXPECT_EQ(line.Media->Dur, 1500);
    EXPECT_EQ(line.Media->Wave, (Bytes{1, 200, 30}));
    EXPECT_EQ(alice_->MediaData(kBobAtAlice, id).Data, got.Data);
  }
}

TEST_F(MediaTest, ViewOncePhotoLeavesNoCopyOnEitherSide) {
  Running a(*alice_);
  Running b(*bob_);
  ASSERT_TRUE(alice_->SendPhoto(kBobAtAlice, photo_, 64, 48, true));
  const std::string id = LastLine(*alice_, kBobAtAlice);
  // Refused from the moment of sending, whether or not the upload is done, so no wait comes before
  // this check.
  EXPECT_FALSE(alice_->PhotoData(kBobAtAlice, id).has_value()) << "own view-once photos are never shown";
  ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, id) && EngineInternals::Downloads(*bob_).empty(); }));
  // The sender dropped its plain copy once the file was up.
  EXPECT_FALSE(EngineInternals::Media(*alice_, kBobAtAlice, id).has_value());
  // Reading does not use the photo up. It stays on Bob's side until PhotoClosed, which CloseOnBob
  // calls next.
  ASSERT_TRUE(bob_->PhotoData(kAliceAtBob, id).has_value());

  CloseOnBob(id);
  // A second close, or Alice closing her own line, brings nothing back on
  // Bob's side. (Alice's viewed line itself goes with her next sweep.)
  bob_->PhotoClosed(kAliceAtBob, id);
  alice_->PhotoClosed(kBobAtAlice, id);
  EXPECT_FALSE(Has(*bob_, kAliceAtBob, id));
  EXPECT_FALSE(EngineInternals::Media(*bob_, kAliceAtBob, id).has_value());
}

TEST_F(MediaTest, ViewOnceRecordingsLeaveNoCopyOnEitherSide) {
  Running a(*alice_);
  Running b(*bob_);
  for (const char* mime : {"audio/webm", "video/webm"}) {
    SCOPED_TRACE(mime);
    // The recording has to be made to fit the declared type, so the kind is taken from the type's
    // prefix.
    const Bytes rec = Recording(std::string_view(mime).starts_with("video"));
    ASSERT_TRUE(alice_->SendMedia(kBobAtAlice, {.Data = rec, .Mime = mime, .Dur = 800, .Once = true}, {}));
    const std::string id = LastLine(*alice_, kBobAtAlice);
    EXPECT_FALSE(alice_->MediaData(kBobAtAlice, id).Found) << "own view-once recordings are never played back";
    ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, id) && EngineInternals::Downloads(*bob_).empty(); }));
    EXPECT_FALSE(EngineInternals::Media(*alice_, kBobAtAlice, id).has_value());
    EXPECT_TRUE(Line(*bob_, kAliceAtBob, id)->IsOnce());
    EXPECT_EQ(bob_->MediaData(kAliceAtBob, id).Data, *pic::clean::WebM(rec));
    // Closing inside the loop lets the second round start with nothing of the first left on Bob's
    // side.
    CloseOnBob(id);
  }
}

TEST_F(MediaTest, FileMayBeFetchedOncePerTargetDevice) {
  // Only Alice runs at first. Bob's write fault must be in place before his engine starts, or the
  // photo would be stored on the first try and no row would remain to look at.
  Running a(*alice_);
  ASSERT_TRUE(alice_->SendPhoto(kBobAtAlice, photo_, 64, 48, false));
  const std::string id = LastLine(*alice_, kBobAtAlice);
  // Bob cannot keep it, so its row stays and names the file.
  bob_disk_->Inject({.op = DiskOp::kWrite, .names = {EngineInternals::MediaKey(kAliceAtBob, id)}});
  Running b(*bob_);
  ASSERT_TRUE(WaitUntil([&] { return bob_disk_->Injected() >= 1; }));
  // The row is read while the write still fails, because it is the test's only source for the
  // file's ID, and it goes away once the photo is stored.
  const std::vector<Download> rows = EngineInternals::Downloads(*bob_);
  ASSERT_EQ(rows.size(), 1u);
  // Bob has one device and Alice no other: one fetch, and the relay let it go.
  EXPECT_FALSE(relay_.server().files().Info(rows[0].Ref.File).has_value());
  // So the next try opens what Bob fetched instead of asking the relay for
  // the file again.
  const std::string path = "/v1/file/" + rows[0].Ref.File;
  bob_disk_->Heal();
  // The failed write counts as a failed try, so the row is not due until the first wait of 4 s has
  // passed on the test clock.
  clock_.Advance(4000);
  ASSERT_TRUE(WaitUntil([&] { return Downloaded(id); }));
  EXPECT_EQ(bob_->PhotoData(kAliceAtBob, id), Cleaned(photo_));
  EXPECT_TRUE(Line(*bob_, kAliceAtBob, id)->Photo.has_value()) << "not marked unavailable";
  // Still one request after two tries: the second worked from the bytes already fetched. Asking
  // again would have found no file and turned the line into the unavailable notice.
  EXPECT_EQ(relay_.Requests(path), 1);
}

TEST_F(MediaTest, OldPeerGetsTheNoticeInPlaceOfTheRecording) {
  // Makes Bob count as too old for recordings in Alice's account only. Bob's engine itself is
  // unchanged and simply receives a text.
  EngineInternals::With(*alice_, [](core::Account& acc, State&, Prefs&) {
    acc.ContactByID(kBobAtAlice)->PeerLv = 4;
  });
  Running a(*alice_);
  Running b(*bob_);
  const MediaIn in{.Data = Recording(false), .Mime = "audio/webm", .Dur = 900, .Once = true};
  ASSERT_TRUE(alice_->SendMedia(kBobAtAlice, in, {}));
  const std::string id = LastLine(*alice_, kBobAtAlice);
  // No download is waited for, since the message carries no file.
  ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, id); }));
  const core::Msg got = *Line(*bob_, kAliceAtBob, id);
  EXPECT_EQ(got.Text, "Голосовое сообщение — обновите Zelvo");
  EXPECT_FALSE(got.Media.has_value());
  EXPECT_EQ(relay_.Requests("/v1/file"), 0) << "nothing is uploaded for an old peer";
  // The sender's line stays playable and loses its view-once mark.
  const core::Msg mine = *Line(*alice_, kBobAtAlice, id);
  // With the mark left on, MediaData would refuse the sender her own recording, as it does for
  // other view-once lines.
  EXPECT_FALSE(mine.Media->Once);
  EXPECT_TRUE(alice_->MediaData(kBobAtAlice, id).Found);
}

TEST_F(MediaTest, FileThatDidNotArriveWholeShowsAsUnavailable) {
  const Bytes key = crypto::Rand(32);
  const Bytes blob = store::SealPhoto(key, Cleaned(photo_));
  const std::string file = PutFile(blob, 5);
  const Bytes rec_key = crypto::Rand(32);
  const Bytes rec_blob = *store::SealMedia(rec_key, Recording(true));
  const std::string rec_file = PutFile(rec_blob, 5);
  struct Case {
    const char* name;
    core::Body body;
    const char* label;
  };
  std::vector<Case> cases;
  // A fresh random ID cut to 22 characters names a file that was never put, so the relay has
  // nothing to give.
  cases.push_back({"not on the relay", PhotoBody(core::NewID().substr(0, 22), blob, key), "lbl.unavail.photo"});
  core::Body altered = PhotoBody(file, blob, key);
  // One flipped bit in the first byte is enough. Blob and key are good, so only the hash
  // comparison can reject this file.
  altered.Photo->SHA[0] ^= 1;
  cases.push_back({"hash mismatch", altered, "lbl.unavail.photo"});
  // Here the hash matches the blob, so the file passes that check and fails only when it is opened
  // with the wrong key.
  cases.push_back({"wrong key", PhotoBody(file, blob, crypto::Rand(32)), "lbl.unavail.photo"});
  core::Body round = core::NewBody("round", clock_.Now());
  const auto sum = crypto::Sha256(rec_blob);
  round.Media = core::MediaRef{.File = rec_file, .Key = rec_key, .SHA = Bytes(sum.begin(), sum.end()),
                               .Size = static_cast<int64_t>(rec_blob.size()), .Dur = 1000, .Mime = "video/webm"};
  // The top bit of the last byte, where the photo case changed the first one: a comparison that
  // stopped short of all 32 bytes would miss one of the two.
  round.Media->SHA[31] ^= 0x80;
  cases.push_back({"round video, hash mismatch", round, "lbl.unavail.round"});
  // Copied from the round video, so it needs an ID of its own for a line of its own. The body
  // still has the kind "round"; the voice label expected below therefore has to follow from the
  // audio type.
  core::Body voice = round;
  voice.ID = core::NewID();
  voice.Media->Mime = "audio/webm";
  voice.Media->File = "AAAAAAAAAAAAAAAAAAAAAA";
  cases.push_back({"voice note, not on the relay", voice, "lbl.unavail.voice"});

  Running b(*bob_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received(c.body);
    // The clock is never advanced here, so each row must go on its first try. Failures of this
    // kind are final, unlike a transport failure, which keeps the row and waits.
    ASSERT_TRUE(WaitUntil([&] { return Downloaded(c.body.ID); }));
    const core::Msg line = *Line(*bob_, kAliceAtBob, c.body.ID);
    EXPECT_EQ(line.TextK->k, c.label);
    EXPECT_FALSE(line.Text.empty());
    EXPECT_FALSE(line.Photo.has_value());
    // Photo and Media are gone and the text takes their place, so the line no longer offers
    // anything to open.
    EXPECT_FALSE(line.Media.has_value());
    EXPECT_FALSE(bob_->PhotoData(kAliceAtBob, c.body.ID).has_value());
  }
}

TEST_F(MediaTest, TransportFailureBacksOffFromFourSecondsAndDoubles) {
  const Bytes key = crypto::Rand(32);
  const Bytes blob = store::SealPhoto(key, Cleaned(photo_));
  const std::string file = PutFile(blob);
  const std::string path = "/v1/file/" + file;
  // Two failures are forced; the third request gets the real answer. The file was put for a single
  // fetch, so the forced failures must not use that fetch up.
  relay_.faults().Force({.path = path, .times = 2}, {.status = 500});
  Running b(*bob_);
  const core::Body body = PhotoBody(file, blob, key);
  Received(body);
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests(path) == 1; }));
  // Not again before 4 s have passed on the clock.
  ASSERT_TRUE(Turns(*bob_, 3));
  // First failure at 0 s, next try due at 4 s. The clock stands still during the turns, so the
  // loop passes the row without asking the relay.
  EXPECT_EQ(relay_.Requests(path), 1);
  clock_.Advance(4000);
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests(path) == 2; }));
  // The second failure waits 8 s.
  clock_.Advance(4000);
  ASSERT_TRUE(Turns(*bob_, 3));
  // The second failure came at 4 s and its wait is 8 s, so the row is due at 12 s. The clock shows
  // 8 s here, and a wait that had stayed at 4 s would already have made a third request.
  EXPECT_EQ(relay_.Requests(path), 2);
  clock_.Advance(4000);
  ASSERT_TRUE(WaitUntil([&] { return Downloaded(body.ID); }));
  EXPECT_EQ(bob_->PhotoData(kAliceAtBob, body.ID), Cleaned(photo_));
}

TEST(MediaRetry, WaitDoublesFromFourSecondsUpToFiveMinutes) {
  RetryState r;
  int64_t now = 1'000;
  // Each failure doubles the wait until 256 s; the next would be 512 s and is held at 300 s, where
  // it stays. `now` does not move, so each wait counts from the same instant: for 4 s, a row
  // failing at 1000 ms is not due at 4999 and is due at 5000.
  for (int64_t want : {4, 8, 16, 32, 64, 128, 256, 300, 300}) {
    r.Done(false, now);
    EXPECT_EQ(r.wait, std::chrono::seconds(want));
    EXPECT_FALSE(r.Due(now + want * 1000 - 1));
    EXPECT_TRUE(r.Due(now + want * 1000));
  }
  r.Done(true, now);
  // Success clears the due time as well as the wait, so the row is due even at time 0, before the
  // failures were recorded.
  EXPECT_TRUE(r.Due(0));
  r.Done(false, now);
  EXPECT_EQ(r.wait, std::chrono::seconds(4));
}

TEST_F(MediaTest, FailingRelayHoldsUpOnlyItsOwnRows) {
  const Bytes key = crypto::Rand(32);
  const Bytes blob = store::SealPhoto(key, Cleaned(photo_));
  // The first row names a relay nobody listens on; the second the world's.
  core::Body far = PhotoBody(PutFile(blob), blob, key);
  // The same blob is put twice, so each row has a file of its own and one fetch cannot take the
  // other's.
  core::Body near = PhotoBody(PutFile(blob), blob, key);
  EngineInternals::With(*bob_, [](core::Account& acc, State&, Prefs&) {
    acc.ContactByID(kAliceAtBob)->Host = "127.0.0.1:1";
  });
  Received(far);
  // An empty host means the engine's own relay. The contact changes back before anything runs, so
  // the first row can fail only if it kept the host it was queued with.
  EngineInternals::With(*bob_, [](core::Account& acc, State&, Prefs&) { acc.ContactByID(kAliceAtBob)->Host = ""; });
  Received(near);
  Running b(*bob_);
  // Waits for the bytes and not through Downloaded, because the queue never empties here: the
  // first row stays in it.
  ASSERT_TRUE(WaitUntil([&] { return bob_->PhotoData(kAliceAtBob, near.ID).has_value(); }));
  const std::vector<Download> left = EngineInternals::Downloads(*bob_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Msg, far.ID);
}

TEST_F(MediaTest, DownloadWhoseWriteFailsStaysQueued) {
  const Bytes key = crypto::Rand(32);
  const Bytes blob = store::SealPhoto(key, Cleaned(photo_));
  const core::Body body = PhotoBody(PutFile(blob, 2), blob, key);
  // The fault names just this photo's record. Line and queue are stored under other names, so they
  // are written normally and the failure hits only the last step.
  bob_disk_->Inject({.op = DiskOp::kWrite, .names = {EngineInternals::MediaKey(kAliceAtBob, body.ID)}});
  Received(body);
  Running b(*bob_);
  ASSERT_TRUE(WaitUntil([&] { return bob_disk_->Injected() >= 1; }));
  // Further turns give the loop a chance to drop the row wrongly before the checks below look at
  // it.
  ASSERT_TRUE(Turns(*bob_, 2));
  EXPECT_EQ(EngineInternals::Downloads(*bob_).size(), 1u);
  EXPECT_TRUE(Line(*bob_, kAliceAtBob, body.ID)->Photo.has_value()) << "not marked unavailable";
  bob_disk_->Heal();
  clock_.Advance(4000);
  ASSERT_TRUE(WaitUntil([&] { return Downloaded(body.ID); }));
  EXPECT_EQ(bob_->PhotoData(kAliceAtBob, body.ID), Cleaned(photo_));
}

// A link so slow that a whole-file exchange outlasts the ordinary time-out:
// the transfers are bounded by their size instead.
class SlowLinkTest : public MediaTest {
 protected:
  EngineOptions Options() const override {
    using namespace std::chrono_literals;
    EngineOptions o = MediaTest::Options();
    // The ordinary limit of 300 ms is shorter than the 600 ms delay the test puts on uploads,
    // while a single file step of 1 s is longer. A transfer held to the ordinary limit would fail,
    // and one given its file allowance gets through.
    o.relay.timeout = 300ms;
    o.relay.file_step = 1s;
    return o;
  }
};

TEST_F(SlowLinkTest, FilesGetDeadlinesThatGrowWithTheirSize) {
  using namespace std::chrono_literals;
  relay_.faults().Delay({.path = "/v1/file"}, 600ms);
  Running a(*alice_);
  Running b(*bob_);
  ASSERT_TRUE(alice_->SendPhoto(kBobAtAlice, photo_, 64, 48, false));
  const std::string id = LastLine(*alice_, kBobAtAlice);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Uploads(*alice_).empty(); }));
  // A retry after a time-out would also empty the queue in the end, so the request count is what
  // tells the two apart.
  EXPECT_EQ(relay_.Requests("/v1/file"), 1) << "the upload was not cut short and retried";
  ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, id); }));
  relay_.faults().Clear();
}

TEST_F(MediaTest, PhotoChecksComeBeforeAnythingIsKept) {
  struct Case {
    const char* name;
    std::string chat;
    Bytes jpeg;
    SendOpt opt;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"not a JPEG, before the chat is looked at", "nobody", Bytes{1, 2, 3}, {}, "err.photo.prep"},
      {"no such contact", "nobody", photo_, {}, "err.contact.none"},
      {"no such reply target", kBobAtAlice, photo_, {.Re = core::NewID()}, "err.msg.none"},
      {"no such group", "g" + core::NewID(), photo_, {}, "err.group.none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case has two faults, a bad photo and an unknown chat, and the photo error has to
    // win. The others hold a good photo and one fault each.
    Status s = alice_->SendPhotoOpt(c.chat, c.jpeg, 64, 48, false, c.opt);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(i18n::E(c.key))) << s.error().Message();
  }
  // No engine runs in this test, so a row left by a refused send would still be in the queue.
  EXPECT_TRUE(EngineInternals::Uploads(*alice_).empty());
  EXPECT_TRUE(EngineInternals::Messages(*alice_, kBobAtAlice).empty());
}

TEST_F(MediaTest, CleanedPhotoSizeLimit) {
  // The filler is not a JPEG, yet it is accepted: QueuePhoto takes bytes as already cleaned, so
  // the limit can be tested to the byte without building a picture of that size. The limit itself
  // is still allowed.
  ASSERT_TRUE(EngineInternals::QueuePhoto(*alice_, kBobAtAlice, Bytes(kMaxPhotoBytes, 7)));
  Status over = EngineInternals::QueuePhoto(*alice_, kBobAtAlice, Bytes(kMaxPhotoBytes + 1, 7));
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(i18n::E("err.photo.tooBig")));
  // The chat is checked first, whatever the size.
  Status nobody = EngineInternals::QueuePhoto(*alice_, "nobody", Bytes(kMaxPhotoBytes + 1, 7));
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().Is(i18n::E("err.contact.none")));
  // Three calls, one accepted: the two refused ones left neither an upload nor a line.
  EXPECT_EQ(EngineInternals::Uploads(*alice_).size(), 1u);
  EXPECT_EQ(EngineInternals::Messages(*alice_, kBobAtAlice).size(), 1u);
}

TEST_F(MediaTest, RecordingChecks) {
  // This audio recording also serves the video/webm cases, which shows that the check compares the
  // container with the type, not the tracks inside.
  const Bytes rec = Recording(false);
  struct Case {
    const char* mime;
    int64_t dur;
    size_t wave;
    Bytes data;
    const char* key;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"audio/ogg", 1000, 0, rec, "err.media.prep"},
      {"video/webm", 60'000, 0, rec, nullptr},
      {"video/webm", 60'001, 0, rec, "err.media.prep"},
      {"audio/webm", 900'000, 0, rec, nullptr},
      {"audio/webm", 900'001, 0, rec, "err.media.prep"},
      {"audio/webm", 0, 0, rec, "err.media.prep"},
      {"audio/webm", 1000, 64, rec, nullptr},
      {"audio/webm", 1000, 65, rec, "err.media.prep"},
      {"audio/webm", 1000, 0, Bytes(store::kMaxRecording + 1, 0), "err.media.tooBig"},
      {"audio/webm", 1000, 65, Bytes(store::kMaxRecording + 1, 0), "err.media.prep"},
      {"audio/mp4", 1000, 0, rec, "err.media.prep"},  // not what the type says
  };
  size_t accepted = 0;
  // The limits are inclusive: 60'000 ms for video, 900'000 ms for audio and 64 wave bytes pass,
  // and one more of each fails. Where a recording is too big and its wave too long, the wave's
  // error is the one reported, so type, length and wave are checked before size.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mime) + " " + std::to_string(c.dur) + " wave " + std::to_string(c.wave));
    Status s = alice_->SendMedia(kBobAtAlice, {.Data = c.data, .Mime = c.mime, .Dur = c.dur, .Wave = Bytes(c.wave, 9)}, {});
    if (c.key == nullptr) {
      EXPECT_TRUE(s) << s.error().Message();
      ++accepted;
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().Is(i18n::E(c.key))) << s.error().Message();
    }
  }
  // Compares the queue with the cases that passed, so a refused recording that still left a row
  // would show here.
  EXPECT_EQ(EngineInternals::Uploads(*alice_).size(), accepted);
}

TEST_F(MediaTest, NotesToSelfKeepFilesWithoutUploadOrViewOnce) {
  // Asks for view-once, as the recording below does. Both stay readable afterwards, which
  // view-once lines of one's own are not.
  ASSERT_TRUE(alice_->SendPhoto("self", photo_, 64, 48, true));
  const std::string photo = LastLine(*alice_, "self");
  ASSERT_TRUE(alice_->SendMedia("self", {.Data = Recording(false), .Mime = "audio/webm", .Dur = 700, .Once = true}, {}));
  const std::string voice = LastLine(*alice_, "self");
  EXPECT_TRUE(EngineInternals::Uploads(*alice_).empty());
  EXPECT_EQ(alice_->PhotoData("self", photo), Cleaned(photo_));
  const core::Msg line = *Line(*alice_, "self", voice);
  EXPECT_FALSE(line.Media->Once);
  EXPECT_TRUE(line.Mine);
  // Already sent although no engine is running: a note has no peer and no upload to wait for.
  EXPECT_EQ(line.State, core::kSent);
  EXPECT_TRUE(alice_->MediaData("self", voice).Found);
}

TEST_F(MediaTest, QueuedUploadSurvivesARestart) {
  ASSERT_TRUE(alice_->SendPhoto(kBobAtAlice, photo_, 64, 48, false));
  const std::vector<Upload> before = EngineInternals::Uploads(*alice_);
  ASSERT_EQ(before.size(), 1u);
  // The engine is closed and destroyed before the store is opened again, so what the new one shows
  // can only have come from the stored records.
  alice_->Close();
  alice_.reset();
  alice_ = Open();
  ASSERT_TRUE(alice_);
  // Whole rows are compared, not just their number, since the new engine needs each field to
  // finish the upload.
  EXPECT_EQ(EngineInternals::Uploads(*alice_), before);
  Running a(*alice_);
  Running b(*bob_);
  ASSERT_TRUE(WaitUntil([&] { return bob_->PhotoData(kAliceAtBob, before[0].Msg).has_value(); }));
}

TEST_F(MediaTest, PhotoDeletedDuringItsUploadIsNotSent) {
  using namespace std::chrono_literals;
  relay_.faults().Delay({.path = "/v1/file"}, 200ms);
  Running a(*alice_);
  ASSERT_TRUE(alice_->SendPhoto(kBobAtAlice, photo_, 64, 48, false));
  const std::string id = LastLine(*alice_, kBobAtAlice);
  // The 200 ms delay holds the upload open after the relay has counted it. That gives the edit
  // below its moment: the request is on its way and the message is not yet queued.
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/file") == 1; }));
  EngineInternals::EditLine(*alice_, kBobAtAlice, id, [](core::Msg& m) { m.MakeTombstone(); m.Deleted = true; });
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Uploads(*alice_).empty(); }));
  // The file itself may have reached the relay. What must not follow is the message naming it, so
  // an empty outbox is the proof.
  EXPECT_EQ(EngineInternals::OutboxRows(*alice_), 0u);
}

TEST_F(MediaTest, RecordingThatCannotBeSealedIsTakenOut) {
  const std::string id = core::NewID();
  const core::MediaRef ref{.Dur = 1000, .Mime = "audio/webm"};
  ASSERT_TRUE(EngineInternals::AddLine(*alice_, kBobAtAlice, {.ID = id, .Mine = true, .Media = ref}));
  // Line, empty bytes and upload row are laid down by hand, because SendMedia checks a recording
  // before it queues one and would not let this state arise.
  ASSERT_TRUE(EngineInternals::PutRaw(*alice_, EngineInternals::MediaKey(kBobAtAlice, id), {}));
  EngineInternals::AddUpload(*alice_, {.Contact = kBobAtAlice, .Msg = id, .At = clock_.Now().count(), .Media = ref});
  Running a(*alice_);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Uploads(*alice_).empty(); }));
  // A retry could never succeed, so the row is dropped together with the line and the stored
  // bytes, and the relay is not contacted at all.
  EXPECT_FALSE(Has(*alice_, kBobAtAlice, id));
  EXPECT_FALSE(EngineInternals::Raw(*alice_, EngineInternals::MediaKey(kBobAtAlice, id)).has_value());
  EXPECT_EQ(relay_.Requests("/v1/file"), 0);
}

TEST_F(MediaTest, PhotoUnderTheOlderKeyMovesToTheCurrentOne) {
  const std::string id = core::NewID();
  ASSERT_TRUE(EngineInternals::AddLine(*bob_, kAliceAtBob, {.ID = id, .Photo = core::PhotoRef{.W = 1, .H = 1}}));
  ASSERT_TRUE(EngineInternals::PutRaw(*bob_, "media-" + id, photo_));
  // The read itself does the move: it finds nothing under the current key, takes the bytes from
  // the older one, and leaves them under the current key alone.
  EXPECT_EQ(bob_->PhotoData(kAliceAtBob, id), photo_);
  EXPECT_EQ(EngineInternals::Raw(*bob_, EngineInternals::MediaKey(kAliceAtBob, id)), photo_);
  EXPECT_FALSE(EngineInternals::Raw(*bob_, "media-" + id).has_value());
  // A line without a photo does not read the older key.
  const std::string text = core::NewID();
  ASSERT_TRUE(EngineInternals::AddLine(*bob_, kAliceAtBob, {.ID = text, .Text = "x"}));
  ASSERT_TRUE(EngineInternals::PutRaw(*bob_, "media-" + text, photo_));
  EXPECT_FALSE(EngineInternals::Media(*bob_, kAliceAtBob, text).has_value());
}

// Group rows, as far as the engine sends to groups yet: the file is put
// once for every member device that can take it, and a recording no member
// can play goes out as the notice alone.
TEST_F(MediaTest, GroupFileCountsItsMembersDevices) {
  const std::string group = "g" + NewGroup(false);
  // NewGroup changed the account in memory only; this stores it before the engine runs.
  ASSERT_TRUE(EngineInternals::SaveAcc(*alice_));
  Running a(*alice_);
  ASSERT_TRUE(alice_->SendPhoto(group, photo_, 64, 48, false));
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Uploads(*alice_).empty(); }));
  EXPECT_EQ(relay_.Requests("/v1/file"), 1);

  // The same group from here on, but its one other member now counts as too old to play a
  // recording.
  EngineInternals::With(*alice_, [](core::Account& acc, State&, Prefs&) {
    acc.ContactByID(kBobAtAlice)->PeerLv = 4;
  });
  ASSERT_TRUE(alice_->SendMedia(group, {.Data = Recording(false), .Mime = "audio/webm", .Dur = 500, .Once = true}, {}));
  const std::string voice = LastLine(*alice_, group);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Uploads(*alice_).empty(); }));
  // The count is still the photo's one upload. The recording's row also left the queue, so an
  // empty queue does not by itself mean that a file was put.
  EXPECT_EQ(relay_.Requests("/v1/file"), 1) << "no file for a group that cannot play it";
  EXPECT_FALSE(Line(*alice_, group, voice)->Media->Once);
}

TEST_F(MediaTest, LeftGroupRefusesFiles) {
  // The group is still in the account after leaving, so the error is that it was left, not that
  // there is none.
  Status s = alice_->SendPhoto("g" + NewGroup(true), photo_, 64, 48, false);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(i18n::E("err.group.left")));
}

}  // namespace
}  // namespace zelvo::engine

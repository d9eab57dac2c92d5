// Queue rows that cannot go as planned: an upload the relay answers with a
// file ID of the wrong length is a failed upload that is tried again, a file
// that cannot go out for as long as a text may wait ends as a failed line,
// and a stored download row of an impossible size is never fetched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/encoding.h"
#include "core/account/body.h"
#include "core/account/mediaref.h"
#include "core/groups/chat.h"
#include "engine/pair_world.h"
#include "engine/wire/send_pass.h"
#include "pic_fixtures.h"

namespace zelvo::engine {
namespace {

using testing::kAliceAtBob;
using testing::kBobAtAlice;
using testing::Running;
using testing::WaitUntil;

// Follows media queue rows that fail, by forcing relay answers or planting a bad row and then
// moving the clock by hand. SendPhoto queues a photo from Alice and returns its line ID, which
// State and LinesOnBob use to follow the line on both sides. The engines run in the background, so
// the tests wait for a condition or a number of media turns before they look. The relay's request
// counts show whether a row was really tried again or left alone.
class MediaRowsTest : public testing::PairWorld {
 protected:
  std::string SendPhoto() {
    EXPECT_TRUE(alice_->SendPhoto(kBobAtAlice, photo_, 64, 48, false));
    auto msgs = EngineInternals::Messages(*alice_, kBobAtAlice);
    return msgs.empty() ? std::string() : msgs.back().ID.str();
  }
  int64_t State(const std::string& id) {
    for (const core::Msg& m : EngineInternals::Messages(*alice_, kBobAtAlice)) {
      if (m.ID == id) return m.State;
    }
    // No line with this ID; a missing line must not look like one in some real state.
    return -1;
  }
  size_t LinesOnBob(const std::string& id) {
    auto msgs = EngineInternals::Messages(*bob_, kAliceAtBob);
    return static_cast<size_t>(std::count_if(msgs.begin(), msgs.end(), [&](const core::Msg& m) { return m.ID == id; }));
  }
  bool Turns(Engine& e, int n) {
    // Counts from the present turn, so the caller knows the media loop ran n more times after this
    // point.
    const int64_t start = EngineInternals::MediaTurns(e);
    return WaitUntil([&] { return EngineInternals::MediaTurns(e) >= start + n; });
  }

  const Bytes photo_ = pic::testing::PatternJPEG(64, 48);
};

TEST_F(MediaRowsTest, WrongLengthFileIDIsRetriedAndThePhotoArrivesOnce) {
  // The first upload is answered 200 with a 15-byte ID, the next honestly.
  relay_.faults().Force({.path = "/v1/file", .times = 1},
                        {.status = 200, .body = R"({"id":")" + Base64Url(Bytes(15, 7)) + R"("})"});
  Running a(*alice_);
  Running b(*bob_);
  const std::string id = SendPhoto();
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/file") == 1; }));
  // Three more turns with the clock standing still would expose a retry that did not wait its
  // time.
  ASSERT_TRUE(Turns(*alice_, 3));
  EXPECT_EQ(EngineInternals::Uploads(*alice_).size(), 1u) << "the row waits for its retry";
  EXPECT_EQ(State(id), core::kQueued);
  clock_.Advance(4000);
  ASSERT_TRUE(WaitUntil([&] { return bob_->PhotoData(kAliceAtBob, id).has_value(); }));
  EXPECT_EQ(relay_.Requests("/v1/file"), 2);
  EXPECT_TRUE(EngineInternals::Uploads(*alice_).empty());
  ASSERT_TRUE(WaitUntil([&] { return State(id) == core::kSent; }));
  // The photo was uploaded twice as seen by the relay, but Bob must hold a single line for it.
  EXPECT_EQ(LinesOnBob(id), 1u);
}

TEST_F(MediaRowsTest, FileThatNeverGoesOutEndsAsAFailedLine) {
  relay_.faults().Force({.path = "/v1/file"}, {.status = 503});
  Running a(*alice_);
  const std::string id = SendPhoto();
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/file") == 1; }));
  clock_.Advance(kRowMaxAgeMs / 2);
  // Half the allowed age is past the retry time, so this second request proves the row is still
  // alive and being tried.
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/file") == 2; }));
  EXPECT_EQ(State(id), core::kQueued) << "still within the time a text may wait";
  // Together with the first half this makes kRowMaxAgeMs + 1, one millisecond beyond the limit.
  // The row now ends the line as failed instead of making a third request.
  clock_.Advance(kRowMaxAgeMs / 2 + 1);
  ASSERT_TRUE(WaitUntil([&] { return State(id) == core::kFailed; }));
  EXPECT_TRUE(EngineInternals::Uploads(*alice_).empty());
  EXPECT_EQ(relay_.Requests("/v1/file"), 2) << "an aged row is not uploaded again";
  EXPECT_TRUE(alice_->PhotoData(kBobAtAlice, id).has_value()) << "the photo stays for sending again";
}

TEST_F(MediaRowsTest, DownloadRowOfAnImpossibleSizeIsUnavailableWithoutAFetch) {
  const std::string file = Base64Url(Bytes(16, 3));
  Running b(*bob_);
  // Zero and negative sizes, sizes that are no whole number of units, such as kBlobUnit + 1, and
  // one a whole unit above the maximum.
  for (int64_t size : {int64_t{0}, int64_t{5}, core::kBlobUnit + 1, core::kMaxBlobSize + core::kBlobUnit, int64_t{-1}}) {
    SCOPED_TRACE(size);
    core::Body body = core::NewBody("photo", clock_.Now());
    body.Photo = core::PhotoRef{.File = file, .Key = Bytes(32, 1), .SHA = Bytes(32, 2), .Size = size, .W = 4, .H = 3};
    core::Msg m{.ID = body.ID, .At = body.At};
    // The line carries just the picture's dimensions, while the file reference and key go into the
    // queued body. Losing Photo later is what marks the file as unavailable.
    m.Photo = core::PhotoRef{.W = 4, .H = 3};
    // The line must exist before the row is queued, since the running engine may drop the row at
    // once and has to find the line to mark.
    ASSERT_TRUE(EngineInternals::AddLine(*bob_, kAliceAtBob, m));
    EngineInternals::QueueDownload(*bob_, kAliceAtBob, body);
    ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Downloads(*bob_).empty(); }));
    std::optional<core::Msg> line;
    for (const core::Msg& m : EngineInternals::Messages(*bob_, kAliceAtBob)) {
      if (m.ID == body.ID) line = m;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_FALSE(line->Photo.has_value()) << "the line shows the file as unavailable";
    // All rows use the same file ID, so the count staying at 0 covers the earlier sizes as well.
    EXPECT_EQ(relay_.Requests("/v1/file/" + file), 0);
  }
}

}  // namespace
}  // namespace zelvo::engine

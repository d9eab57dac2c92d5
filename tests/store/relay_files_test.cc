// The file store, reply ceilings, deadlines, TURN credentials and update
// downloads against a live relay over loopback sockets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/errors.h"
#include "crypto/random.h"
#include "store/live_relay.h"
#include "store/relay_errors.h"
#include "store/turn_creds.h"

namespace zelvo::store {
namespace {

using namespace std::chrono_literals;
using testing::Box;
using testing::LiveRelay;
using testing::NewBox;

// 256 KiB, that is, 4 of the 64 KiB steps by which the deadline of a sized transfer grows.
constexpr int64_t kUnit = kFileUnit;

// One relay and one client per test. The client is built from the address of relay_, so relay_ has
// to be declared first; it is then also destroyed last.
class RelayFiles : public ::testing::Test {
 protected:
  LiveRelay relay_;
  Client client_ = NewClient(relay_.Base(), relay_.TestMode());
};

// The last argument of FilePut is the number of downloads granted. Plain and sized downloads draw
// on the same count: one of each uses up the 2, and the third is refused as not found.
TEST_F(RelayFiles, UploadThenDownloadUntilTheCountIsUsedUp) {
  Bytes blob = crypto::Rand(kUnit);
  Result<std::string> id = client_.FilePut({}, blob, 2);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->size(), 22u);
  EXPECT_EQ(client_.FileGet({}, *id).value(), blob);
  EXPECT_EQ(client_.FileGetSized({}, *id, kUnit).value(), blob);
  Result<Bytes> gone = client_.FileGet({}, *id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(core::ErrNoBox()));
}

TEST_F(RelayFiles, ALinkPackAbove16MiBIsFetchedWhole) {
  // One unit more than 16 MiB, a size at which the plain FileGet returns only the beginning, as
  // the next test shows.
  Bytes pack = crypto::Rand((16 << 20) + kUnit);
  Result<std::string> id = client_.FilePutSized({}, pack, 1);
  ASSERT_TRUE(id) << id.error().Message();
  // The expected size need not be exact: the ceiling is rounded up to whole units, so 100 bytes
  // less than the pack still allows for all of it.
  Result<Bytes> got = client_.FileGetSized({}, *id, static_cast<int64_t>(pack.size()) - 100);  // padded up
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, pack);
}

// A file larger than its ceiling is not an error at this level. The download succeeds with the
// bytes read so far, and the one byte beyond the ceiling is how a caller can tell that there was
// more.
TEST_F(RelayFiles, DownloadsStopOneByteOverTheirCeiling) {
  Bytes big = crypto::Rand((16 << 20) + kUnit);
  Result<std::string> big_id = client_.FilePut({}, big, 5);
  ASSERT_TRUE(big_id);
  Result<Bytes> plain = client_.FileGet({}, *big_id);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), kFileReplyLimit);
  // What was read is the unchanged beginning of the file, not just the right number of bytes.
  EXPECT_TRUE(std::equal(plain->begin(), plain->end(), big.begin()));

  Bytes two_units = crypto::Rand(2 * kUnit);
  Result<std::string> id = client_.FilePut({}, two_units, 5);
  ASSERT_TRUE(id);
  struct Case {
    int64_t expected;
    size_t read;
  };
  // The stored file has two units. Expecting kUnit or kUnit - 5 gives a ceiling of one unit, so
  // the read stops at kUnit + 1; expecting 2 * kUnit - 1 rounds up to two units, and the file fits
  // whole. The five downloads granted above are enough for these four rows.
  for (Case c : {Case{kUnit, kUnit + 1}, Case{kUnit - 5, kUnit + 1}, Case{2 * kUnit, 2 * kUnit},
                 Case{2 * kUnit - 1, 2 * kUnit}}) {
    SCOPED_TRACE(c.expected);
    Result<Bytes> got = client_.FileGetSized({}, *id, c.expected);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), c.read);
  }
}

TEST_F(RelayFiles, AnAnnouncedSizeAbove512MiBIsRefusedUnfetched) {
  Result<std::string> id = client_.FilePut({}, crypto::Rand(kUnit), 1);
  ASSERT_TRUE(id);
  Result<Bytes> got = client_.FileGetSized({}, *id, kMaxSizedFile + 1);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(core::ErrSize()));
  // The file exists and could be fetched, so the count of 0 shows that the refusal comes from the
  // client, before it sends a request. The upload went to /v1/file, another path, and does not
  // disturb the count.
  EXPECT_EQ(relay_.Requests("/v1/file/" + *id), 0);
}

// The forced reply's body is {"error":"<text>"}: 12 bytes around the text.
std::string textFor(size_t body_size) { return std::string(body_size - 12, 'x'); }

// A mailbox read of 64 MiB is read whole; one byte more and the closing
// brace is not read, so the reply does not decode. White space fills the
// body: cheap to parse, and it moves only the last byte over the ceiling.
TEST_F(RelayFiles, JsonRepliesStopAtTheirCeiling) {
  // AQID is base64 for the bytes 1, 2, 3, which are looked for below. The head ends in a comma, so
  // the padding falls between two members, where JSON allows white space.
  const std::string head = R"({"msgs":[{"id":3,"data":"AQID"}],)";
  const std::string tail = R"("last":3})";
  struct Case {
    size_t size;
    bool whole;
  };
  for (Case c : {Case{kJsonReplyLimit, true}, Case{kJsonReplyLimit + 1, false}}) {
    SCOPED_TRACE(c.size);
    relay::ForcedReply reply{200, "", ""};
    reply.body.reserve(c.size);
    reply.body.append(head).append(c.size - head.size() - tail.size(), ' ').append(tail);
    ASSERT_EQ(reply.body.size(), c.size);
    // The 1 limits the fault to one request, so each row sets its own. The body is moved, as a
    // copy would cost another 64 MiB.
    relay_.faults().Force({"/v1/box/get", {}, 1}, std::move(reply));
    Result<GetReply> got = client_.Get({}, NewBox().secret, 0, false);
    ASSERT_EQ(got.has_value(), c.whole) << (got ? "" : got.error().Message());
    if (c.whole) {
      ASSERT_EQ(got->packets.size(), 1u);
      EXPECT_EQ(got->packets[0].Data, (Bytes{1, 2, 3}));
      EXPECT_EQ(got->last, 3);
    }
  }
}
TEST_F(RelayFiles, UploadRepliesStopAtTheirCeiling) {
  relay_.faults().Force({"/v1/file", {}, 1}, {200, textFor(kSmallReplyLimit), ""});
  // The whole reply read: an object that parses, whose missing "id" is
  // then refused as no file ID.
  Result<std::string> whole = client_.FilePut({}, crypto::Rand(kUnit), 1);
  ASSERT_FALSE(whole);
  EXPECT_TRUE(whole.error().Is(core::ErrServerReply())) << whole.error().Message();
  relay_.faults().Force({"/v1/file", {}, 1}, {200, textFor(kSmallReplyLimit + 1), ""});
  // The last byte not read: the JSON is cut and does not parse.
  Result<std::string> cut = client_.FilePut({}, crypto::Rand(kUnit), 1);
  ASSERT_FALSE(cut);
  // Both uploads fail, so the kind of error is all that tells a reply read to its end from one cut
  // short.
  EXPECT_FALSE(cut.error().Is(core::ErrServerReply())) << cut.error().Message();
}

// Deadlines short enough to run out within a test. The client is made in the constructor's body,
// once the settings have been changed, and hence is held by pointer; being declared after relay_,
// it is destroyed before it.
class RelayDeadlines : public ::testing::Test {
 protected:
  RelayDeadlines() {
    RelaySettings s = relay_.TestMode();
    s.timeout = 300ms;
    // A sized transfer gets the ordinary time-out plus one file_step for each 64 KiB, but no more
    // than file_cap allows.
    s.file_step = 400ms;
    s.file_cap = 2s;
    client_ = std::make_unique<Client>(NewClient(relay_.Base(), s));
  }
  LiveRelay relay_;
  std::unique_ptr<Client> client_;
};

TEST_F(RelayDeadlines, SizedTransfersOutlastTheOrdinaryTimeOut) {
  Bytes blob = crypto::Rand(kUnit);  // 4 units of 64 KiB: 300 ms + 4 × 400 ms
  // 600 ms lies between the 300 ms of a plain transfer and the 1900 ms of a sized one, so the same
  // delay breaks the first and not the second. A delay serves one request and is set again before
  // each call.
  relay_.faults().Delay({"/v1/file", {}, 1}, 600ms);
  Result<std::string> put = client_->FilePut({}, blob, 2);
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().SameAs(ErrTimedOut()));

  relay_.faults().Delay({"/v1/file", {}, 1}, 600ms);
  // Two downloads are granted because two are tried below: even if the one that times out is
  // counted by the relay, one is left for the sized one.
  Result<std::string> id = client_->FilePutSized({}, blob, 2);
  ASSERT_TRUE(id) << id.error().Message();

  relay_.faults().Delay({"/v1/file/" + *id, {}, 1}, 600ms);
  Result<Bytes> got = client_->FileGet({}, *id);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().SameAs(ErrTimedOut()));

  relay_.faults().Delay({"/v1/file/" + *id, {}, 1}, 600ms);
  got = client_->FileGetSized({}, *id, kUnit);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, blob);
}

TEST_F(RelayDeadlines, ASizedDeadlineStillEnds) {
  Bytes blob = crypto::Rand(kUnit);
  Result<std::string> id = client_->FilePutSized({}, blob, 2);
  ASSERT_TRUE(id) << id.error().Message();
  relay_.faults().Delay({"/v1/file/" + *id, {}, 1}, 2500ms);  // beyond the 2 s cap
  // 512 MiB is the largest size accepted. Its 8192 steps of 400 ms would come to almost 55
  // minutes, so only the cap can end this download while the test waits.
  Result<Bytes> got = client_->FileGetSized({}, *id, 512 << 20);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().SameAs(ErrTimedOut()));
}

TEST(RelayTurn, CredentialsAreHeldToSaneBounds) {
  struct Case {
    const char* name;
    int64_t ttl;
    std::vector<std::string> urls;
    int64_t want_ttl;
    std::vector<std::string> want_urls;
  };
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("turns:t" + std::to_string(i) + ".example:5349");
  // A lifetime is brought into the range 0 to 86,400 seconds (one day), not refused. The scheme is
  // matched in any case and comes back in lower case, while turnx, which merely begins with turn,
  // is dropped. Of ten good addresses the first eight are kept, in order.
  const std::vector<Case> cases = {
      {"ordinary", 3600, {"turn:t.example:3478?transport=udp", "turns:t.example:5349"}, 3600,
       {"turn:t.example:3478?transport=udp", "turns:t.example:5349"}},
      {"huge ttl", int64_t{1} << 62, {"turn:t.example"}, 86'400, {"turn:t.example"}},
      {"negative ttl", -5, {"turn:t.example"}, 0, {"turn:t.example"}},
      {"other schemes dropped", 60, {"stun:s.example", "TURN:t.example", "https://x.example", "turnx:y"}, 60,
       {"turn:t.example"}},
      {"at most eight", 60, ten, 60, std::vector<std::string>(ten.begin(), ten.begin() + 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The relay takes its TURN settings when it is constructed, so each row needs a relay of its
    // own.
    relay::RelayOptions options;
    options.turn = relay::TurnConfig{c.urls, "user", "pass", "", c.ttl};
    LiveRelay relay(options);
    Client client = NewClient(relay.Base(), relay.TestMode());
    Box box = NewBox();
    relay.OpenBox(box);
    Result<TurnCreds> creds = client.Turn({}, box.secret);
    ASSERT_TRUE(creds) << creds.error().Message();
    EXPECT_EQ(creds->TTL, c.want_ttl);
    EXPECT_EQ(creds->URLs, c.want_urls);
    EXPECT_EQ(creds->Username, "user");
    EXPECT_EQ(creds->Credential, "pass");
  }
}

// A relay that lies about TURN, through the fault switch that sends its
// body as it stands.
TEST(RelayTurn, OnlyWellFormedAddressesAndShortFieldsPass) {
  // The browser refuses a whole peer connection whose user name is longer
  // than 509 bytes; the credential is held to the same bound.
  const std::string field(509, 'u');
  const std::string over(510, 'u');
  std::string cyrillic509;  // 254 two-byte letters and one byte
  for (int i = 0; i < 254; ++i) cyrillic509 += "ж";
  cyrillic509 += 'u';
  // 256 would pass a bound of 509 if letters were counted; the rows with this text are refused
  // because the bound is in bytes.
  std::string cyrillic512;  // 256 letters, 512 bytes
  for (int i = 0; i < 256; ++i) cyrillic512 += "ж";
  // 5 bytes of scheme and 507 of host make 512, the longest address accepted. One byte more
  // refuses the whole answer, even when a good address stands before it.
  const std::string long_url = "turn:" + std::string(512 - 5, 'h');
  struct Case {
    const char* name;
    TurnCreds sent;
    std::optional<std::vector<std::string>> want;  // none: the answer is refused
  };
  const auto urls = [&](std::vector<std::string> u) { return TurnCreds{std::move(u), "user", "pass", 60}; };
  // Three outcomes are told apart. An address of the wrong form is dropped and the others stay, so
  // a list may end up empty and still be a success. An empty user name or credential empties the
  // list too. A field or an address that is too long refuses the answer, and the length is looked
  // at before the scheme: the stun address of 513 bytes is refused, not dropped. The address with
  // a NUL inside is built with its length of 27, as it would otherwise end at the NUL and be a
  // good one.
  const std::vector<Case> cases = {
      {"well-formed forms",
       urls({"turn:127.0.0.1", "turns:t.example:5349?transport=tcp", "turn:[::1]:3478?transport=udp",
             "TuRnS:T-1.example_x~:1", "turn:t.example:65535", "turn:[2001:DB8::ffff:192.0.2.1]:3478", "turn:[::]"}),
       std::vector<std::string>{"turn:127.0.0.1", "turns:t.example:5349?transport=tcp",
                                "turn:[::1]:3478?transport=udp", "turns:T-1.example_x~:1", "turn:t.example:65535",
                                "turn:[2001:DB8::ffff:192.0.2.1]:3478", "turn:[::]"}},
      {"header injection and control characters",
       urls({"turn:t.example\r\nX-Injected: 1", std::string("turn:127.0.0.1\0javascript:x", 27), "turn:t.\texample",
             "turn:t.example\x7f", "turn:t.example "}),
       std::vector<std::string>{}},
      {"malformed",
       urls({"turn:", "turn:t.example:", "turn:t.example:65536", "turn:t.example:123456", "turn:u@t.example",
             "turn:t.example/path", "turn:t.example?transport=", "turn:t.example?x=1", "turn:[t.example]",
             "turn:[::1", "turn://t.example", "turn:t.example#f", "turn:t.example?transport=udp&x=1"}),
       std::vector<std::string>{}},
      {"no host",
       urls({"turn:[:]", "turn:[1.2.3.4]", "turn:[1.2::3]", "turn:[::1.2.3]", "turn:[::1.2.3.256]", "turn:[1:2:3:4:5:6:7:8:9]",
             "turn:-", "turn:~"}),
       std::vector<std::string>{}},
      {"no host name or no port",
       urls({"turn:.example", "turn:_t.example", "turn:t.example:0", "turn:t.example:00000", "turns:[::1]:0"}),
       std::vector<std::string>{}},
      {"fields and an address of the largest size", TurnCreds{{long_url}, field, field, 60},
       std::vector<std::string>{long_url}},
      {"fields of the largest size in two-byte letters", TurnCreds{{"turn:t.example"}, cyrillic509, cyrillic509, 60},
       std::vector<std::string>{"turn:t.example"}},
      {"a user name too long", TurnCreds{{"turn:t.example"}, over, "pass", 60}, std::nullopt},
      {"a credential too long", TurnCreds{{"turn:t.example"}, "user", over, 60}, std::nullopt},
      {"a user name of 256 two-byte letters", TurnCreds{{"turn:t.example"}, cyrillic512, "pass", 60}, std::nullopt},
      {"a credential of 256 two-byte letters", TurnCreds{{"turn:t.example"}, "user", cyrillic512, 60}, std::nullopt},
      {"transports the browser takes, in any case",
       urls({"turn:t.example:3478?transport=udp", "turns:t.example:5349?transport=tcp", "turn:t.example?transport=UDP",
             "turn:[::1]?transport=Tcp"}),
       std::vector<std::string>{"turn:t.example:3478?transport=udp", "turns:t.example:5349?transport=tcp",
                                "turn:t.example?transport=UDP", "turn:[::1]?transport=Tcp"}},
      {"other transports dropped, the rest kept",
       urls({"turn:127.0.0.1:3478?transport=foo", "turn:t.example?transport=tls", "turns:t.example?transport=dtls",
             "turn:t.example?transport=udp", "turn:t.example?transport=udpx", "turn:t.example?transport=ud",
             "turn:t.example?transport=", "turn:t.example?transport=udp&transport=udp",
             "turn:t.example?transport=udp&transport=tcp", "turn:t.example?transport=udp?transport=tcp",
             "turn:t.example?Transport=udp"}),
       std::vector<std::string>{"turn:t.example?transport=udp"}},
      {"only other transports", urls({"turn:127.0.0.1:3478?transport=foo", "turns:t.example?transport=tls"}),
       std::vector<std::string>{}},
      {"no user name", TurnCreds{{"turn:t.example"}, "", "pass", 60}, std::vector<std::string>{}},
      {"no credential", TurnCreds{{"turn:t.example"}, "user", "", 60}, std::vector<std::string>{}},
      {"an address too long", urls({"turn:t.example", long_url + "h"}), std::nullopt},
      {"a long address that is not a TURN address", urls({"stun:" + std::string(512 - 4, 'h')}), std::nullopt},
  };
  // Unlike in the test above, one relay and one box serve all rows, since the forced body takes
  // the place of the relay's own answer.
  LiveRelay relay;
  Client client = NewClient(relay.Base(), relay.TestMode());
  Box box = NewBox();
  relay.OpenBox(box);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay.faults().Force({"/v1/turn", {}, 1}, {.status = 200, .body = json::Encode(c.sent)});
    Result<TurnCreds> creds = client.Turn({}, box.secret);
    // Every row is checked, so that one run names each row that fails.
    if (!c.want) {
      EXPECT_FALSE(creds) << "accepted";
      if (!creds) EXPECT_TRUE(creds.error().Is(core::ErrServerReply())) << creds.error().Message();
      continue;
    }
    if (!creds) {
      ADD_FAILURE() << creds.error().Message();
      continue;
    }
    EXPECT_EQ(creds->URLs, *c.want);
    // The two fields come back unchanged in the rows that leave no address as well, also when one
    // of them is empty.
    EXPECT_EQ(creds->Username, c.sent.Username);
    EXPECT_EQ(creds->Credential, c.sent.Credential);
  }
}

// Serves a directory with one random file through the relay. The directory name carries the
// process ID, so test processes running side by side do not share it.
class RelayDownloads : public ::testing::Test {
 protected:
  RelayDownloads() {
    dir_ = std::filesystem::temp_directory_path() / ("zelvo-dl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    program_ = crypto::Rand(3 << 20);  // several times the stream's buffer
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the relay starts.
    std::ofstream(dir_ / "zelvo.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(program_.data()), static_cast<std::streamsize>(program_.size()));
    relay::RelayOptions options;
    options.downloads_dir = dir_;
    relay_ = std::make_unique<LiveRelay>(options);
    client_ = std::make_unique<Client>(NewClient(relay_->Base(), relay_->TestMode()));
  }
  // This runs before the members are destroyed, with the relay still up. The streams are locals of
  // the test bodies and are gone by then.
  ~RelayDownloads() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  Bytes program_;
  std::unique_ptr<LiveRelay> relay_;
  std::unique_ptr<Client> client_;
};

TEST_F(RelayDownloads, TheBodyStreamsWhole) {
  auto stream = client_->Download({}, client_->Base() + "/download/zelvo.bin");
  ASSERT_TRUE(stream) << stream.error().Message();
  // 3 MiB in pieces of at most 100,000 bytes takes 32 reads or more, so the loop does cross from
  // one buffer to the next.
  Bytes got, chunk(100'000);
  for (;;) {
    Result<size_t> n = (*stream)->Read(chunk);
    ASSERT_TRUE(n) << n.error().Message();
    if (*n == 0) break;
    // Only the first *n bytes are new; the rest of the chunk may still hold bytes of an earlier
    // read.
    got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(*n));
  }
  EXPECT_EQ(got, program_);
}

TEST_F(RelayDownloads, AMissingFileIsTheServersRefusal) {
  auto stream = client_->Download({}, client_->Base() + "/download/none.bin");
  // The refusal comes from Download itself, not from a first Read, and a missing file gives the
  // same not-found error as a missing mailbox.
  ASSERT_FALSE(stream);
  EXPECT_TRUE(stream.error().Is(core::ErrNoBox()));
}

TEST_F(RelayDownloads, StoppingEndsAStreamMidway) {
  std::stop_source stop;
  auto stream = client_->Download(stop.get_token(), client_->Base() + "/download/zelvo.bin");
  ASSERT_TRUE(stream);
  // A small piece of a 3 MiB file, so that most of the body is still to come when the stop is
  // requested.
  Bytes chunk(1000);
  ASSERT_TRUE((*stream)->Read(chunk));
  stop.request_stop();
  // The starting value of 1 only lets the loop begin. It ends on an error or on 0, and 0, the mark
  // of a complete body, would fail the check below: a stopped stream must not look like a finished
  // one.
  Result<size_t> n = Result<size_t>(1);
  while (n && *n > 0) n = (*stream)->Read(chunk);  // what was buffered, then the end
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().SameAs(ErrCancelled()));
}

}  // namespace
}  // namespace zelvo::store

// The file store, TURN and update downloads over loopback sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/encoding.h"
#include "base/json.h"
#include "relay/relay_fixture.h"
#include "relay/wire.h"

namespace zelvo::relay::testing {
namespace {

// 256 KiB. Uploads have to be a whole, non-zero multiple of this.
constexpr size_t kUnit = 262144;

// The i * 7 part repeats every 256 bytes, so i / 4096 is added to shift it in each 4096-byte
// block: byte 0 is 0 and byte 4096 is 1. Blocks that were swapped or sent twice would therefore
// show in a comparison.
std::string Blob(size_t size) {
  std::string b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>(i * 7 + i / 4096);
  return b;
}

// n is the number of downloads allowed. ASSERT macros need a void function, so failures are
// recorded with EXPECT and an undecodable reply gives an empty id.
std::string Upload(RelayFixture& fx, const std::string& body, int n) {
  HttpReply r = fx.PutFile("?n=" + std::to_string(n), body);
  EXPECT_EQ(r.status, 200) << r.body;
  auto reply = json::Decode<FileReply>(r.body);
  EXPECT_TRUE(reply.has_value());
  return reply ? reply->id : "";
}

class FilesOverTransport : public ::testing::TestWithParam<bool> {
 protected:
  RelayFixture fx{RelayOptions{}, GetParam()};
};

TEST_P(FilesOverTransport, EachAllowedDownloadCountsThenTheFileIsGone) {
  std::string body = Blob(2 * kUnit);
  std::string id = Upload(fx, body, 2);
  // 16 bytes are 128 bits, and at 6 bits a character that takes 22 characters without padding.
  ASSERT_EQ(id.size(), 22u);
  auto raw = Unbase64Url(id);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 16u);

  HttpReply first = fx.GetPath("/v1/file/" + id);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, body);
  // The client can have the whole body before the relay has counted the download, so the count is
  // polled. Info can be dereferenced here because one of the two downloads is still left.
  ASSERT_TRUE(Eventually([&] { return fx.relay().files().Info(id)->downloads == 1; }));
  EXPECT_EQ(fx.relay().files().Info(id)->remaining, 1);

  ASSERT_EQ(fx.GetPath("/v1/file/" + id).status, 200);
  // The second download uses up the allowance, and the file's record goes with it. This too may
  // happen shortly after the client has its reply.
  EXPECT_TRUE(Eventually([&] { return !fx.relay().files().Info(id).has_value(); }));
  HttpReply gone = fx.GetPath("/v1/file/" + id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_TRUE(gone.body.starts_with("{\"error\":")) << gone.body;
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, FilesOverTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST(Files, ADownloadCutMidBodyDoesNotCount) {
  RelayFixture fx;
  std::string id = Upload(fx, Blob(kUnit), 1);
  fx.relay().faults().CutMidBody({.path = "/v1/file/" + id, .times = 1});
  HttpReply cut = fx.GetPath("/v1/file/" + id);
  // A cut can surface as a failed request or as a 200 with a short body. Both pass; a full-length
  // 200 does not.
  EXPECT_NE(cut.status == 200 ? cut.body.size() : 0, kUnit);  // never the whole body
  // The upload allowed a single download. If the cut one had counted, the file would be gone and
  // the retry below would get a 404.
  EXPECT_EQ(fx.relay().files().Info(id)->downloads, 0);
  HttpReply retry = fx.GetPath("/v1/file/" + id);
  ASSERT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body.size(), kUnit);
  EXPECT_TRUE(Eventually([&] { return !fx.relay().files().Info(id).has_value(); }));
}

TEST(Files, UploadsAreRefusedUnlessSizeAndCountFit) {
  struct Case {
    const char* name;
    std::string query;
    size_t size;
    int status;
  };
  // Size cases carry a good count and count cases a good size, so each refusal has one cause: 413
  // for the size, 400 for the count.
  const Case cases[] = {
      {"empty body", "?n=1", 0, 413},
      {"not a multiple of 256 KiB", "?n=1", kUnit + 1, 413},
      {"half a unit", "?n=1", kUnit / 2, 413},
      {"no count", "", kUnit, 400},
      {"zero count", "?n=0", kUnit, 400},
      {"negative count", "?n=-1", kUnit, 400},
      {"count with a sign", "?n=+1", kUnit, 400},
      {"count not decimal", "?n=0x2", kUnit, 400},
      {"count too large", "?n=1001", kUnit, 400},
  };
  RelayFixture fx;
  for (const Case& c : cases) {
    HttpReply r = fx.PutFile(c.query, std::string(c.size, 'x'));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(r.body.starts_with("{\"error\":")) << c.name << ": " << r.body;
  }
  // The relay still serves after every refusal.
  EXPECT_EQ(Upload(fx, Blob(kUnit), 1).size(), 22u);
}

TEST(Files, BodiesBeyondTheLargestPackAreRefusedByLength) {
  RelayFixture fx;
  auto client = fx.NewClient();
  // 536870912 is 2048 units, and one more unit keeps the length a proper multiple, so it is the
  // upper bound that refuses it. Just 16 bytes are sent: the answer has to come from the header,
  // without waiting for the body.
  httplib::Headers headers{{"Content-Length", std::to_string(536870912 + kUnit)}};
  auto r = client->Put("/v1/file?n=1", headers, std::string(16, 'x'), "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}

TEST(Files, UnknownAndMalformedIdsAre404) {
  RelayFixture fx;
  // The first id has the right form but names no file. The others are too short, padded, or hold
  // an encoded slash, and must look no different to the client.
  for (std::string id : {"AAAAAAAAAAAAAAAAAAAAAA", "short", "AAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAAAAAAA%2F"}) {
    HttpReply r = fx.GetPath("/v1/file/" + id);
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_TRUE(r.body.starts_with("{\"error\":")) << id;
  }
}

TEST(Turn, GivesConfiguredCredentialsToAMailboxOwner) {
  RelayOptions options;
  options.turn = {.urls = {"turn:127.0.0.1:3478"}, .username = "u", .credential = "c", .ttl = 600};
  RelayFixture fx(options);
  TestBox box = NewBox();
  std::string body = "{\"secret\":\"" + box.secret_text + "\"}";
  // The same request is sent before and after the mailbox is opened, so the open mailbox is all
  // that turns the 404 into credentials.
  HttpReply missing = fx.Post("/v1/turn", body);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Ящик не найден"})");
  ASSERT_EQ(fx.Open(box).status, 200);
  HttpReply r = fx.Post("/v1/turn", body);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"c","ttl":600})");
}

TEST(Turn, SharedSecretGivesTimeLimitedCredentials) {
  // The clock is in milliseconds: 1700000000 seconds plus the ttl of 3600 gives the 1700003600 in
  // the username. It is declared before the relay, which keeps a pointer to it, so that it is
  // destroyed after it.
  ManualClock clock(1'700'000'000'000);
  RelayOptions options;
  options.clock = &clock;
  options.turn = {.urls = {"turn:127.0.0.1:3478"}, .shared_secret = "s3cret", .ttl = 3600};
  RelayFixture fx(options);
  TestBox box = NewBox();
  ASSERT_EQ(fx.Open(box).status, 200);
  HttpReply r = fx.Post("/v1/turn", "{\"secret\":\"" + box.secret_text + "\"}");
  ASSERT_EQ(r.status, 200);
  auto creds = json::Decode<TurnReply>(r.body);
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->username, "1700003600:zelvo");
  // HMAC-SHA1 under "s3cret" of the username, worked out with openssl dgst.
  EXPECT_EQ(creds->credential, "C8pENKXgqmleTkZ5f3dxj5srljf=");
  EXPECT_EQ(creds->ttl, 3600);
}

TEST(Downloads, ServesPlainNamesFromTheFolderOnly) {
  auto dir = std::filesystem::temp_directory_path() / ("relay-dl-" + NewBox().addr_text.substr(0, 8));
  std::filesystem::create_directories(dir / "sub");
  // Each stream is a temporary that closes at the end of its statement, so the content is on disk
  // before the relay starts.
  std::ofstream(dir / "versions.json") << R"({"v":1})";
  std::ofstream(dir / "sub" / "inner") << "x";
  std::ofstream(dir / ".hidden") << "x";
  // The link has a plain name inside the folder but leads out of it, so checking the name alone
  // would not be enough to refuse it.
  std::filesystem::create_symlink("/etc/hostname", dir / "link");
  RelayOptions options;
  options.downloads_dir = dir;
  RelayFixture fx(options);
  HttpReply ok = fx.GetPath("/download/versions.json");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"v":1})");
  // %2F and %2E stand for a slash and a dot. Encoded, they reach the relay as they are, so the
  // check has to hold for the decoded name too.
  for (const char* path : {"/download/missing", "/download/sub/inner", "/download/..%2Fetc%2Fpasswd", "/download/.hidden",
                           "/download/link", "/download/sub", "/download/%2E%2E"}) {
    HttpReply r = fx.GetPath(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.starts_with("{\"error\":")) << path;
  }
  // Removes the link itself, not the file it points to.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelvo::relay::testing

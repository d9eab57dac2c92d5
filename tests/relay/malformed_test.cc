// Bad input gets a 4xx with {"error"}, changes nothing and never stops the
// relay.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/account/account.h"
#include "relay/relay_fixture.h"

namespace zelvo::relay::testing {
namespace {

TEST(Malformed, RequestsAreRefusedAndChangeNothing) {
  RelayFixture fx;
  TestBox box = NewBox();
  ASSERT_EQ(fx.Open(box).status, 200);
  // One stored message is the baseline. After all the bad requests the mailbox must still hold
  // exactly this one.
  ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);

  const std::string s = box.secret_text, a = box.addr_text;
  const std::string env = Base64Url(Bytes(1024, 2));
  const std::string zeros43(43, 'A');
  // 43 characters carry 258 bits but 32 bytes need 256, so the last two bits must be zero. "B" is
  // 1 and sets one of them. A lenient decoder would ignore it and accept a second spelling of the
  // same 32 bytes.
  const std::string stray_bits = zeros43.substr(0, 42) + "B";  // low bits of the last character set
  // One byte short of and one byte over the required 32.
  const std::string short_secret = Base64Url(Bytes(31, 1)), long_secret = Base64Url(Bytes(33, 1));
  std::string plus_alphabet = s;
  for (char& c : plus_alphabet) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // A secret may happen to contain neither "-" nor "_", and the loop then changes nothing. Forcing
  // a "+" in keeps the case from sending a perfectly good secret.
  if (plus_alphabet == s) plus_alphabet[0] = '+';
  std::string deep(200, '[');

  struct Case {
    const char* name;
    const char* path;
    std::string body;
    int status;
  };
  // The bodies reuse the valid secret, address and data, so it is the named defect that gets a
  // request refused. The large upto is above 9223372036854775807, the top of int64. In the spoiled
  // batch the first item is good, which puts all-or-nothing handling to the test.
  const Case cases[] = {
      {"not JSON", "/v1/box/open", "secret", 400},
      {"trailing text", "/v1/box/open", "{\"secret\":\"" + s + "\"} x", 400},
      {"an array", "/v1/box/open", "[]", 400},
      {"nesting too deep", "/v1/box/open", deep, 400},
      {"no secret", "/v1/box/open", "{}", 400},
      {"padded secret", "/v1/box/open", "{\"secret\":\"" + s + "=\"}", 400},
      {"standard alphabet", "/v1/box/open", "{\"secret\":\"" + plus_alphabet + "\"}", 400},
      {"stray bits", "/v1/box/open", "{\"secret\":\"" + stray_bits + "\"}", 400},
      {"31-byte secret", "/v1/box/open", "{\"secret\":\"" + short_secret + "\"}", 400},
      {"33-byte secret", "/v1/box/open", "{\"secret\":\"" + long_secret + "\"}", 400},
      {"secret not a string", "/v1/box/open", "{\"secret\":5}", 400},
      {"unknown kind", "/v1/box/open", "{\"kind\":\"other\",\"secret\":\"" + s + "\"}", 400},
      {"short address", "/v1/box/put", "{\"addr\":\"" + short_secret + "\",\"data\":\"" + env + "\"}", 400},
      {"padded data", "/v1/box/put", "{\"addr\":\"" + a + "\",\"data\":\"" + env + "==\"}", 400},
      {"data not a string", "/v1/box/put", "{\"addr\":\"" + a + "\",\"data\":[]}", 400},
      {"negative after", "/v1/box/get", "{\"secret\":\"" + s + "\",\"after\":-1}", 400},
      {"after as text", "/v1/box/get", "{\"secret\":\"" + s + "\",\"after\":\"1\"}", 400},
      {"fractional after", "/v1/box/get", "{\"secret\":\"" + s + "\",\"after\":1.5}", 400},
      {"wait as text", "/v1/box/get", "{\"secret\":\"" + s + "\",\"wait\":\"yes\"}", 400},
      {"negative upto", "/v1/box/ack", "{\"secret\":\"" + s + "\",\"upto\":-1}", 400},
      {"upto beyond int64", "/v1/box/ack", "{\"secret\":\"" + s + "\",\"upto\":99999999999999999999}", 400},
      {"items not a list", "/v1/box/putmany", "{\"items\":{}}", 400},
      {"one bad item spoils the batch", "/v1/box/putmany",
       "{\"items\":[{\"addr\":\"" + a + "\",\"data\":\"" + env + "\"},{\"addr\":\"x\",\"data\":\"" + env + "\"}]}",
       400},
      {"close with a bad secret", "/v1/box/close", "{\"secret\":\"" + stray_bits + "\"}", 400},
      {"unknown call", "/v1/box/nope", "{}", 404},
      {"unknown version", "/v2/box/open", "{\"secret\":\"" + s + "\"}", 404},
  };
  for (const Case& c : cases) {
    HttpReply r = fx.Post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_TRUE(r.body.starts_with("{\"error\":\"")) << c.name << ": " << r.body;
    // The last two cases are 404s about the path. They must not read like the mailbox-gone answer,
    // which would tell a client that its mailbox no longer exists.
    EXPECT_NE(r.body, R"({"error":"Ящик не найден"})") << c.name;
  }

  auto contents = fx.relay().mailboxes().Contents(box.addr);
  ASSERT_TRUE(contents);
  // Still the baseline message. The good half of the spoiled batch was not stored and neither
  // refused acknowledgement removed anything.
  EXPECT_EQ(contents->size(), 1u);
  EXPECT_FALSE(fx.relay().mailboxes().Exists(core::BoxAddr(Bytes(32, 0))));  // what the stray-bit secret would open
}

TEST(Malformed, WrongMethodsOversizeBodiesAndBrokenRequestsGetJsonErrors) {
  RelayFixture fx;
  auto client = fx.NewClient();
  // The path exists but takes POST. The wrong method answers 404, like an unknown path, and still
  // with a JSON body.
  auto get = client->Get("/v1/box/put");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
  EXPECT_TRUE(get->body.starts_with("{\"error\":")) << get->body;

  // Claims 9 MiB but sends 64 bytes. The relay has to refuse on the stated length, as the rest of
  // the body is not coming.
  httplib::Headers headers{{"Content-Length", std::to_string(9 << 20)}};
  auto big = fx.NewClient()->Post("/v1/box/put", headers, std::string(64, ' '), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_TRUE(big->body.starts_with("{\"error\":")) << big->body;

  // A request line the server cannot read at all.
  httplib::Request raw;
  raw.method = "POST";
  // 9000 characters without a leading slash.
  raw.path = std::string(9000, 'a');
  auto unreadable = fx.NewClient()->send(raw);
  // The server may drop the connection without a reply, which is accepted here. If it does answer,
  // it has to be with a 4xx and not a server error.
  if (unreadable) {
    EXPECT_GE(unreadable->status, 400);
    EXPECT_LT(unreadable->status, 500);
  }
  // Still serving.
  TestBox box = NewBox();
  EXPECT_EQ(fx.Open(box).status, 200);
}

}  // namespace
}  // namespace zelvo::relay::testing

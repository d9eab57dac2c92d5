#include "base/encoding.h"
#include "base/json.h"
#include "seeds/seeds.h"
#include "store/transfer_code.h"

namespace zelvo::fuzz::seeds {

void RelayReplies(const std::filesystem::path& root) {
  Corpus c(root, "relay_replies");
  c.AddMode("get", 0, "{\"msgs\":[{\"id\":7,\"data\":\"" + Base64Url(Bytes(40, 9)) + "\"},{\"id\":8,\"data\":\"!\"}],\"last\":8}");
  c.AddMode("get-empty", 0, std::string_view("{\"msgs\":null,\"last\":0}"));
  // Fuzzed integers come from the end of the input, texts from its front.
  c.AddMode("puts", 1, std::string_view("{\"res\":[200,404,500]}\x03"));
  c.AddMode("file", 2, std::string_view("{\"id\":\"AAAAAAAAAAAAAAAAAAAAAA\"}"));
  c.AddMode("turn", 3,
            std::string_view("{\"urls\":[\"turn:relay.zelvo.test:3478\",\"TURNS:relay.zelvo.test:5349\",\"stun:x\"],"
                             "\"username\":\"1700000000:u\",\"credential\":\"c2VjcmV0\",\"ttl\":86400}"));
  c.AddMode("error-404", 4, std::string_view("\\ {\"error\":\"\xd0\xaf\xd1\x89\xd0\xb8\xd0\xba\"}\x01\x2c"));
  c.AddMode("error-429", 4, std::string_view("12\\ {\"error\":\"busy\"}\x01\x49"));
}

void PageBridge(const std::filesystem::path& root) {
  Corpus c(root, "pagebridge");
  c.Add("page", std::string_view("{\"gen\":1,\"id\":1,\"m\":\"desk.page\"}"));
  c.Add("local", std::string_view("{\"gen\":0,\"id\":2,\"m\":\"desk.open\",\"a\":{\"url\":\"https://x\"}}"));
  c.Add("start", std::string_view("{\"gen\":0,\"id\":3,\"m\":\"start\",\"a\":{\"base\":\"https://evil\",\"name\":\"A\"}}"));
  c.Add("bytes", std::string_view("{\"gen\":0,\"id\":4,\"m\":\"bytes\",\"a\":[1,2],\"b64\":\"aGVsbG8=\"}"));
  c.Add("fail", std::string_view("{\"gen\":0,\"id\":5,\"m\":\"fail\"}"));
  c.Add("reset", std::string_view("{\"gen\":2,\"id\":6,\"m\":\"desk.reset\"}"));
}

void Transfer(const std::filesystem::path& root) {
  Corpus c(root, "transfer");
  store::TransferCode code{{"192.168.1.5", "10.0.0.7"}, 47001, Secret(Bytes(32, 0x71))};
  c.AddMode("code", 0, code.String());
  // A server's ephemeral key, then a joiner's magic, commitment and key.
  c.AddMode("server-key", 1, Bytes(32, 0x09));
  Bytes joiner = ToBytes(AsBytes(std::string_view("ZLT2")));
  joiner.resize(4 + 32 + 32, 0x09);
  c.AddMode("joiner-hello", 2, joiner);
}

}  // namespace zelvo::fuzz::seeds

/*
 * Writes inputs for the code that reads relay replies, page messages, transfer handshakes and
 * browser debugging messages. They are mostly literals and fixed fills, with the transfer code
 * formatted by TransferCode itself. RelayReplies and Transfer put a mode byte first, while
 * PageBridge and DevTools store the text as it is, so their inputs start directly with the first
 * brace.
 */
#include "base/encoding.h"
#include "base/json.h"
#include "seeds/seeds.h"
#include "store/transfer_code.h"

namespace zelvo::fuzz::seeds {

void RelayReplies(const std::filesystem::path& root) {
  Corpus c(root, "relay_replies");
  // The second message's data, a lone exclamation mark, is outside the base64url alphabet, so the
  // list pairs a decodable entry with one that is not.
  c.AddMode("get", 0, "{\"msgs\":[{\"id\":7,\"data\":\"" + Base64Url(Bytes(40, 9)) + "\"},{\"id\":8,\"data\":\"!\"}],\"last\":8}");
  c.AddMode("get-empty", 0, std::string_view("{\"msgs\":null,\"last\":0}"));
  // Fuzzed integers come from the end of the input, texts from its front.
  c.AddMode("puts", 1, std::string_view("{\"res\":[200,404,500]}\x03"));
  c.AddMode("file", 2, std::string_view("{\"id\":\"AAAAAAAAAAAAAAAAAAAAAA\"}"));
  c.AddMode("turn", 3,
            std::string_view("{\"urls\":[\"turn:relay.zelvo.test:3478\",\"TURNS:relay.zelvo.test:5349\",\"stun:x\"],"
                             "\"username\":\"1700000000:u\",\"credential\":\"c2VjcmV0\",\"ttl\":86400}"));
  // A backslash and a space separate the leading text, empty here and 12 in the next seed, from
  // the JSON. The escapes spell four two-byte UTF-8 characters, and two bytes for the integer
  // close the input.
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
  // The joiner's greeting is 68 bytes: four of magic, then 64 of 0x09 for the commitment and the
  // key.
  joiner.resize(4 + 32 + 32, 0x09);
  c.AddMode("joiner-hello", 2, joiner);
  // Past the handshake: a data frame (a length, then that many bytes); the
  // data the server writes (a length and the bytes) with a stand-in "bye";
  // a stand-in "done".
  Bytes frame{0, 0, 0, 0x20};
  // 00 00 00 20 announces 32 bytes and exactly 32 follow, 36 in total.
  frame.resize(4 + 0x20, 0x33);
  c.AddMode("after-go-frame", 3, frame);
  Bytes written{0, 5, 'h', 'e', 'l', 'l', 'o'};
  written.resize(7 + 18 + 16, 0x44);
  c.AddMode("after-go-data", 4, written);
  c.AddMode("after-ready-done", 5, Bytes(19 + 16, 0x55));
}

void DevTools(const std::filesystem::path& root) {
  Corpus c(root, "devtools");
  using namespace std::string_view_literals;
  // The sv suffix keeps the NULs that end the messages; a conversion from a plain pointer would
  // stop at the first. No octal digit may directly follow such an escape, or it would become part
  // of it.
  c.Add("replies", "{\"id\":1,\"result\":{}}\0{\"id\":2,\"error\":{\"code\":-32000,\"message\":\"No target\"}}\0"
                   "{\"id\":3}\0{\"id\":9,\"result\":{}}\0"sv);
  c.Add("attached", "{\"method\":\"Target.attachedToTarget\",\"params\":{\"sessionId\":\"S1\",\"targetInfo\":"
                    "{\"targetId\":\"T1\",\"type\":\"page\"},\"waitingForDebugger\":true}}\0"sv);
  c.Add("paused", "{\"method\":\"Fetch.requestPaused\",\"sessionId\":\"S1\",\"params\":{\"requestId\":\"r1\","
                  "\"request\":{\"url\":\"https://app.zelvo.invalid/index.html?x=1\"},\"resourceType\":\"Document\"}}\0"
                  "{\"method\":\"Fetch.requestPaused\",\"params\":{\"requestId\":\"r2\",\"request\":"
                  "{\"url\":\"https://user@app.zelvo.invalid:443/\"},\"resourceType\":\"Script\"}}\0"sv);
  // Context 3 is created, named by the binding call and then destroyed, so the order of the
  // messages matters.
  c.Add("contexts", "{\"method\":\"Runtime.executionContextCreated\",\"sessionId\":\"S1\",\"params\":{\"context\":"
                    "{\"id\":3,\"auxData\":{\"isDefault\":true,\"frameId\":\"T1\"}}}}\0"
                    "{\"method\":\"Runtime.bindingCalled\",\"sessionId\":\"S1\",\"params\":{\"name\":\"__zelvoPost\","
                    "\"payload\":\"{}\",\"executionContextId\":3}}\0"
                    "{\"method\":\"Runtime.executionContextDestroyed\",\"params\":{\"executionContextId\":3}}\0"sv);
}

}  // namespace zelvo::fuzz::seeds

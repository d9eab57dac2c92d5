// HTTP/2 towards a relay. Our relay (tools/relay) speaks HTTP/1.1 only, and
// every other relay suite shows the client falling back to it; here the
// other half: a server on loopback that refuses anything but HTTP/2 (the
// http2 module of the node runtime the page tests use) answers a mailbox
// read through the client as it is set up for a real, pinned relay.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/live_relay.h"

namespace zelvo::store {
namespace {

using testing::kRelayName;
using testing::NewBox;
using testing::TestRoot;

// Answers POST /v1/box/get with one message when the request is the one
// the test makes, else 400; prints its port, ends when its input closes.
constexpr char kServer[] = R"js(
const http2 = require('node:http2');
const fs = require('node:fs');
const dir = process.argv[2];
const server = http2.createSecureServer({
  key: fs.readFileSync(dir + '/key.pem'),
  cert: fs.readFileSync(dir + '/chain.pem'),
  allowHTTP1: false,
});
server.on('stream', (stream, headers) => {
  let body = '';
  stream.setEncoding('utf8');
  stream.on('data', (c) => { body += c; });
  stream.on('end', () => {
    let after = -1;
    try { after = JSON.parse(body).after; } catch (e) {}
    const ok = headers[':method'] === 'POST' && headers[':path'] === '/v1/box/get' &&
      headers['content-type'] === 'application/json' && after === 41;
    stream.respond({':status': ok ? 200 : 400, 'content-type': 'application/json'});
    stream.end(JSON.stringify(ok ? {msgs: [{id: 42, data: 'AQID'}], last: 42} : {error: 'unexpected'}));
  });
});
server.listen(0, '127.0.0.1', () => { process.stdout.write(server.address().port + '\n'); });
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";

// The node server in a child process, stopped with the object.
class Http2Server {
 public:
  Http2Server() {
    dir_ = std::filesystem::temp_directory_path() / ("zelvo-h2-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "server.js") << kServer;
    std::ofstream(dir_ / "key.pem") << TestRoot().leaf_key_pem;
    std::ofstream(dir_ / "chain.pem") << TestRoot().leaf_chain_pem;
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(in[0], STDIN_FILENO);
      close(out[0]), close(out[1]), close(in[0]), close(in[1]);
      const std::string script = (dir_ / "server.js").string(), dir = dir_.string();
      execlp("node", "node", script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]), close(in[0]);
    input_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[32] = {};
    if (f != nullptr && fgets(line, sizeof line, f) != nullptr) port_ = std::atoi(line);
    if (f != nullptr) fclose(f);
  }
  ~Http2Server() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      int status = 0;
      if (port_ == 0) kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

TEST(RelayHttp2, APinnedClientSpeaksHttp2WhenTheServerOffersIt) {
  Http2Server server;
  ASSERT_GT(server.port(), 0) << "the node server did not start";
  const std::string host = std::string(kRelayName) + ":" + std::to_string(server.port());
  RelaySettings s;
  s.trust = TlsTrust{{TestRoot().root_pin}, TestRoot().root_pem, {host + ":127.0.0.1"}};
  Client client = NewClient("https://" + host, s);
  Result<GetReply> got = client.Get({}, NewBox().secret, 41, false);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->packets.size(), 1u);
  EXPECT_EQ(got->packets[0].ID, 42);
  EXPECT_EQ(got->packets[0].Data, (Bytes{1, 2, 3}));
  EXPECT_EQ(got->last, 42);
}

}  // namespace
}  // namespace zelvo::store

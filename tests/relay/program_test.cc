// The zelvo-relay program: prints its port first, serves (with the switches
// over HTTP when asked), stops on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "build_paths.h"

namespace {

// Ends the relay however the test ends: a relay left running would keep the
// test runner's output pipe open, and the runner would wait on it for ever.
struct Reaped {
  pid_t pid;
  ~Reaped() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST(Program, PrintsThePortFirstServesAndStopsOnSigterm) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Gone with the test process too, should it die before its guard runs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(zelvo::build_paths::kRelayBin, "zelvo-relay", "--listen", "127.0.0.1:0", "--test-control",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  Reaped relay{pid};
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char first[64] = {};
  ASSERT_NE(fgets(first, sizeof first, lines), nullptr);
  int port = std::stoi(first);
  EXPECT_GT(port, 0);
  EXPECT_EQ(std::to_string(port) + "\n", std::string(first));

  httplib::Client client("127.0.0.1", port);
  auto r = client.Post("/v1/box/open", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);

  // The switches over HTTP.
  auto set = client.Post("/test/fault",
                         R"({"kind":"force","path":"/v1/box/open","status":429,"error":"Слишком часто",)"
                         R"("retry_after":"7","times":1})",
                         "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200) << set->body;
  auto forced = client.Post("/v1/box/open", "{}", "application/json");
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->status, 429);
  EXPECT_EQ(forced->get_header_value("Retry-After"), "7");
  auto count = client.Post("/test/count", R"({"path":"/v1/box/open"})", "application/json");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->body, R"({"count":2})");
  // A forced body goes out as it stands.
  const std::string turn = R"({"urls":["turn:127.0.0.1:3478?transport=foo"],"username":"u","credential":"c","ttl":0})";
  set = client.Post("/test/fault",
                    R"({"kind":"force","path":"/v1/turn","status":200,"times":1,"body":)"
                    R"("{\"urls\":[\"turn:127.0.0.1:3478?transport=foo\"],\"username\":\"u\",\"credential\":\"c\",\"ttl\":0}"})",
                    "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200) << set->body;
  forced = client.Post("/v1/turn", "{}", "application/json");
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->status, 200);
  EXPECT_EQ(forced->body, turn);
  auto unknown = client.Post("/test/fault", R"({"kind":"nonsense"})", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  relay.pid = 0;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(lines);
}

}  // namespace

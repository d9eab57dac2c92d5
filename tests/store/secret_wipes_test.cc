// The formats' secrets go as soon as their work is done, not only when the
// object holding them goes: counted with the live-secret count of the
// builds that run the tests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>

#include "base/secret.h"
#include "store/byte_stream.h"
#include "store/chunk_stream.h"
#include "store/fd_stream.h"
#include "store/record_file.h"
#include "store/stream_fixtures.h"
#include "store/transfer.h"

namespace zelvo::store {
namespace {

const Bytes kWipesKey(32, 0x42);
const Bytes kWipesPrefix(kStreamPrefixSize, 7);
const Bytes kWipesAad = {1, 2, 3};

TEST(SecretWipes, StreamWriterLetsItsBufferGoOnCloseAndAbort) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "close");
    BytesSink sink;
    StreamWriter w(sink, kWipesKey, kWipesPrefix, kWipesAad, /*framed=*/false);
    // Taken once the writer exists, so whatever secrets it holds from its construction are part of
    // the baseline and the buffer alone is measured.
    const long before = LiveSecrets();
    ASSERT_TRUE(w.Write(Pattern(3000)));
    EXPECT_GT(LiveSecrets(), before) << "the tail waits in a secret buffer";
    if (abort) {
      w.Abort();
    } else {
      ASSERT_TRUE(w.Close());
    }
    // The writer is still alive here, so the drop comes from Close or Abort and not from its
    // destructor.
    EXPECT_EQ(LiveSecrets(), before);
  }
}

TEST(SecretWipes, RecordReadingKeepsNoRecordAfterItReturns) {
  BytesSink file;
  RecWriter w(file);
  ASSERT_TRUE(w.Put("account", Pattern(5000)));
  ASSERT_TRUE(w.Put("chat-self", Pattern(70'000, 2)));
  ASSERT_TRUE(w.Close());
  Bytes damaged = file.bytes();
  // The damage sits in the last byte, behind the records, so the handler still runs in this case
  // and the count taken inside it still rises.
  damaged.back() ^= 1;
  struct Case {
    const char* name;
    Bytes file;
    bool handler_fails;
  };
  const Case cases[] = {
      {"read whole", file.bytes(), false},
      {"digest differs", damaged, false},
      {"handler refuses", file.bytes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = LiveSecrets();
    long during = before;
    ViewSource source(c.file);
    Status read = ReadRecords(source, [&](std::string_view, ByteView) -> Status {
      // Keeps the highest count over all the handler's calls; one taken after ReadRecords returns
      // would miss the buffer.
      during = std::max(during, LiveSecrets());
      if (c.handler_fails) return Fail(Error::New("no"));
      return {};
    });
    EXPECT_EQ(read.has_value(), std::string_view(c.name) == "read whole");
    EXPECT_GT(during, before) << "a record is held in a secret buffer while it is handled";
    EXPECT_EQ(LiveSecrets(), before);
  }
}

TEST(SecretWipes, TransferCloseWipesTheChannelKeys) {
  std::array<int, 2> fd{-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd.data()), 0);
  {
    // The inner scope ends the streams before their descriptors are closed by hand below.
    FdStream server_end(fd[0]), joiner_end(fd[1]);
    const Bytes secret(32, 0x5C);
    const long before = LiveSecrets();
    // The server side runs on its own thread because the two ends talk to each other; run one
    // after the other, the first could wait for a peer that has not started.
    auto server = std::async(std::launch::async, [&] { return TransferServe(server_end, secret); });
    Result<TransferConn> joiner = TransferJoin(joiner_end, secret);
    Result<TransferConn> served = server.get();
    ASSERT_TRUE(joiner && served);
    const long open = LiveSecrets();
    // A lower bound, since other secrets may be live as well. The exact checks below count down
    // from open instead: 3 keys less after one Close, 6 after both.
    EXPECT_GE(open, before + 6) << "three keys on each side";
    joiner->Close();
    EXPECT_EQ(LiveSecrets(), open - 3);
    served->Close();
    EXPECT_EQ(LiveSecrets(), open - 6);
  }
  close(fd[0]);
  close(fd[1]);
}

}  // namespace
}  // namespace zelvo::store

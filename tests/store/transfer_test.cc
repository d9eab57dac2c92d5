// The transfer channel between two ends of a local socket pair. Nothing
// here dials an address a transfer code carries.
#include "store/transfer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <optional>
#include <string>

#include "core/errors.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "store/fd_stream.h"
#include "store/record_file.h"
#include "store/stream_fixtures.h"

namespace zelvo::store {
namespace {

// One end of the pair whose reads give up after a bound instead of waiting
// for ever, and remember that they did: a test whose peer never answers
// (a refusal that was lost) ends and says so rather than hanging.
class WatchedEnd : public ByteStream {
 public:
  // The descriptor is kept twice, once for poll and once inside the stream that moves the bytes.
  // This class closes neither; SocketPair does that.
  explicit WatchedEnd(int fd) : fd_(fd), stream_(fd) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    // Zero from poll means the bound passed with nothing to read. A hang-up or a poll error gives
    // another value and falls through to Read, so a peer that went away shows as the end of the
    // stream and not as a timeout.
    if (poll(&p, 1, kReadBoundMs) == 0) {
      timed_out_ = true;
      return Fail(Error::New("read timed out"));
    }
    return stream_.Read(buf);
  }
  Status Write(ByteView data) override { return stream_.Write(data); }
  bool TimedOut() const { return timed_out_; }

 private:
  // Twenty seconds for each single read, not for a whole handshake.
  static constexpr int kReadBoundMs = 20'000;
  int fd_;
  FdStream stream_;
  // Atomic because reads often run on a std::async thread while the flag is checked from the
  // test's own thread.
  std::atomic<bool> timed_out_{false};
};

// Two connected ends; each side's fd is closed when the pair goes away.
class SocketPair {
 public:
  // In the tests the future is declared after the pair and so destroyed before it, and the
  // destructor of a std::async future waits for its thread. By the time this runs, no thread still
  // uses the descriptors closed here.
  ~SocketPair() {
    EXPECT_FALSE(server_.TimedOut() || joiner_.TimedOut()) << "a read waited in vain: an answer was lost";
    close(fd_[0]);
    close(fd_[1]);
  }
  WatchedEnd& server() { return server_; }
  WatchedEnd& joiner() { return joiner_; }
  // Ends one side's writing, as a peer that goes away mid-way.
  void ShutServer() { shutdown(fd_[0], SHUT_WR); }
  // Only writing ends: the peer first reads what was already sent and then sees the end of the
  // stream, while this side can still read.
  void ShutJoiner() { shutdown(fd_[1], SHUT_WR); }

 private:
  static std::array<int, 2> Connected() {
    std::array<int, 2> fd{-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd.data()), 0);
    return fd;
  }

  // Must stay above the two ends: members are initialised in declaration order, and both ends take
  // their descriptor from this array.
  std::array<int, 2> fd_ = Connected();
  WatchedEnd server_{fd_[0]};
  WatchedEnd joiner_{fd_[1]};
};

const Bytes kSecret(32, 0x5C);

// Each side waits for a message from the other at several steps (go, data, done, bye), so the two
// halves must run at the same time. The server half returns a Status instead of asserting, because
// ASSERT_ macros need a function that returns void.
TEST(Transfer, WholeExchange) {
  SocketPair pair;
  Bytes records = Pattern(3 << 20);
  auto server = std::async(std::launch::async, [&]() -> Status {
    Result<TransferConn> ch = TransferServe(pair.server(), kSecret);
    if (!ch) return Fail(ch.error());
    EXPECT_EQ(ch->Code().size(), 6u);
    if (Status st = ch->SendGo(); !st) return st;
    Result<StreamWriter> data = ch->Data();
    if (!data) return Fail(data.error());
    RecWriter w(*data);
    if (Status st = w.Put("account", records); !st) return st;
    // The record writer writes into the data stream, so it is closed first and the stream after
    // it; WaitDone comes once both have ended their part.
    if (Status st = w.Close(); !st) return st;
    if (Status st = data->Close(); !st) return st;
    if (Status st = ch->WaitDone(); !st) return st;
    std::string code = ch->Code();
    Status bye = ch->SendBye();
    ch->Close();
    EXPECT_TRUE(code.find_first_not_of("0123456789") == std::string::npos) << code;
    return bye;
  });
  Result<TransferConn> ch = TransferJoin(pair.joiner(), kSecret);
  ASSERT_TRUE(ch) << ch.error().Message();
  ASSERT_TRUE(ch->WaitGo());
  Result<StreamReader> data = ch->ReadData();
  ASSERT_TRUE(data);
  Bytes got;
  ASSERT_TRUE(ReadRecords(*data, [&](std::string_view name, ByteView bytes) {
    EXPECT_EQ(name, "account");
    // The view owns no bytes, so they are copied out to be compared after ReadRecords has
    // returned.
    got = ToBytes(bytes);
    return Status{};
  }));
  EXPECT_EQ(got, records);
  ASSERT_TRUE(ch->SendDone());
  ASSERT_TRUE(ch->WaitBye());
  Status served = server.get();
  EXPECT_TRUE(served) << served.error().Message();
}

// Both sides show the same six digits, and each handshake its own.
TEST(Transfer, BothSidesShowTheSameCode) {
  // Empty at first, which differs from any six-digit code, so the first round passes the
  // comparison. Later rounds compare with the round just before.
  std::string previous;
  for (int i = 0; i < 3; ++i) {
    SocketPair pair;
    auto server = std::async(std::launch::async, [&] { return TransferServe(pair.server(), kSecret); });
    // The join must start before server.get(): the server waits for the joiner's hello, so asking
    // for its result first would block until the read bound.
    Result<TransferConn> joiner = TransferJoin(pair.joiner(), kSecret);
    Result<TransferConn> served = server.get();
    ASSERT_TRUE(joiner);
    ASSERT_TRUE(served);
    EXPECT_EQ(joiner->Code(), served->Code());
    EXPECT_EQ(joiner->Code().size(), 6u);
    EXPECT_NE(joiner->Code(), previous);  // fresh keys each time (a repeat is one in a million)
    previous = joiner->Code();
  }
}

TEST(Transfer, WrongSecretFailsAtReady) {
  SocketPair pair;
  auto server = std::async(std::launch::async, [&] { return TransferServe(pair.server(), kSecret); });
  Bytes other = kSecret;
  // One bit of the last byte differs (0x5C becomes 0x5D) and the length stays 32, so the length
  // check cannot be what refuses it.
  other[31] ^= 1;
  Result<TransferConn> joiner = TransferJoin(pair.joiner(), other);
  EXPECT_TRUE(joiner) << "the joiner only sends ready; it learns of the failure later";
  ExpectError(server.get(), core::ErrTransfer(), "server at ready");
}

// A joiner that commits to one key and then sends another.
TEST(Transfer, CommitmentMismatch) {
  SocketPair pair;
  auto server = std::async(std::launch::async, [&] { return TransferServe(pair.server(), kSecret); });
  crypto::X25519PrivateKey committed = crypto::NewX25519(), sent = crypto::NewX25519();
  // The hello is 4 bytes of magic and a 32-byte SHA-256 digest, 36 in all. It is well formed, and
  // the digest is over the first key while the second one is sent below.
  ASSERT_TRUE(pair.joiner().Write(
      Concat(AsBytes("ZLT2"), crypto::Sha256({AsBytes("zelvo-transfer-commit"), committed.PublicKey()}))));
  Bytes server_key(32);
  // The joiner shows its key after it has the server's, so the test keeps that order. A failed
  // read counts as 0 and fails the assertion too.
  ASSERT_EQ(ReadFull(pair.joiner(), server_key).value_or(0), 32u);
  ASSERT_TRUE(pair.joiner().Write(sent.PublicKey()));
  ExpectError(server.get(), core::ErrTransfer(), "key differs from the commitment");
}

TEST(Transfer, BrokenHandshakes) {
  {
    SocketPair pair;
    // Both calls run on this one thread with no peer answering. A call that began reading before
    // it checked the length would time out, and the pair's destructor would report it.
    ExpectError(TransferServe(pair.server(), Bytes(31)), core::ErrTransfer(), "server secret of 31 bytes");
    ExpectError(TransferJoin(pair.joiner(), Bytes(33)), core::ErrTransfer(), "joiner secret of 33 bytes");
  }
  {
    SocketPair pair;
    auto server = std::async(std::launch::async, [&] { return TransferServe(pair.server(), kSecret); });
    // Full length, 4 + 32 = 36 bytes, so the magic is the one thing wrong.
    ASSERT_TRUE(pair.joiner().Write(Concat(AsBytes("ZLT1"), Bytes(32))));
    ExpectError(server.get(), core::ErrTransfer(), "wrong magic");
  }
  {
    SocketPair pair;
    auto server = std::async(std::launch::async, [&] { return TransferServe(pair.server(), kSecret); });
    // 13 of the 36 bytes, with the right magic. Without the shutdown that follows, the server
    // would go on waiting for the other 23.
    ASSERT_TRUE(pair.joiner().Write(AsBytes("ZLT2 and less")));
    pair.ShutJoiner();
    ExpectError(server.get(), core::ErrTransfer(), "hello cut short");
  }
  {
    SocketPair pair;  // a server that answers with a key and goes away
    auto joiner = std::async(std::launch::async, [&] { return TransferJoin(pair.joiner(), kSecret); });
    Bytes hello(36);
    ASSERT_EQ(ReadFull(pair.server(), hello).value_or(0), 36u);
    ASSERT_TRUE(pair.server().Write(Bytes(16, 1)));
    pair.ShutServer();
    ExpectError(joiner.get(), core::ErrTransfer(), "server key cut short");
  }
  {
    SocketPair pair;  // an all-zero server key gives an all-zero shared secret
    auto joiner = std::async(std::launch::async, [&] { return TransferJoin(pair.joiner(), kSecret); });
    Bytes hello(36);
    ASSERT_EQ(ReadFull(pair.server(), hello).value_or(0), 36u);
    // X25519 turns this point into zero for every private key, so the shared value would owe
    // nothing to the joiner's fresh key. The length is right; the value alone must cause the
    // refusal.
    ASSERT_TRUE(pair.server().Write(Bytes(32, 0)));
    ExpectError(joiner.get(), core::ErrTransfer(), "low-order server key");
  }
}

// A pair of channels after a good handshake.
class OpenChannel : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests may use both optionals
  // without checking them.
  void SetUp() override {
    auto server = std::async(std::launch::async, [&] { return TransferServe(pair_.server(), kSecret); });
    Result<TransferConn> joiner = TransferJoin(pair_.joiner(), kSecret);
    Result<TransferConn> served = server.get();
    ASSERT_TRUE(joiner);
    ASSERT_TRUE(served);
    joiner_.emplace(std::move(*joiner));
    server_.emplace(std::move(*served));
  }

  SocketPair pair_;
  // Declared after pair_, so the channels are destroyed while their sockets are still open.
  std::optional<TransferConn> server_, joiner_;
};

TEST_F(OpenChannel, ClosedChannelRefuses) {
  server_->Close();
  ExpectError(server_->SendBye(), core::ErrTransfer(), "SendBye after Close");
  ExpectError(server_->SendGo(), core::ErrTransfer(), "SendGo after Close");
  ExpectError(server_->Data(), core::ErrTransfer(), "Data after Close");
  joiner_->Close();
  ExpectError(joiner_->WaitGo(), core::ErrTransfer(), "WaitGo after Close");
  ExpectError(joiner_->ReadData(), core::ErrTransfer(), "ReadData after Close");
}

TEST_F(OpenChannel, ControlMessagesMustOpenAtTheirStep) {
  ASSERT_TRUE(pair_.server().Write(Bytes(33, 7)));
  ExpectError(joiner_->WaitGo(), core::ErrTransfer(), "bytes that do not open");
  ASSERT_TRUE(server_->SendBye());  // bye before go: another key's nonce and text
  ASSERT_TRUE(server_->SendGo());
  // The bye is next in the stream, and WaitGo fails on it instead of skipping ahead to the go
  // behind it.
  ExpectError(joiner_->WaitGo(), core::ErrTransfer(), "bye taken for go");
}

TEST_F(OpenChannel, ControlMessageCutShort) {
  pair_.ShutServer();
  ExpectError(joiner_->WaitGo(), core::ErrTransfer(), "connection ended");
}

TEST_F(OpenChannel, TruncatedDataStream) {
  ASSERT_TRUE(server_->SendGo());
  ASSERT_TRUE(joiner_->WaitGo());
  Bytes records = Pattern(2 << 20);
  auto sender = std::async(std::launch::async, [&]() -> Status {
    Result<StreamWriter> data = server_->Data();
    if (!data) return Fail(data.error());
    RecWriter w(*data);
    Status st = w.Put("account", records);  // two full chunks go out, the rest waits
    // The stream is given up without its regular end, and the shutdown then lets the reader see
    // that no more is coming instead of waiting.
    data->Abort();
    pair_.ShutServer();
    return st;
  });
  Result<StreamReader> data = joiner_->ReadData();
  ASSERT_TRUE(data);
  Status st = ReadRecords(*data, [](std::string_view, ByteView) { return Status{}; });
  ASSERT_FALSE(st);
  // The cut is reported as a stream error, not as the transfer error the control messages give.
  EXPECT_TRUE(st.error().SameAs(core::ErrStream())) << st.error().Message();
  EXPECT_TRUE(sender.get());
}

TEST(FdStream, WritingToAGonePeerIsAnError) {
  int fd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  close(fd[1]);
  FdStream s(fd[0]);
  // Writing to a socket whose peer has closed raises SIGPIPE by default, which would end the whole
  // test program.
  EXPECT_FALSE(s.Write(Bytes(10)));  // and not SIGPIPE
  Bytes buf(4);
  // The 99 keeps the two outcomes apart: a failed read would give 99, the end of the stream gives
  // 0.
  EXPECT_EQ(s.Read(buf).value_or(99), 0u);
  close(fd[0]);
}

}  // namespace
}  // namespace zelvo::store

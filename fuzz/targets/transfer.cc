// Moving an account over the local network: transfer codes as scanned, the
// channel's handshake read from a peer that sends the input, and the steps
// after it, where the harness plays the other side of one handshake made at
// start-up so that what it sends opens. The first input byte picks the path:
//   0  a transfer code's text; a code that reads writes back to a text that
//      reads to the same code;
//   1  the bytes a server sends to a joining device, which then waits for
//      "go" and reads the account data;
//   2  the bytes a joining device sends to a server, which then waits for
//      "done";
//   3  past the handshake, the joiner: a sealed "go" from the server, then
//      the input as the data stream's bytes (its frames, forged);
//   4  past the handshake, the joiner: a sealed "go", the account data the
//      server writes (the input's next two bytes give its length, the data
//      follows), then the rest of the input where "bye" belongs; the data
//      must read back as written;
//   5  past the handshake, the server: the input where "done" belongs.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "store/byte_stream.h"
#include "store/transfer.h"
#include "store/transfer_code.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

// A connection whose peer sent the input; what this side writes is dropped.
class Peer final : public store::ByteStream {
 public:
  explicit Peer(ByteView in) : in_(in) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    size_t n = std::min(buf.size(), in_.size());
    std::copy_n(in_.begin(), n, buf.begin());
    in_ = in_.subspan(n);
    return n;
  }
  Status Write(ByteView) override { return {}; }

 private:
  ByteView in_;
};

// One end of a connection in memory. While `wait` is set a read waits for
// the other end's bytes (the handshake runs on two threads); after it, a
// read of an empty inbox is the end of the connection.
class End final : public store::ByteStream {
 public:
  End* peer = nullptr;
  bool wait = true;

  Result<size_t> Read(std::span<uint8_t> buf) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !wait || !inbox_.empty(); });
    size_t n = std::min(buf.size(), inbox_.size());
    std::copy_n(inbox_.begin(), n, buf.begin());
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  Status Write(ByteView data) override {
    peer->Deliver(data);
    return {};
  }
  void Deliver(ByteView data) {
    {
      std::lock_guard lock(mu_);
      inbox_.insert(inbox_.end(), data.begin(), data.end());
    }
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    inbox_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<uint8_t> inbox_;
};

const Bytes kSecret(32, 0x71);

// Both sides of one completed handshake over a connection in memory.
struct Channel {
  End server_end, joiner_end;
  std::optional<store::TransferConn> server, joiner;
  Channel() {
    server_end.peer = &joiner_end;
    joiner_end.peer = &server_end;
    std::thread t([this] {
      Result<store::TransferConn> s = store::TransferServe(server_end, kSecret);
      if (s) server.emplace(std::move(*s));
    });
    Result<store::TransferConn> j = store::TransferJoin(joiner_end, kSecret);
    t.join();
    fuzz::Check(j && server && j->Code() == server->Code(), "the harness's handshake completes");
    joiner.emplace(std::move(*j));
    server_end.wait = joiner_end.wait = false;
  }
  void Reset() {
    server_end.Clear();
    joiner_end.Clear();
  }
};

Channel& Get() {
  static Channel c;
  return c;
}

// Room for a whole sealed chunk, so the reader opens chunks in place and
// allocates nothing of its own per input.
std::span<uint8_t> ReadBuffer() {
  static Bytes buf(store::kStreamSealedChunk);
  return buf;
}

void Code(std::string_view text) {
  Result<store::TransferCode> code = store::ParseTransferCode(text);
  if (!code) return;
  Result<store::TransferCode> again = store::ParseTransferCode(code->String());
  fuzz::Check(again.has_value() && again->addrs == code->addrs && again->port == code->port &&
                  std::equal(again->secret.view().begin(), again->secret.view().end(), code->secret.view().begin()),
              "a transfer code's text reads back to the same code");
}

// The joiner's side after the handshake: "go", the data, "done", "bye".
// Returns the data read, or nothing when a step failed.
std::optional<Bytes> JoinerSteps(store::TransferConn& conn) {
  if (!conn.WaitGo()) return std::nullopt;
  Result<store::StreamReader> data = conn.ReadData();
  if (!data) return std::nullopt;
  Bytes got;
  std::span<uint8_t> buf = ReadBuffer();
  while (true) {
    Result<size_t> n = data->Read(buf);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  if (!conn.SendDone()) return std::nullopt;
  (void)conn.WaitBye();
  return got;
}

void Joiner(ByteView in) {
  Peer peer(in);
  Result<store::TransferConn> conn = store::TransferJoin(peer, kSecret);
  if (conn) (void)JoinerSteps(*conn);
}

void Server(ByteView in) {
  Peer peer(in);
  Result<store::TransferConn> conn = store::TransferServe(peer, kSecret);
  if (conn) (void)conn->WaitDone();
}

void PastHandshakeJoiner(ByteView in, bool sealed_data) {
  Channel& c = Get();
  c.Reset();
  fuzz::Check(c.server->SendGo().has_value(), "the server sends go");
  Bytes plain;
  if (sealed_data) {
    size_t len = in.size() >= 2 ? (size_t{in[0]} << 8 | in[1]) : 0;
    in = in.subspan(std::min<size_t>(2, in.size()));
    len = std::min(len, in.size());
    plain.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(len));
    in = in.subspan(len);
    Result<store::StreamWriter> w = c.server->Data();
    fuzz::Check(w && w->Write(plain) && w->Close(), "the server writes the data");
  }
  c.joiner_end.Deliver(in);
  std::optional<Bytes> got = JoinerSteps(*c.joiner);
  if (sealed_data) fuzz::Check(got.has_value() && *got == plain, "the account data reads back as written");
}

void PastHandshakeServer(ByteView in) {
  Channel& c = Get();
  c.Reset();
  c.server_end.Deliver(in);
  (void)c.server->WaitDone();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView rest = fuzz::InputBytes(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: Code(fuzz::InputText(data + 1, size - 1)); break;
    case 1: Joiner(rest); break;
    case 2: Server(rest); break;
    case 3: PastHandshakeJoiner(rest, false); break;
    case 4: PastHandshakeJoiner(rest, true); break;
    case 5: PastHandshakeServer(rest); break;
  }
  return 0;
}

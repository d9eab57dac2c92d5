// Moving an account over the local network: transfer codes as scanned, and
// the channel's handshake read from a peer that sends the input. The first
// input byte picks the path:
//   0  a transfer code's text; a code that reads writes back to a text that
//      reads to the same code;
//   1  the bytes a server sends to a joining device, which then waits for
//      "go" and reads the account data;
//   2  the bytes a joining device sends to a server, which then waits for
//      "done".
// The peer's messages are sealed under keys that its side of the key
// agreement fixes, so past the handshake the input only reaches refusals.
#include <algorithm>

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

const Bytes kSecret(32, 0x71);

void Code(std::string_view text) {
  Result<store::TransferCode> code = store::ParseTransferCode(text);
  if (!code) return;
  Result<store::TransferCode> again = store::ParseTransferCode(code->String());
  fuzz::Check(again.has_value() && again->addrs == code->addrs && again->port == code->port &&
                  std::equal(again->secret.view().begin(), again->secret.view().end(), code->secret.view().begin()),
              "a transfer code's text reads back to the same code");
}

void Joiner(ByteView in) {
  Peer peer(in);
  Result<store::TransferConn> conn = store::TransferJoin(peer, kSecret);
  if (!conn || !conn->WaitGo()) return;
  Result<store::StreamReader> data = conn->ReadData();
  if (!data) return;
  Bytes buf(4096);
  while (true) {
    Result<size_t> n = data->Read(buf);
    if (!n || *n == 0) return;
  }
}

void Server(ByteView in) {
  Peer peer(in);
  Result<store::TransferConn> conn = store::TransferServe(peer, kSecret);
  if (conn) (void)conn->WaitDone();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView rest = fuzz::InputBytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Code(fuzz::InputText(data + 1, size - 1)); break;
    case 1: Joiner(rest); break;
    case 2: Server(rest); break;
  }
  return 0;
}

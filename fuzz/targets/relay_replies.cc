// The relay client's reading of server replies. The first input byte picks
// the reply:
//   0  a mailbox read;
//   1  the results of a batch of puts (the batch size from the next byte);
//   2  a file upload's ID, which names exactly 16 bytes when it reads;
//   3  TURN credentials, which must come out tidied;
//   4  an error reply (status from the next two bytes, then "Retry-After",
//      then the body), whose shown text must be clean.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/utf8.h"
#include "store/relay_errors.h"
#include "store/relay_replies.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

void Turn(std::string_view body) {
  Result<store::TurnCreds> creds = store::ReadTurnCreds(body);
  if (!creds) return;
  fuzz::Check(creds->TTL >= 0 && creds->TTL <= 86'400, "a TURN lifetime is clamped");
  fuzz::Check(creds->URLs.size() <= 8, "at most 8 TURN addresses are kept");
  fuzz::Check(creds->Username.size() <= 512 && creds->Credential.size() <= 512, "TURN fields are short");
  for (const std::string& u : creds->URLs) {
    fuzz::Check(u.starts_with("turn:") || u.starts_with("turns:"), "only TURN addresses are kept");
    fuzz::Check(u.size() <= 512, "a TURN address is short");
    fuzz::Check(std::ranges::none_of(u, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }),
                "a TURN address holds no control character or blank");
  }
}

void ErrorReply(FuzzedDataProvider& in) {
  long status = in.ConsumeIntegralInRange<long>(100, 599);
  if (status == 200) status = 500;
  std::string retry = in.ConsumeRandomLengthString(16);
  std::string body = in.ConsumeRemainingBytesAsString();
  (void)store::StatusErr({status, body, retry});
  std::string shown = store::ServerText(body);
  fuzz::Check(IsValidUtf8(shown), "a server's text is valid UTF-8");
  size_t chars = 0;
  for (std::string_view rest = shown; !rest.empty(); ++chars) {
    Utf8Rune r = DecodeUtf8(rest);
    fuzz::Check(r.code_point >= 0x20 && r.code_point != 0x7F && !(r.code_point >= 0x80 && r.code_point < 0xA0),
                "a server's text holds no control characters");
    rest.remove_prefix(r.size);
  }
  fuzz::Check(chars <= 200, "a server's text is cut to 200 characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body = fuzz::InputText(data + 1, size - 1);
  FuzzedDataProvider in(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: (void)store::ReadGetReply(body); break;
    case 1: {
      size_t items = in.ConsumeIntegral<uint8_t>();
      std::string rest = in.ConsumeRemainingBytesAsString();
      Result<std::vector<Status>> r = store::ReadPutResults(rest, items);
      if (r) fuzz::Check(r->size() == items, "one result per put");
      break;
    }
    case 2: {
      Result<std::string> id = store::ReadFileID(body);
      if (id) {
        Result<Bytes> raw = Unbase64Url(*id);
        fuzz::Check(raw && raw->size() == 16, "an upload's ID names 16 bytes");
      }
      break;
    }
    case 3: Turn(body); break;
    case 4: ErrorReply(in); break;
  }
  return 0;
}

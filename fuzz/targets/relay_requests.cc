// The relay server's reading of what a client sends: the JSON bodies of the
// mailbox calls with the mailbox each names, the upload's count parameter,
// a file id and a download name from the path. The first input byte picks
// the path:
//   0  an open/get/ack/close/turn body;
//   1  a put body and its data;
//   2  a batch of puts;
//   3  the upload's count;
//   4  a file id;
//   5  a download name.
// Byte fields have one canonical text: whatever reads writes back to the
// very text it came from.
#include <filesystem>
#include <string>

#include "base/encoding.h"
#include "relay/downloads.h"
#include "relay/wire.h"
#include "support/fixtures.h"

using namespace zelvo;
using namespace zelvo::relay;

namespace {

// StrictBytes reads only the canonical text of its bytes.
void Canonical(std::string_view text, size_t size = 0) {
  Result<Bytes> b = StrictBytes(text, size);
  if (!b) return;
  fuzz::Check(Base64Url(*b) == text, "strict base64 reads only its own canonical text");
  fuzz::Check(size == 0 || b->size() == size, "strict base64 keeps the asked size");
}

void BoxRequest(std::string_view body) {
  Result<SecretRequest> in = DecodeRequest<SecretRequest>(body);
  if (!in) return;
  Result<Bytes> box = RequestBox(*in);
  fuzz::Check(!box || box->size() == kBoxKeySize, "a request's mailbox is 32 bytes");
  Canonical(in->secret, kBoxKeySize);
}

void Put(const PutItem& item) {
  Result<Bytes> box = RequestBox(item);
  fuzz::Check(!box || box->size() == kBoxKeySize, "a put's mailbox is 32 bytes");
  Canonical(item.addr, kBoxKeySize);
  Canonical(item.data);
}

void Count(std::string_view text) {
  std::optional<int64_t> n = ParseCount(text);
  if (!n) return;
  fuzz::Check(*n >= 0 && *n <= 999'999'999 && text.find_first_not_of("0123456789") == std::string_view::npos,
              "a count is plain decimal digits");
}

void DownloadName(std::string_view name) {
  if (!ValidDownloadName(name)) return;
  // A name that passes reaches one plain file in the folder, nothing else.
  std::filesystem::path p(name);
  fuzz::Check(p.filename() == p && !p.has_parent_path() && name != "." && name != ".." && name.front() != '.',
              "a download name is one plain file name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz::InputText(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: BoxRequest(text); break;
    case 1:
      if (Result<PutItem> in = DecodeRequest<PutItem>(text)) Put(*in);
      break;
    case 2:
      if (Result<PutManyRequest> in = DecodeRequest<PutManyRequest>(text)) {
        fuzz::Check(RequestBox(*in).value().empty(), "a batch names no single mailbox");
        for (const PutItem& item : in->items) Put(item);
      }
      break;
    case 3: Count(text); break;
    case 4:
      if (text.size() == 22) Canonical(text, 16);
      break;
    case 5: DownloadName(text); break;
  }
  return 0;
}

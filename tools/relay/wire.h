// The JSON bodies of the relay's calls. Byte fields travel as URL-safe
// base64 without padding; requests keep them as text so that StrictBytes
// can refuse every form but the one canonical text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

namespace zelvo::relay {

// open, get, ack, close and turn: the caller proves it holds the mailbox.
struct SecretRequest {
  std::string kind;  // open only: "" or "invite"
  std::string secret;
  int64_t after = 0;  // get
  bool wait = false;  // get
  int64_t upto = 0;   // ack
  static constexpr auto JsonFields() {
    return std::tuple{json::F("kind", &SecretRequest::kind),
                      json::F("secret", &SecretRequest::secret),
                      json::F("after", &SecretRequest::after), json::F("wait", &SecretRequest::wait),
                      json::F("upto", &SecretRequest::upto)};
  }
};

struct PutItem {
  std::string addr;
  std::string data;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("addr", &PutItem::addr), json::F("data", &PutItem::data)};
  }
};

struct PutManyRequest {
  std::vector<PutItem> items;
  static constexpr auto JsonFields() { return std::tuple{json::F("items", &PutManyRequest::items)}; }
};

struct PutManyReply {
  std::vector<int> res;
  static constexpr auto JsonFields() { return std::tuple{json::F("res", &PutManyReply::res)}; }
};

struct WireMessage {
  int64_t id = 0;
  Bytes data;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &WireMessage::id), json::F("data", &WireMessage::data, json::kUrlBase64)};
  }
};

struct GetReply {
  std::vector<WireMessage> msgs;
  int64_t last = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("msgs", &GetReply::msgs), json::F("last", &GetReply::last)};
  }
};

struct FileReply {
  std::string id;
  static constexpr auto JsonFields() { return std::tuple{json::F("id", &FileReply::id)}; }
};

struct ErrorReply {
  std::string error;
  static constexpr auto JsonFields() { return std::tuple{json::F("error", &ErrorReply::error)}; }
};

struct TurnReply {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  int64_t ttl = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("urls", &TurnReply::urls), json::F("username", &TurnReply::username),
                      json::F("credential", &TurnReply::credential), json::F("ttl", &TurnReply::ttl)};
  }
};

// Mailbox secrets and addresses are 32 bytes.
inline constexpr size_t kBoxKeySize = 32;

// Decodes URL-safe unpadded base64, refusing padding, other alphabets and
// stray bits; with `size` set the result must be that long.
Result<Bytes> StrictBytes(std::string_view text, size_t size = 0);

// The mailbox a request names: BoxAddr of an open/get/ack/close/turn
// request's secret, a put's address, and no mailbox (empty) for a batch.
// A secret or address that is not 32 bytes of strict base64 is refused,
// its error wrapped as "secret" or "addr".
Result<Bytes> RequestBox(const SecretRequest& in);
Result<Bytes> RequestBox(const PutItem& in);
Result<Bytes> RequestBox(const PutManyRequest& in);

// A file upload's count parameter: 1 to 9 decimal digits, no sign.
std::optional<int64_t> ParseCount(std::string_view text);

// Decodes a request body; the text must be a JSON object.
template <class T>
Result<T> DecodeRequest(std::string_view body) {
  Result<json::Value> doc = json::Parse(body);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error::New("relay: the body is not a JSON object"));
  T out{};
  if (Status s = json::ReadValue(*doc, out); !s) return Fail(s.error());
  return out;
}

}  // namespace zelvo::relay

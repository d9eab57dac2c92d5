/*
 * Turns each relay call into one HTTP exchange and its reply into a value or an error. Mailbox and
 * TURN calls encode a JSON body and go through post; file transfers go through filePut and
 * fileGet, which take the deadline as an argument; Download hands back an open stream instead of a
 * whole body. Each of these paths tests for a refused address before it touches the transport,
 * which does not exist in a refused client. A status other than 200 goes to StatusErr, and the
 * decoding of good replies is left to the Read functions.
 */
#include "store/relay_client.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/secret.h"
#include "core/errors.h"
#include "i18n/err.h"
#include "store/relay_errors.h"
#include "store/relay_replies.h"

namespace zelvo::store {
namespace {

constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kOctetType = "application/octet-stream";

struct SecretRequest {
  Secret secret;
  static constexpr auto JsonFields() { return std::tuple{json::F("secret", &SecretRequest::secret, json::kUrlBase64)}; }
};

// Goes to the same path as SecretRequest; the "kind" key is what tells the server that the mailbox
// holds an invite.
struct InviteOpenRequest {
  std::string kind = "invite";
  Secret secret;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("kind", &InviteOpenRequest::kind),
                      json::F("secret", &InviteOpenRequest::secret, json::kUrlBase64)};
  }
};

struct GetRequest {
  Secret secret;
  int64_t after = 0;
  bool wait = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("secret", &GetRequest::secret, json::kUrlBase64), json::F("after", &GetRequest::after),
                      json::F("wait", &GetRequest::wait)};
  }
};

struct AckRequest {
  Secret secret;
  int64_t upto = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("secret", &AckRequest::secret, json::kUrlBase64), json::F("upto", &AckRequest::upto)};
  }
};

// One put on the wire, written straight from the caller's bytes.
void writeItem(json::Writer& w, ByteView addr, ByteView data) {
  // Put sends this object as the whole body and PutMany as an array element, so both give an item
  // the same shape.
  w.BeginObject();
  w.Key("addr");
  w.String(Base64Url(addr));
  w.Key("data");
  w.String(Base64Url(data));
  w.EndObject();
}

// A view, not a copy: the bytes must outlive every use of the text.
std::string_view asText(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A file ID names a path segment: only unpadded URL-safe base64 may.
bool validFileID(std::string_view id) { return Unbase64Url(id, Base64Mode::kLenient).has_value(); }

// The name under "/download/" a download may fetch.
bool validDownloadName(std::string_view name) {
  // What passes is a single path segment. A slash or ".." would lead elsewhere, "?" and "#" would
  // start a query or fragment, and "%" could hide any of these in escaped form.
  return !name.empty() && name.find_first_of("/\\?#%") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

}  // namespace

namespace {

// `timeout` plus `step` for every whole 64 KiB of `size`, at most `cap`; a
// size past any real file is capped before the multiplication can overflow.
std::chrono::milliseconds sizedDeadline(int64_t size, const RelaySettings& s) {
  // The division drops a part unit. With the default settings 10 MiB is 160 units, so 75 s + 160 s
  // = 235 s; from 525 units on, a little under 33 MiB, the 600 s cap holds. A negative size counts
  // as 0 and gives the plain time-out.
  int64_t units = std::clamp<int64_t>(size, 0, kMaxSizedFile * 4) / 65'536;
  return std::min(s.timeout + s.file_step * units, s.file_cap);
}

}  // namespace

// Uses default settings, so the result differs from the deadline of a client that was made with
// other time-outs.
std::chrono::milliseconds FileWait(int64_t size) { return sizedDeadline(size, RelaySettings{}); }

Client::Client(RelayTarget target, const RelaySettings& settings)
    : base_(std::move(target.base)),
      refused_(std::move(target.refused)),
      settings_(settings) {
  // Leaves transport_ null, so every method that uses it must return on refused_ first.
  if (refused_) return;
  transport_ = std::make_shared<HttpTransport>(
      TransportConfig{target.pin, settings.trust});
}

Client NewClient(std::string_view base, const RelaySettings& settings) {
  return Client(TargetForBase(base, settings.test_mode), settings);
}

Client NewPeerClient(std::string_view host, const RelaySettings& settings) {
  // The test_mode setting is not passed on: a host named by a peer gets the pin check even in test
  // mode.
  return Client(TargetForPeerHost(host), settings);
}

Result<Bytes> Client::post(std::stop_token stop, std::string_view path, std::string body) const {
  if (refused_) return Fail(*refused_);
  // The request borrows the body's bytes, so `body` must stay alive and unchanged until Exchange
  // returns. The time-out also bounds a Get that the server holds open, so a longer hold ends as
  // ErrTimedOut.
  HttpRequest request{HttpMethod::kPost, base_ + std::string(path), kJsonType, AsBytes(body), kJsonReplyLimit,
                      settings_.timeout};
  Result<HttpReply> reply = transport_->Exchange(stop, request);
  // The body may hold a mailbox secret. Wiping comes after the exchange, which still reads it, and
  // before the error returns, so it happens on failure too.
  SecureWipe(body.data(), body.size());
  if (!reply) return Fail(reply.error());
  if (reply->status != 200) return Fail(StatusErr({reply->status, asText(reply->body), reply->retry_after}));
  return std::move(reply->body);
}

Status Client::BoxOpen(std::stop_token stop, ByteView secret) const {
  // Status 200 alone means success; the reply body is not decoded.
  Result<Bytes> r = post(stop, "/v1/box/open", json::Encode(SecretRequest{Secret(secret)}));
  if (!r) return Fail(r.error());
  return {};
}

Status Client::BoxOpenInvite(std::stop_token stop, ByteView secret) const {
  InviteOpenRequest request;
  request.secret = Secret(secret);
  Result<Bytes> r = post(stop, "/v1/box/open", json::Encode(request));
  if (!r) return Fail(r.error());
  return {};
}

Status Client::Put(std::stop_token stop, ByteView addr, ByteView data) const {
  json::Writer w;
  writeItem(w, addr, data);
  Result<Bytes> r = post(stop, "/v1/box/put", w.Take());
  if (!r) return Fail(r.error());
  return {};
}

Result<std::vector<Status>> Client::PutMany(std::stop_token stop, const std::vector<PutItem>& items) const {
  json::Writer w;
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  // Item order matters: the reply holds bare statuses, which ReadPutResults matches to items by
  // position.
  for (const PutItem& item : items) writeItem(w, item.Addr, item.Data);
  w.EndArray();
  w.EndObject();
  Result<Bytes> r = post(stop, "/v1/box/putmany", w.Take());
  if (!r) {
    // A 404 without the server's mailbox words: the server lacks the call.
    if (r.error().Is(core::ErrNoBox()) && !r.error().SameAs(core::ErrBoxGone())) return Fail(core::ErrNoMany());
    return Fail(r.error());
  }
  return ReadPutResults(asText(*r), items.size());
}

Result<GetReply> Client::Get(std::stop_token stop, ByteView secret, int64_t after, bool wait) const {
  GetRequest request;
  request.secret = Secret(secret);
  request.after = after;
  request.wait = wait;
  Result<Bytes> r = post(stop, "/v1/box/get", json::Encode(request));
  if (!r) return Fail(r.error());
  return ReadGetReply(asText(*r));
}

Status Client::Ack(std::stop_token stop, ByteView secret, int64_t upto) const {
  AckRequest request;
  request.secret = Secret(secret);
  request.upto = upto;
  Result<Bytes> r = post(stop, "/v1/box/ack", json::Encode(request));
  if (!r) return Fail(r.error());
  return {};
}

Status Client::BoxClose(std::stop_token stop, ByteView secret) const {
  Result<Bytes> r = post(stop, "/v1/box/close", json::Encode(SecretRequest{Secret(secret)}));
  if (!r) return Fail(r.error());
  return {};
}

Result<std::string> Client::filePut(std::stop_token stop, ByteView data, int n,
                                    std::chrono::milliseconds timeout) const {
  if (refused_) return Fail(*refused_);
  // The file bytes are passed on as they are, without JSON or base64, and a small reply limit is
  // enough because the answer is just an ID.
  HttpRequest request{HttpMethod::kPut, base_ + "/v1/file?n=" + std::to_string(n), kOctetType, data,
                      kSmallReplyLimit, timeout};
  Result<HttpReply> reply = transport_->Exchange(stop, request);
  if (!reply) return Fail(reply.error());
  if (reply->status != 200) return Fail(StatusErr({reply->status, asText(reply->body), reply->retry_after}));
  return ReadFileID(asText(reply->body));
}

Result<std::string> Client::FilePut(std::stop_token stop, ByteView data, int n) const {
  return filePut(stop, data, n, settings_.timeout);
}

Result<std::string> Client::FilePutSized(std::stop_token stop, ByteView data, int n) const {
  // The deadline grows with the bytes handed in, so a large upload is not cut off by the ordinary
  // time-out.
  return filePut(stop, data, n, sizedDeadline(static_cast<int64_t>(data.size()), settings_));
}

Result<Bytes> Client::fileGet(std::stop_token stop, std::string_view id, size_t limit,
                              std::chrono::milliseconds timeout) const {
  if (refused_) return Fail(*refused_);
  // The ID goes into the path unescaped, so its form has to be checked before the address is
  // built.
  if (!validFileID(id)) return Fail(core::ErrNoBox());
  HttpRequest request{HttpMethod::kGet, base_ + "/v1/file/" + std::string(id), {}, {}, limit, timeout};
  Result<HttpReply> reply = transport_->Exchange(stop, request);
  if (!reply) return Fail(reply.error());
  if (reply->status != 200) return Fail(StatusErr({reply->status, asText(reply->body), reply->retry_after}));
  return std::move(reply->body);
}

Result<Bytes> Client::FileGet(std::stop_token stop, std::string_view id) const {
  return fileGet(stop, id, kFileReplyLimit, settings_.timeout);
}

Result<Bytes> Client::FileGetSized(std::stop_token stop, std::string_view id, int64_t size) const {
  // Must come before the rounding: it keeps the addition from overflowing and the cast to size_t
  // from seeing a negative number.
  if (size < 0 || size > kMaxSizedFile) return Fail(core::ErrSize());
  // Rounds up to whole units: 300,000 bytes become 2 units, 524,288, and the limit is 524,289. The
  // one extra byte lets the caller notice a blob that is too long. The deadline still follows the
  // unpadded size.
  int64_t padded = (size + kFileUnit - 1) / kFileUnit * kFileUnit;
  return fileGet(stop, id, static_cast<size_t>(padded) + 1, sizedDeadline(size, settings_));
}

Result<TurnCreds> Client::Turn(std::stop_token stop, ByteView secret) const {
  Result<Bytes> r = post(stop, "/v1/turn", json::Encode(SecretRequest{Secret(secret)}));
  if (!r) return Fail(r.error());
  return ReadTurnCreds(asText(*r));
}

Result<std::unique_ptr<ReplyStream>> Client::Download(std::stop_token stop, std::string_view address) const {
  if (refused_) return Fail(*refused_);
  std::string prefix = base_ + "/download/";
  // The prefix test must stand first, because substr throws when the address is shorter than the
  // prefix. It also ties the download to this client's own server.
  if (!address.starts_with(prefix) || !validDownloadName(address.substr(prefix.size()))) {
    return Fail(i18n::E("err.core.notUploadURL"));
  }
  HttpRequest request{HttpMethod::kGet, std::string(address), {}, {}, 0, std::chrono::milliseconds(0)};
  Result<std::unique_ptr<ReplyStream>> stream = transport_->Open(stop, request);
  if (!stream) return stream;
  if ((*stream)->Status() == 200) return stream;
  // A refusal: a little of its body for the error text, then the stream
  // goes.
  Bytes body(kSmallReplyLimit);
  size_t got = 0;
  while (got < body.size()) {
    Result<size_t> n = (*stream)->Read(std::span(body).subspan(got));
    // A failed read ends the loop like the end of the body does: the status is known already, so
    // the error is built from whatever arrived.
    if (!n || *n == 0) break;
    got += *n;
  }
  body.resize(got);
  return Fail(StatusErr({(*stream)->Status(), asText(body), (*stream)->RetryAfter()}));
}

}  // namespace zelvo::store

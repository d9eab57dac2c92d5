/*
 * Turns HTTP requests into calls on the mailboxes, the file store and the download folder, and
 * their outcomes into JSON replies or streamed bodies. A pre-routing step counts each request and
 * refuses bodies by their headers. JSON posts then pass through route, which decodes, consults the
 * fault switches and calls one small handler, while file transfers handle the body in pieces.
 * Replies go out through write or stream, except for the server's own error replies. The request
 * counters are shared under mu_, and the installed handlers capture this object, so it must
 * outlive the server's use of them.
 */
#include "relay/http_api.h"

#include <algorithm>
#include <utility>

#include "base/wake_signal.h"
#include "relay/downloads.h"
#include "relay/turn.h"

namespace zelvo::relay {

namespace {

using Reply = HttpApi::Reply;

// Bounds what one download reads into memory at a time: 65,536 bytes.
constexpr size_t kChunk = 64 << 10;

Reply ErrorText(int status, std::string_view text, std::string retry_after = {}) {
  return {status, json::Encode(ErrorReply{std::string(text)}), std::move(retry_after)};
}

Reply BadRequest(const Error& e) { return ErrorText(400, "неверный запрос: " + e.Message()); }
Reply BoxGone() { return ErrorText(404, kBoxGoneText); }
Reply NoRoute() { return ErrorText(404, "нет такого адреса"); }

template <class T>
Reply Ok(const T& value) {
  return {200, json::Encode(value)};
}

// The status a put outcome is answered with.
int PutStatus(BoxStatus s) {
  // A batch reports each item as a bare number, so this mapping must agree with the statuses in
  // FromStatus.
  switch (s) {
    case BoxStatus::kOk: return 200;
    case BoxStatus::kNoBox: return 404;
    case BoxStatus::kBadSize: return 413;
    case BoxStatus::kRate:
    case BoxStatus::kFull: return 429;
    case BoxStatus::kStorage: return 500;
  }
  // The switch has no default label, so compiler warnings can point out a BoxStatus added later;
  // this line answers values outside the enum.
  return 500;
}

Reply FromStatus(BoxStatus s, int64_t retry_after = 0) {
  switch (s) {
    // A default Reply is status 200 with the body "{}", the answer of calls that have nothing to
    // return.
    case BoxStatus::kOk: return {};
    case BoxStatus::kNoBox: return BoxGone();
    case BoxStatus::kBadSize: return ErrorText(413, "размер конверта не принимается");
    case BoxStatus::kRate:
    case BoxStatus::kFull: return ErrorText(429, kRateText, std::to_string(retry_after));
    case BoxStatus::kStorage: return ErrorText(500, "ошибка хранилища");
  }
  return ErrorText(500, "ошибка сервера");
}

bool IsJsonRoute(const std::string& path) {
  return path.starts_with("/v1/box/") || path == "/v1/turn";
}

}  // namespace

void HttpApi::count(const std::string& path) {
  std::lock_guard lock(mu_);
  ++counts_[path];
}

int64_t HttpApi::RequestCount(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void HttpApi::countPeer(const std::string& addr, int port) {
  std::lock_guard lock(mu_);
  // Requests on one kept-alive connection share address and port, so ten of them add a single
  // entry.
  peers_.insert(addr + " " + std::to_string(port));
}

int64_t HttpApi::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(peers_.size());
}

void HttpApi::ResetRequestCounts() {
  std::lock_guard lock(mu_);
  counts_.clear();
  peers_.clear();
}

bool HttpApi::hold(std::chrono::milliseconds delay) {
  // Even without a delay the stop state is checked, so requests that arrive during shutdown are
  // refused.
  if (delay.count() <= 0) return !cx_.stop.stop_requested();
  // Nothing signals this gate, so the wait ends only through the delay or the stop token.
  Gate never;
  never.WaitFor(cx_.stop, delay);
  return !cx_.stop.stop_requested();
}

void HttpApi::write(httplib::Response& res, Reply reply, bool cut) {
  res.status = reply.status;
  if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
  if (!cut) {
    // What set_content does, without a copy of the body.
    res.body = std::move(reply.body);
    // Headers are a multimap and set_header adds to it, so an earlier value has to go first or the
    // reply would carry two.
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", "application/json");
    return;
  }
  // The provider runs after this function has returned, so it shares ownership of the body instead
  // of referring to the local reply.
  auto body = std::make_shared<std::string>(std::move(reply.body));
  res.set_content_provider(body->size(), "application/json",
                           [body](size_t, size_t, httplib::DataSink& sink) {
                             // The full length is announced but half is sent: a 40-byte body
                             // promises 40 and delivers 20, which the client sees as a broken
                             // reply.
                             sink.write(body->data(), body->size() / 2);
                             return false;  // closes the connection mid-body
                           });
}

void HttpApi::stream(httplib::Response& res, std::shared_ptr<const FileBody> body, bool cut,
                     std::function<void()> done) {
  auto size = static_cast<size_t>(body->size());
  // The announced length stays `size` even when cut, so the client can tell that the body is
  // incomplete.
  size_t limit = cut ? size / 2 : size;
  // Counted right after the last byte was handed to the socket, so a client
  // that has the whole body also sees the count.
  res.set_content_provider(
      size, "application/octet-stream",
      [body, limit, size, done = std::move(done)](size_t offset, size_t length, httplib::DataSink& sink) {
        // Reached after a cut: a body of 262,144 bytes has a limit of 131,072, so two chunks go
        // out and the third call ends the connection.
        if (offset >= limit) return false;
        std::string chunk;
        size_t want = std::min({length, kChunk, limit - offset});
        if (!body->Read(static_cast<int64_t>(offset), want, chunk)) return false;
        // A client that has gone away ends the stream before `done`, so the attempt is not counted
        // and can be repeated.
        if (!sink.write(chunk.data(), chunk.size())) return false;
        // True only for the chunk that reaches the real end. A cut stream stops at half the size
        // and therefore does not get here.
        if (offset + chunk.size() == size) done();
        return true;
      });
}

template <class Req, class Fn>
void HttpApi::route(httplib::Server& server, const std::string& path, Fn handler) {
  server.Post(path, [this, path, handler](const httplib::Request& req, httplib::Response& res) {
    // A relay without the batch call answers before reading anything.
    if (path == "/v1/box/putmany" && cx_.faults.BatchDisabled()) return write(res, NoRoute(), false);
    Result<Req> in = DecodeRequest<Req>(req.body);
    // A request that does not decode gets an empty address instead of returning at once, so the
    // fault plan is still consulted for it.
    Result<Bytes> box = in ? RequestBox(*in) : Result<Bytes>(Bytes{});
    FaultPlan plan = cx_.faults.Plan(path, box ? *box : Bytes{});
    // The delay comes before any outcome is chosen, so it applies equally to forced replies, bad
    // requests and normal calls.
    if (!hold(plan.delay)) return write(res, ErrorText(503, "сервер останавливается"), false);
    Reply reply;
    // A forced reply wins over validation and skips the handler, so the stores stay untouched.
    if (plan.reply) {
      ForcedReply& f = *plan.reply;
      // A plan without a body of its own gets the usual error object built from its text.
      reply = f.body.empty() ? ErrorText(f.status, f.error, f.retry_after)
                             : Reply{f.status, std::move(f.body), f.retry_after};
    } else if (!in) {
      reply = BadRequest(in.error());
    } else if (!box) {
      // Decoding succeeded, but no box address could be derived from the request.
      reply = BadRequest(box.error());
    } else if (!box->empty() && cx_.faults.Gone(*box)) {
      reply = BoxGone();
    } else {
      reply = handler(*in, *box);
    }
    // The cut is applied after the handler ran: the client sees a failure although the store may
    // already have changed, so a repeated call can meet its own earlier effect.
    write(res, std::move(reply), plan.cut_mid_body);
  });
}

Reply HttpApi::open(const SecretRequest& in, const Bytes& box) {
  BoxKind kind;
  // A missing kind means a regular box; an unknown one is refused rather than treated as regular.
  if (in.kind.empty()) {
    kind = BoxKind::kRegular;
  } else if (in.kind == "invite") {
    kind = BoxKind::kInvite;
  } else {
    return ErrorText(400, "неверный запрос: неизвестный вид ящика");
  }
  return FromStatus(cx_.mailboxes.Open(box, kind));
}

Reply HttpApi::put(const PutItem& in, const Bytes& box) {
  Result<Bytes> data = StrictBytes(in.data);
  if (!data) return BadRequest(Wrap("data", data.error()));
  PutOutcome out = cx_.mailboxes.Put(box, *data);
  return FromStatus(out.status, out.retry_after);
}

Reply HttpApi::putMany(const PutManyRequest& in) {
  // A forced batch reply is returned before the items are looked at, so nothing is stored and its
  // length need not match the request.
  if (std::vector<int> forced = cx_.faults.BatchReply(); !forced.empty()) return Ok(PutManyReply{forced});
  if (in.items.size() > kMaxBatchItems) return ErrorText(413, "слишком много конвертов");
  // Everything is decoded before anything is stored: a bad item changes nothing.
  std::vector<PutRequest> decoded;
  // The address is derived per item because one batch may span many boxes.
  for (const PutItem& item : in.items) {
    Result<Bytes> addr = RequestBox(item);
    if (!addr) return BadRequest(addr.error());
    Result<Bytes> data = StrictBytes(item.data);
    if (!data) return BadRequest(Wrap("data", data.error()));
    decoded.push_back({std::move(*addr), std::move(*data)});
  }
  PutManyReply reply;
  // One slot per item keeps the answers in request order. Each slot is filled below, either at
  // once or from the store's outcome.
  reply.res.assign(decoded.size(), 0);
  std::vector<PutRequest> real;
  std::vector<size_t> where;
  // Only items no fault has claimed go to the store, and `where` remembers their places. With
  // three items and the second box gone, `real` holds items 0 and 2, `where` is {0, 2}, res[1] is
  // 404 and the second outcome lands in res[2].
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (std::optional<int> forced = cx_.faults.ItemStatus(decoded[i].addr)) {
      reply.res[i] = *forced;
    } else if (cx_.faults.Gone(decoded[i].addr)) {
      reply.res[i] = 404;
    } else {
      // Moved only in this last branch, since the checks above still need the address.
      real.push_back(std::move(decoded[i]));
      where.push_back(i);
    }
  }
  std::vector<PutOutcome> outcomes = cx_.mailboxes.PutMany(real);
  // This relies on PutMany giving its outcomes in the order of `real`.
  for (size_t k = 0; k < outcomes.size(); ++k) reply.res[where[k]] = PutStatus(outcomes[k].status);
  // The call itself answers 200 even when items failed, so a client must read the code of each
  // one.
  return Ok(reply);
}

Reply HttpApi::get(const SecretRequest& in, const Bytes& box) {
  if (in.after < 0) return ErrorText(400, "неверный запрос: after меньше нуля");
  // Without `wait` the read returns at once; with it, the request may be held for the configured
  // time. The stop token is passed on so that shutdown can end the wait.
  auto wait = in.wait ? cx_.options.hold : std::chrono::milliseconds(0);
  ReadOutcome out = cx_.mailboxes.Read(box, in.after, wait, cx_.stop);
  if (out.status != BoxStatus::kOk) return FromStatus(out.status);
  GetReply reply;
  for (Packet& p : out.msgs) reply.msgs.push_back({p.id, std::move(p.data)});
  // A fault may replace the reported last number, while the messages themselves stay as read.
  reply.last = cx_.faults.Last(box).value_or(out.last);
  return Ok(reply);
}

Reply HttpApi::ack(const SecretRequest& in, const Bytes& box) {
  if (in.upto < 0) return ErrorText(400, "неверный запрос: upto меньше нуля");
  return FromStatus(cx_.mailboxes.Ack(box, in.upto));
}

Reply HttpApi::close(const SecretRequest&, const Bytes& box) { return FromStatus(cx_.mailboxes.Close(box)); }

Reply HttpApi::turn(const SecretRequest&, const Bytes& box) {
  // The box is checked first, so an unknown one gets 404 whether or not TURN is configured.
  if (!cx_.mailboxes.Exists(box)) return BoxGone();
  if (cx_.options.turn.urls.empty()) return ErrorText(503, "TURN не настроен");
  return Ok(MakeTurnCredentials(cx_.options.turn, cx_.clock.NowSeconds()));
}

void HttpApi::fileUpload(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
  const std::string path = "/v1/file";
  FaultPlan plan = cx_.faults.Plan(path, {});
  std::optional<int64_t> n = ParseCount(req.get_param_value("n"));
  // Both cases are settled before the body is read, which spares receiving a file that would be
  // refused anyway. Whether `n` is within the store's limit is left to Commit.
  if (!n || plan.reply) {
    // The body is left unread, so the connection cannot carry another request.
    res.set_header("Connection", "close");
    if (plan.reply) {
      ForcedReply& f = *plan.reply;
      return write(res,
                   f.body.empty() ? ErrorText(f.status, f.error, f.retry_after)
                                  : Reply{f.status, std::move(f.body), f.retry_after},
                   false);
    }
    return write(res, ErrorText(400, "неверный запрос: n"), false);
  }
  std::unique_ptr<Upload> upload = cx_.files.BeginUpload();
  // The reader reports only that it stopped; these two flags keep the reason so that the right
  // status can be chosen afterwards.
  bool too_big = false, kept = true;
  bool read = reader([&](const char* data, size_t len) {
    // Append has the same limit but returns a plain false. Testing it here separates an oversized
    // file (413) from a storage failure (500).
    if (upload->size() + static_cast<int64_t>(len) > kMaxFileSize) {
      too_big = true;
      return false;
    }
    kept = upload->Append(data, len);
    return kept;
  });
  // The delay falls between receiving and committing. A stop here drops the upload, whose
  // destructor removes any temporary file, and no ID is issued.
  if (!hold(plan.delay)) return write(res, ErrorText(503, "сервер останавливается"), false);
  if (too_big) {
    res.set_header("Connection", "close");
    return write(res, ErrorText(413, "файл слишком большой"), false);
  }
  // Tested before `read`, because a failed append also makes the reader fail and would otherwise
  // be blamed on the request as 400.
  if (!kept) return write(res, ErrorText(500, "ошибка хранилища"), false);
  if (!read) return write(res, ErrorText(400, "неверный запрос: тело не прочитано"), false);
  std::string id;
  // Commit takes ownership, so a refused upload is destroyed without further work here.
  switch (cx_.files.Commit(std::move(upload), *n, id)) {
    // Only the success reply can be cut. The file is already stored by then, so the client loses
    // the ID but not the upload.
    case FileStatus::kOk: return write(res, Ok(FileReply{id}), plan.cut_mid_body);
    case FileStatus::kBadSize: return write(res, ErrorText(413, "размер файла не принимается"), false);
    case FileStatus::kBadCount: return write(res, ErrorText(400, "неверный запрос: n"), false);
    case FileStatus::kStorage: return write(res, ErrorText(500, "ошибка хранилища"), false);
  }
}

void HttpApi::fileDownload(const httplib::Request& req, httplib::Response& res) {
  std::string id = req.matches[1];
  // The plan is looked up by the full path including the ID, unlike uploads, which use the fixed
  // "/v1/file".
  FaultPlan plan = cx_.faults.Plan(req.path, {});
  if (!hold(plan.delay)) return write(res, ErrorText(503, "сервер останавливается"), false);
  if (plan.reply) return write(res, ErrorText(plan.reply->status, plan.reply->error, plan.reply->retry_after), false);
  std::shared_ptr<const FileBody> body;
  // IDs from Commit encode 16 bytes: 128 bits at 6 per character need 22 characters. Anything of
  // another shape gets the same 404 as an unknown file without asking the store.
  if (id.size() == 22 && StrictBytes(id, 16)) body = cx_.files.Open(id);
  if (!body) return write(res, ErrorText(404, "файл не найден"), false);
  // `id` is captured by value because the callback runs while the body is being sent, after this
  // function has returned.
  stream(res, std::move(body), plan.cut_mid_body, [this, id] { cx_.files.Downloaded(id); });
}

void HttpApi::download(const httplib::Request& req, httplib::Response& res) {
  FaultPlan plan = cx_.faults.Plan(req.path, {});
  if (!hold(plan.delay)) return write(res, ErrorText(503, "сервер останавливается"), false);
  if (plan.reply) return write(res, ErrorText(plan.reply->status, plan.reply->error, plan.reply->retry_after), false);
  // The route's pattern accepts slashes, so the name may have several path segments.
  std::shared_ptr<const FileBody> body = OpenDownload(cx_.options.downloads_dir, std::string(req.matches[1]));
  if (!body) return write(res, ErrorText(404, "файл не найден"), false);
  // These files have no download allowance, so nothing is counted at the end.
  stream(res, std::move(body), plan.cut_mid_body, [] {});
}

void HttpApi::Install(httplib::Server& server) {
  // This server-wide limit has to admit the largest file; the tighter one for JSON calls is
  // applied in the handler below.
  server.set_payload_max_length(static_cast<size_t>(kMaxFileSize));
  // Runs before routing, so paths that match no route are counted too, as are requests refused
  // here.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    count(req.path);
    countPeer(req.remote_addr, req.remote_port);
    size_t limit = IsJsonRoute(req.path) ? kMaxJsonBody : static_cast<size_t>(kMaxFileSize);
    bool has_length = req.has_header("Content-Length");
    // A body of exactly the limit passes: for JSON calls that is 8,388,608 bytes.
    bool too_big = has_length && req.get_header_value<uint64_t>("Content-Length") > limit;
    // A JSON body sent without a length cannot be measured beforehand and gets 411. File uploads
    // may come that way, since fileUpload counts the bytes as they arrive.
    if (too_big || (IsJsonRoute(req.path) && !has_length && req.has_header("Transfer-Encoding"))) {
      // The body stays unread, so this connection cannot carry another request.
      res.set_header("Connection", "close");
      write(res, too_big ? ErrorText(413, "тело запроса слишком большое") : ErrorText(411, "нужна длина тела"),
            false);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  route<SecretRequest>(server, "/v1/box/open", [this](const SecretRequest& in, const Bytes& box) { return open(in, box); });
  route<PutItem>(server, "/v1/box/put", [this](const PutItem& in, const Bytes& box) { return put(in, box); });
  // The box argument is ignored because each item of a batch names its own.
  route<PutManyRequest>(server, "/v1/box/putmany", [this](const PutManyRequest& in, const Bytes&) { return putMany(in); });
  route<SecretRequest>(server, "/v1/box/get", [this](const SecretRequest& in, const Bytes& box) { return get(in, box); });
  route<SecretRequest>(server, "/v1/box/ack", [this](const SecretRequest& in, const Bytes& box) { return ack(in, box); });
  route<SecretRequest>(server, "/v1/box/close", [this](const SecretRequest& in, const Bytes& box) { return close(in, box); });
  route<SecretRequest>(server, "/v1/turn", [this](const SecretRequest& in, const Bytes& box) { return turn(in, box); });

  server.Put("/v1/file", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    fileUpload(req, res, reader);
  });
  // The pattern keeps the ID to a single path segment.
  server.Get("/v1/file/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) { fileDownload(req, res); });
  server.Get("/download/(.+)", [this](const httplib::Request& req, httplib::Response& res) { download(req, res); });

  // Replies made by the server itself (unknown paths, unreadable requests)
  // get the same {"error"} body as ours.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // The server calls this for our own refusals as well. A body, or a provider in the case of a
    // cut reply, shows that the answer is already written and must not be replaced.
    if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    std::string text = res.status == 404 ? "нет такого адреса" : "ошибка запроса: " + std::to_string(res.status);
    res.set_content(json::Encode(ErrorReply{text}), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  // An exception thrown by a handler becomes a plain 500 in the usual JSON form, without its
  // message.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(json::Encode(ErrorReply{"ошибка сервера"}), "application/json");
  });
}

}  // namespace zelvo::relay

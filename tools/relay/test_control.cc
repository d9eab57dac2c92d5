/*
 * Gives tests a set of POST routes that set faults in a running relay and read back its state.
 * Each route goes through one shared wrapper, which decodes the JSON body and the optional mailbox
 * address, answers 400 if either is bad, and only then calls the route's own handler. The handlers
 * keep no state themselves: they act on the fault switches, mailboxes, file store and API passed
 * in by reference.
 */
#include "relay/test_control.h"

#include <optional>

#include "base/json.h"
#include "relay/wire.h"

namespace zelvo::relay {

namespace {

// One type serves all five routes; each handler reads just the fields it needs.
struct ControlRequest {
  std::string kind;
  std::string path;
  std::string box;
  std::string id;
  std::optional<int> times;
  int status = 0;
  std::string error;
  std::string retry_after;
  std::string body;
  int64_t delay_ms = 0;
  std::vector<int> statuses;
  int64_t last = 0;
  // Ties each JSON name to its member, so a new member needs an entry here as well.
  static constexpr auto JsonFields() {
    using R = ControlRequest;
    return std::tuple{json::F("kind", &R::kind),         json::F("path", &R::path),
                      json::F("box", &R::box),           json::F("id", &R::id),
                      json::F("times", &R::times),       json::F("status", &R::status),
                      json::F("error", &R::error),       json::F("retry_after", &R::retry_after),
                      json::F("body", &R::body),         json::F("delay_ms", &R::delay_ms),
                      json::F("statuses", &R::statuses),
                      json::F("last", &R::last)};
  }
};

struct CountReply {
  int64_t count = 0;
  static constexpr auto JsonFields() { return std::tuple{json::F("count", &CountReply::count)}; }
};

struct FileInfoReply {
  int64_t size = 0, remaining = 0, downloads = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("size", &FileInfoReply::size), json::F("remaining", &FileInfoReply::remaining),
                      json::F("downloads", &FileInfoReply::downloads)};
  }
};

void Answer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Returns void, which lets a handler refuse and leave in one `return Refuse(...)`.
void Refuse(httplib::Response& res, int status, const std::string& text) {
  Answer(res, status, json::Encode(ErrorReply{text}));
}

// Sets the switch a /test/fault request names; false when it names none.
bool SetFault(const ControlRequest& in, const Bytes& box, FaultSwitches& faults, Mailboxes& mailboxes) {
  // `times` is optional so that leaving it out differs from sending a number: 3 stays 3, while a
  // missing value becomes -1, meaning every request.
  FaultTarget target{in.path, box, in.times.value_or(-1)};
  if (in.kind == "force") {
    faults.Force(target, {in.status, in.error, in.retry_after, in.body});
  } else if (in.kind == "delay") {
    faults.Delay(target, std::chrono::milliseconds(in.delay_ms));
  } else if (in.kind == "cut") {
    faults.CutMidBody(target);
  } else if (in.kind == "nobatch") {
    faults.DisableBatch();
  } else if (in.kind == "itemstatus") {
    // Takes the box and status alone, so "path" and "times" have no effect for this kind.
    faults.ForceItemStatus(box, in.status);
  } else if (in.kind == "batchreply") {
    faults.ForceBatchReply(in.statuses);
  } else if (in.kind == "gone" || in.kind == "alive") {
    faults.ReportGone(box, in.kind == "gone");
  } else if (in.kind == "last" || in.kind == "truelast") {
    // "last" with 12 passes 12; "truelast" passes no value, and any "last" sent with it is
    // ignored.
    faults.LieLast(box, in.kind == "last" ? std::optional<int64_t>(in.last) : std::nullopt);
  } else if (in.kind == "renumber") {
    // Acts on the mailboxes themselves, not on a switch in `faults`.
    mailboxes.Renumber(box);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The handlers hold these references for as long as the server may call them, so all four objects
// must outlive its serving.
void InstallTestControl(httplib::Server& server, HttpApi& api, FaultSwitches& faults, Mailboxes& mailboxes,
                        FileStore& files) {
  auto call = [&server](const std::string& path, auto handler) {
    server.Post(path, [handler](const httplib::Request& req, httplib::Response& res) {
      Result<ControlRequest> in = DecodeRequest<ControlRequest>(req.body);
      if (!in) return Refuse(res, 400, "неверный запрос: " + in.error().Message());
      // Stays empty when the request names no box, and the handler still runs; a box that fails to
      // decode is refused before any switch is touched.
      Bytes box;
      if (!in->box.empty()) {
        Result<Bytes> decoded = StrictBytes(in->box, kBoxKeySize);
        if (!decoded) return Refuse(res, 400, "неверный запрос: box");
        box = std::move(*decoded);
      }
      handler(*in, box, res);
    });
  };
  call("/test/fault", [&faults, &mailboxes](const ControlRequest& in, const Bytes& box, httplib::Response& res) {
    if (!SetFault(in, box, faults, mailboxes)) return Refuse(res, 400, "неизвестный вид сбоя");
    Answer(res, 200, "{}");
  });
  call("/test/clear", [&faults](const ControlRequest&, const Bytes&, httplib::Response& res) {
    faults.Clear();
    Answer(res, 200, "{}");
  });
  call("/test/count", [&api](const ControlRequest& in, const Bytes&, httplib::Response& res) {
    Answer(res, 200, json::Encode(CountReply{api.RequestCount(in.path)}));
  });
  call("/test/box", [&mailboxes](const ControlRequest&, const Bytes& box, httplib::Response& res) {
    std::optional<std::vector<Packet>> contents = mailboxes.Contents(box);
    // A box that is not found gives 404, while an empty one gives 200 with no messages and `last`
    // 0.
    if (!contents) return Refuse(res, 404, "нет ящика");
    GetReply reply;
    for (Packet& p : *contents) reply.msgs.push_back({p.id, std::move(p.data)});
    // The id of the final message in the list: ids 3, 4, 9 give 9.
    reply.last = reply.msgs.empty() ? 0 : reply.msgs.back().id;
    Answer(res, 200, json::Encode(reply));
  });
  call("/test/file", [&files](const ControlRequest& in, const Bytes&, httplib::Response& res) {
    std::optional<FileInfo> info = files.Info(in.id);
    if (!info) return Refuse(res, 404, "нет файла");
    Answer(res, 200, json::Encode(FileInfoReply{info->size, info->remaining, info->downloads}));
  });
}

}  // namespace zelvo::relay

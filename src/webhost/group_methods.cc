// The group pages' methods, the contact requests made inside groups, the
// call log, the call methods and the call pages' tunnel to the calls hub.
#include "webhost/group_methods.h"

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/names.h"
#include "i18n/err.h"
#include "webhost/args.h"
#include "webhost/method_kit.h"

namespace zelvo::webhost {
namespace {

using json::RawJson;

// Built on the first call and shared from then on, so each failed lookup returns the same error
// value.
const Error& ErrGroupNotFound() {
  static const Error e = i18n::E("err.group.notFound");
  return e;
}

// In this and the following argument types, JsonFields ties each JSON key to the member it fills.
// The key strings are what the page sends, so renaming one breaks the call even though the code
// still compiles.
struct GArg {
  std::string g;
  static constexpr auto JsonFields() { return std::tuple{json::F("g", &GArg::g)}; }
};

struct NewGroupArgs {
  std::string name;
  std::vector<std::string> cids;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &NewGroupArgs::name), json::F("cids", &NewGroupArgs::cids)};
  }
};

struct AddArgs {
  std::string g;
  std::vector<std::string> cids;
  static constexpr auto JsonFields() { return std::tuple{json::F("g", &AddArgs::g), json::F("cids", &AddArgs::cids)}; }
};

struct GKeyArg {
  std::string g;
  std::string key;
  static constexpr auto JsonFields() { return std::tuple{json::F("g", &GKeyArg::g), json::F("key", &GKeyArg::key)}; }
};

struct AdminArgs {
  std::string g;
  std::string key;
  // Starts as false, so unless the JSON sets "on" the engine is asked to switch the admin role
  // off.
  bool on = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("g", &AdminArgs::g), json::F("key", &AdminArgs::key), json::F("on", &AdminArgs::on)};
  }
};

struct RenameArgs {
  std::string g;
  std::string name;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("g", &RenameArgs::g), json::F("name", &RenameArgs::name)};
  }
};

struct AskArgs {
  std::string g;
  std::string key;
  std::string text;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("g", &AskArgs::g), json::F("key", &AskArgs::key), json::F("text", &AskArgs::text)};
  }
};

struct CallArgs {
  std::string cid;
  std::string kind;
  bool log = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &CallArgs::cid), json::F("kind", &CallArgs::kind), json::F("log", &CallArgs::log)};
  }
};

struct GCallArgs {
  std::string g;
  std::string kind;
  bool log = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("g", &GCallArgs::g), json::F("kind", &GCallArgs::kind), json::F("log", &GCallArgs::log)};
  }
};

// The body is kept as raw JSON text and passed on to the hub without being interpreted here. A
// frame left at 0 gets a token that is never cancelled.
struct ApiArgs {
  std::string path;
  RawJson data;  // empty when absent or null
  int64_t frame = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("path", &ApiArgs::path), json::F("data", &ApiArgs::data),
                      json::F("frame", &ApiArgs::frame)};
  }
};

// The engine answers with a pair, and the flag decides: without it a group that was not found
// would reach the page as an ordinary reply.
Result<RawJson> group(Sess& s, const RawJson& a) {
  auto [g, found] = s.e->Group(args<GArg>(a).g);
  if (!found) return Fail(ErrGroupNotFound());
  return replyOf(g);
}

Result<RawJson> createGroup(Sess& s, const RawJson& a) {
  const NewGroupArgs p = args<NewGroupArgs>(a);
  // The name is trimmed here, before the engine sees it, and the new group's id goes back as {"g":
  // id} so the page can refer to it.
  Result<std::string> id = s.e->CreateGroup(std::string(core::TrimSpace(p.name)), p.cids);
  if (!id) return Fail(id.error());
  json::Writer w;
  w.BeginObject();
  w.Key("g");
  w.String(*id);
  w.EndObject();
  return RawJson{w.Take()};
}

Result<RawJson> addMembers(Sess& s, const RawJson& a) {
  const AddArgs p = args<AddArgs>(a);
  return doneOr(s.e->AddMembers(p.g, p.cids));
}

Result<RawJson> removeMember(Sess& s, const RawJson& a) {
  const GKeyArg p = args<GKeyArg>(a);
  return doneOr(s.e->RemoveMember(p.g, p.key));
}

Result<RawJson> setAdmin(Sess& s, const RawJson& a) {
  const AdminArgs p = args<AdminArgs>(a);
  return doneOr(s.e->SetMemberAdmin(p.g, p.key, p.on));
}

Result<RawJson> renameGroup(Sess& s, const RawJson& a) {
  const RenameArgs p = args<RenameArgs>(a);
  // Trimmed the same way as in createGroup, so a group's name follows one rule whether it is new
  // or changed.
  return doneOr(s.e->RenameGroup(p.g, std::string(core::TrimSpace(p.name))));
}

Result<RawJson> leaveGroup(Sess& s, const RawJson& a) { return doneOr(s.e->LeaveGroup(args<GArg>(a).g)); }

Result<RawJson> askContact(Sess& s, const RawJson& a) {
  const AskArgs p = args<AskArgs>(a);
  // The text goes to the engine as typed; unlike group names it is not trimmed.
  return doneOr(s.e->AskContact(p.g, p.key, p.text));
}

Result<RawJson> acceptRequest(Sess& s, const RawJson& a) { return doneOr(s.e->AcceptRequest(args<CidArg>(a).cid)); }

// Has no failing path: the page gets the empty reply whatever id it sent, whereas acceptRequest
// can return the engine's error.
Result<RawJson> declineRequest(Sess& s, const RawJson& a) {
  s.e->DeclineRequest(args<CidArg>(a).cid);
  return emptyReply();
}

Result<RawJson> callLog(Sess& s, const RawJson&) { return replyOf(s.e->CallLog()); }

Result<RawJson> clearCallLog(Sess& s, const RawJson&) { return doneOr(s.e->ClearCallLog()); }

// The call methods answer at once; the hub tells the pages how it went.
Result<RawJson> call(Sess& s, const RawJson& a) {
  const CallArgs p = args<CallArgs>(a);
  // The flag only picks the hub's entry point for a call begun from the call log; contact and kind
  // are passed on alike.
  if (p.log) {
    s.h->CallStartFromLog(p.cid, p.kind);
  } else {
    s.h->CallStart(p.cid, p.kind);
  }
  return emptyReply();
}

Result<RawJson> gcall(Sess& s, const RawJson& a) {
  const GCallArgs p = args<GCallArgs>(a);
  if (p.log) {
    s.h->GroupStartFromLog(p.g, p.kind);
  } else {
    s.h->GroupStart(p.g, p.kind);
  }
  return emptyReply();
}

// Carries no call id. The hub holds the state of the current call and decides what is being
// accepted, and the same goes for decline and gdecline.
Result<RawJson> answer(Sess& s, const RawJson&) {
  s.h->Accept();
  return emptyReply();
}

Result<RawJson> decline(Sess& s, const RawJson&) {
  s.h->Decline();
  return emptyReply();
}

Result<RawJson> gjoin(Sess& s, const RawJson&) {
  // The page does not say which group it joins; the hub is asked which one is ringing. If the
  // ringing has ended by then the name is empty, nothing is joined and the reply is still {}.
  const std::string g = s.h->RingingGroup();
  if (!g.empty()) s.h->GroupJoin(g);
  return emptyReply();
}

Result<RawJson> gdecline(Sess& s, const RawJson&) {
  s.h->GroupDecline();
  return emptyReply();
}

// The body is written as a JSON string, so a hub answer that is itself JSON arrives escaped and
// the page has to parse it a second time.
RawJson statusReply(int status, std::string_view body) {
  json::Writer w;
  w.BeginObject();
  w.Key("status");
  w.Int(status);
  w.Key("body");
  w.String(body);
  w.EndObject();
  return RawJson{w.Take()};
}

Result<RawJson> api(Sess& s, const RawJson& a) {
  const ApiArgs p = args<ApiArgs>(a);
  // The frame number becomes a stop token here, which is how cancelling a page's frame ends a
  // request still waiting in the hub. A number at or below the watermark yields a token that is
  // already stopped.
  return serveApi(*s.h, p.path, p.data, s.f->of(p.frame));
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Runs the request on the calling thread and returns once the hub has filled in the response, so a
// long poll holds that thread until it is answered or `cancel` fires.
RawJson serveApi(CallHub& hub, std::string_view path, const RawJson& data, std::stop_token cancel) {
  std::optional<callhub::Request> req = apiRequest(path, data);
  if (!req) return statusReply(400, "");
  req->cancel = std::move(cancel);
  callhub::Response resp;
  hub.ServeHTTP(resp, *req);
  return statusReply(resp.status, resp.body);
}

std::optional<callhub::Request> apiRequest(std::string_view path, const RawJson& data) {
  if (!path.starts_with('/')) return std::nullopt;
  // A request line cannot carry control characters, and a path whose
  // escapes do not read is no address.
  const std::string_view only_path = path.substr(0, path.find_first_of("?#"));
  // Control characters are refused anywhere in the text, but escapes are checked only before the
  // first "?" or "#". "/a%2F" passes, "/a%zz" and the cut-off "/a%2" are refused, and "/a?x=%zz"
  // passes because its bad escape lies in the query.
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (i < only_path.size() && c == '%' &&
        (i + 2 >= only_path.size() || !hexDigit(path[i + 1]) || !hexDigit(path[i + 2]))) {
      return std::nullopt;
    }
  }
  callhub::Request req;
  // The fragment never reaches a server.
  req.target = std::string(path.substr(0, path.find('#')));
  // Whether there is data decides the method: even an empty object "{}" is text and makes a POST,
  // while absent data leaves the request's default method and no body.
  if (!data.text.empty()) {
    req.method = "POST";
    req.body = data.text;
  }
  return req;
}

// The handlers above are local to this file, so this table is how the rest of the program reaches
// them. A new method needs its handler and a line here under the exact name the page calls.
void addGroupMethods(MethodTable& t) {
  t.emplace("group", group);
  t.emplace("createGroup", createGroup);
  t.emplace("addMembers", addMembers);
  t.emplace("removeMember", removeMember);
  t.emplace("setAdmin", setAdmin);
  t.emplace("renameGroup", renameGroup);
  t.emplace("leaveGroup", leaveGroup);
  t.emplace("askContact", askContact);
  t.emplace("acceptRequest", acceptRequest);
  t.emplace("declineRequest", declineRequest);
  t.emplace("callLog", callLog);
  t.emplace("clearCallLog", clearCallLog);
  t.emplace("call", call);
  t.emplace("gcall", gcall);
  t.emplace("answer", answer);
  t.emplace("decline", decline);
  t.emplace("gjoin", gjoin);
  t.emplace("gdecline", gdecline);
  t.emplace("api", api);
}

}  // namespace zelvo::webhost

/*
 * Turns messages from the page into calls and their outcomes into reply texts for post_. Handle
 * decodes a message, deals with page loads, resets and inline calls on its caller's thread, and
 * queues the rest on one of three lanes, whose threads run the call and then Reply. The generation
 * in gen_ ties session calls to the page that is loaded now: a page message sets it, a reset moves
 * it on, and calls with another number are dropped. Replies leave from lane threads as well as
 * from Handle's, so post_ must accept calls from several threads.
 */
#include "pagebridge/core.h"

#include "base/encoding.h"
#include "base/json.h"
#include "base/log.h"
#include "pagebridge/err_reply.h"

namespace zelvo::pagebridge {
namespace {

// A call from the page.
struct InMsg {
  int64_t gen = 0;
  int64_t id = 0;
  std::string m;
  json::RawJson a;
  std::optional<std::string> b64;  // absent and null both mean no bytes

  static constexpr auto JsonFields() {
    return std::tuple{json::F("gen", &InMsg::gen), json::F("id", &InMsg::id), json::F("m", &InMsg::m),
                      json::F("a", &InMsg::a), json::F("b64", &InMsg::b64)};
  }
};

// The arguments of "api", as far as choosing its lane needs them.
struct ApiPath {
  std::string path;
  static constexpr auto JsonFields() { return std::tuple{json::F("path", &ApiPath::path)}; }
};

enum class Lane { kWaiting, kReleasing, kOrdinary };

// Which lane a session call runs in (see core.h).
Lane laneOf(std::string_view m, const json::RawJson& a) {
  if (m == "link") return Lane::kWaiting;
  if (m == "linkCancel" || m == "apiCancel") return Lane::kReleasing;
  if (m == "api") {
    // Arguments that do not decode still go to a lane, so the dispatcher gets to answer them.
    Result<ApiPath> p = json::Decode<ApiPath>(a.text);
    if (!p) return Lane::kOrdinary;
    std::string_view path = p->path;
    // The query and fragment do not affect the lane: "/api/events?x=1" is matched as
    // "/api/events".
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/api/events" || path == "/api/gcall/events") return Lane::kWaiting;
  }
  return Lane::kOrdinary;
}

bool validJson(const json::RawJson& raw) { return raw.text.empty() || json::Parse(raw.text).has_value(); }

// The reply text; members in ascending order of their names.
std::string encodeReply(int64_t gen, int64_t id, const Result<Outcome>& result) {
  // Room for the whole reply up front: a large one (up to tens of MB of
  // base64) is then written once instead of being copied as it grows.
  size_t expected = 96;
  if (result) {
    if (const auto* raw = std::get_if<json::RawJson>(&*result)) {
      expected += raw->text.size();
    } else if (const ByteResult& bytes = std::get<ByteResult>(*result)) {
      // Padded base64 takes 4 characters per started group of 3 bytes: 10 bytes give 10 / 3 * 4 +
      // 4 = 16, which is exact, and 9 bytes give 16 where 12 would do.
      expected += bytes->size() / 3 * 4 + 4;
    }
  }
  json::Writer w(expected);
  w.BeginObject();
  if (!result) {
    WriteErrReply(w, result.error());
  }
  w.Key("gen");
  w.Int(gen);
  w.Key("id");
  w.Int(id);
  if (result) {
    if (const auto* raw = std::get_if<json::RawJson>(&*result)) {
      w.Key("r");
      json::Codec<json::RawJson>::Write(w, *raw, 0);
    } else {
      const ByteResult& bytes = std::get<ByteResult>(*result);
      w.Key("r64");
      if (bytes) {
        w.Base64(*bytes, /*url=*/false);
      } else {
        // A method that succeeded without bytes answers with null, which the page can tell from an
        // empty byte string.
        w.Null();
      }
    }
  }
  w.EndObject();
  return w.Take();
}

}  // namespace

const Error& ErrNoSuchAction() {
  static const Error e = Error::New("no such action");
  return e;
}

const Error& ErrBytesNotRead() {
  static const Error e = Error::New("bytes not read");
  return e;
}

const Error& ErrTooManyWaiting() {
  static const Error e = Error::New("too many waiting calls");
  return e;
}

Core::Core(DispatcherSource g, PostFn post, std::string prefix, LocalFn local)
    : g_(std::move(g)), post_(std::move(post)), prefix_(std::move(prefix)), local_(std::move(local)) {}

// Every lane keeps running until it is stopped itself, so a waiting call
// still gets the call that ends it while another lane stops.
Core::~Core() {
  // Queued calls use g_ and post_, so the lanes must be drained here, before the members are
  // destroyed.
  ordinary_.Stop();
  releasing_.Stop();
  waiting_.Stop();
}

size_t Core::Threads() const { return waiting_.Threads() + releasing_.Threads() + ordinary_.Threads(); }

void Core::OnPage(std::function<void()> f) {
  std::lock_guard lock(mu_);
  hooks_.on_page = std::move(f);
}

void Core::OnReset(std::function<void()> f) {
  std::lock_guard lock(mu_);
  hooks_.on_reset = std::move(f);
}

void Core::Inline(InlineFn f) {
  std::lock_guard lock(mu_);
  hooks_.inline_fn = std::move(f);
}

void Core::AfterCall(AfterFn f) {
  std::lock_guard lock(mu_);
  hooks_.after = std::move(f);
}

Core::Hooks Core::hooks() const {
  std::lock_guard lock(mu_);
  // Handle works on this copy and runs the hooks without holding mu_, so a hook may itself
  // register hooks.
  return hooks_;
}

void Core::Handle(std::string_view text) {
  if (text.size() > kMaxPageMessage) {
    Log("мост: сообщение страницы длиннее 32 МиБ отброшено");
    return;
  }
  Result<InMsg> decoded = json::Decode<InMsg>(text);
  // A message that cannot be decoded gets no reply, as there is no id to answer.
  if (!decoded || decoded->m.empty()) return;
  auto msg = std::make_shared<InMsg>(std::move(*decoded));
  Hooks h = hooks();

  if (msg->m == prefix_ + "page") {
    // Stored before the hook runs, so events sent from on_page already carry the new generation.
    gen_.store(msg->gen);
    LogAs("bridge", "the page loaded (generation " + std::to_string(msg->gen) + ")");
    if (h.on_page) h.on_page();
    return;
  }
  if (msg->m == prefix_ + "reset") {
    // The number moves past the old page's own: a reset from generation 4 stores 5, and calls
    // still arriving with 4 are dropped below.
    gen_.store(msg->gen + 1);
    LogAs("bridge", "the page asked for a new session (generation " + std::to_string(msg->gen + 1) + ")");
    if (h.on_reset) h.on_reset();
    return;
  }
  // The inline hook comes before the prefix and generation checks, so it also sees local calls and
  // calls of an old page. Returning true ends the handling here, with no Reply from this method.
  if (h.inline_fn && h.inline_fn(msg->m, msg->id, msg->a)) return;

  if (msg->m.starts_with(prefix_)) {
    ordinary_.Run([this, msg] {
      // Local calls are not held to a generation, and -1 in the reply marks that.
      Reply(-1, msg->id, local_ ? local_(msg->m, msg->a) : Result<Outcome>(Fail(ErrNoSuchAction())));
    });
    return;
  }

  if (const int64_t gen = gen_.load(); msg->gen != gen) {
    LogAs("bridge", "a call of generation " + std::to_string(msg->gen) + " (" + msg->m + ") was dropped: the page is at " +
                        std::to_string(gen));
    return;
  }
  std::optional<Bytes> bytes;
  if (msg->b64) {
    Result<Bytes> decoded_bytes = Unbase64(*msg->b64, Base64Mode::kLenient);
    if (!decoded_bytes) {
      Reply(msg->gen, msg->id, Fail(ErrBytesNotRead()));
      return;
    }
    bytes = std::move(*decoded_bytes);
    // The decoded bytes replace the base64 text, which would otherwise stay in memory while the
    // call waits and runs.
    msg->b64.reset();
  }
  const Lane lane = laneOf(msg->m, msg->a);
  CallLane& runner = lane == Lane::kWaiting ? waiting_ : lane == Lane::kReleasing ? releasing_ : ordinary_;
  auto call = [this, msg, after = std::move(h.after), bytes = std::move(bytes)]() mutable {
    // The dispatcher is fetched when the call runs, not when it is queued, and the shared pointer
    // keeps it alive until the reply is posted.
    std::shared_ptr<Dispatcher> d = g_();
    Result<Outcome> result = d ? d->Call(msg->m, msg->a, std::move(bytes)) : Fail(ErrNoSuchAction());
    // Runs on the lane's thread before the reply is posted, and only for a call that succeeded.
    if (result && after) after(msg->m, *result);
    Reply(msg->gen, msg->id, result);
  };
  // Only a full lane is answered here; a lane that has stopped drops the call without a reply.
  if (runner.Run(std::move(call)) == CallLane::Taken::kFull) {
    LogAs("bridge", "a waiting call (" + msg->m + ") was refused: " + std::to_string(kMaxWaitingCalls) + " wait already");
    Reply(msg->gen, msg->id, Fail(ErrTooManyWaiting()));
  }
}

void Core::Reply(int64_t gen, int64_t id, const Result<Outcome>& result) {
  // A result that does not parse would spoil the whole reply text, so the page gets an error under
  // the same id instead.
  if (result && std::holds_alternative<json::RawJson>(*result) && !validJson(std::get<json::RawJson>(*result))) {
    post_(encodeReply(gen, id, Fail(Error::New("json: the method's result is not valid JSON"))));
    return;
  }
  post_(encodeReply(gen, id, result));
}

void Core::Event(std::string_view name, const json::RawJson& data) {
  // An event answers no call, so there is no id to report bad data under and it is dropped.
  if (!validJson(data)) return;
  json::Writer w;
  w.BeginObject();
  w.Key("d");
  json::Codec<json::RawJson>::Write(w, data, 0);
  w.Key("ev");
  w.String(name);
  w.Key("gen");
  w.Int(gen_.load());
  w.EndObject();
  post_(w.Take());
}

}  // namespace zelvo::pagebridge

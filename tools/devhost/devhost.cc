/*
 * Connects a pagebridge core to an outside test through JSON objects, one per line. Line takes
 * incoming text and routes it to the core as a page message or event, answers it from the asset
 * sets, or uses it to settle a waiting call. Call works the other way: it writes a numbered
 * request and blocks its thread until Line receives the reply with that number or EndInput fails
 * it. A reply must therefore be fed to Line from a thread other than the one waiting. The core,
 * the pending calls and the output each have their own mutex.
 */
#include "devhost/devhost.h"

#include <utility>

#include "base/encoding.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "i18n/err.h"
#include "i18n/text.h"

namespace zelvo::devhost {

namespace {

// Requires a JSON object. The first match wins if a name occurs twice, and a null member still
// gives a non-null pointer, so callers test for null values separately.
const json::Value* member(const json::Value& obj, std::string_view name) {
  for (const json::Member& m : obj.as_object()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// Accepts both integer forms a parsed number may have. An unsigned value above INT64_MAX, such as
// 9223372036854775808, gives nothing, just as a missing member, a string or a fraction does.
std::optional<int64_t> whole(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int()) return v->as_int();
  if (v->is_uint() && v->as_uint() <= INT64_MAX) return static_cast<int64_t>(v->as_uint());
  return std::nullopt;
}

// An error a test answered: its message as given, and the Text a page words.
class AnsweredError final : public ErrorNode, public i18n::Coder {
 public:
  AnsweredError(std::string message, i18n::Text code) : message_(std::move(message)), code_(std::move(code)) {}
  std::string Message() const override { return message_; }
  i18n::Text CodeText() const override { return code_; }

 private:
  std::string message_;
  i18n::Text code_;
};

// The outcome a reply line gives, or why it gives none.
Result<Result<pagebridge::Outcome>> readReply(const json::Value& line) {
  // The outer Result fails when the reply itself is malformed; the inner one carries the test's
  // answer, which may be an error. "err" takes precedence over "r64", and "r64" over "r".
  if (const json::Value* err = member(line, "err")) {
    if (!err->is_string()) return std::unexpected(Error::New("devhost: \"err\" must be a string"));
    const json::Value* code = member(line, "code");
    if (code == nullptr || code->is_null()) return Result<pagebridge::Outcome>(std::unexpected(Error::New(err->as_string())));
    i18n::Text text;
    if (Status s = json::Codec<i18n::Text>::Read(*code, text, 0); !s) return std::unexpected(s.error());
    return Result<pagebridge::Outcome>(
        std::unexpected(Error(std::make_shared<const AnsweredError>(err->as_string(), std::move(text)))));
  }
  if (const json::Value* r64 = member(line, "r64")) {
    // A null "r64" is still a byte result, one holding no bytes, and so differs from a null "r",
    // which gives raw JSON.
    if (r64->is_null()) return Result<pagebridge::Outcome>(pagebridge::Outcome{pagebridge::ByteResult{}});
    if (!r64->is_string()) return std::unexpected(Error::New("devhost: \"r64\" must be base64 or null"));
    Result<Bytes> bytes = Unbase64(r64->as_string());
    if (!bytes) return std::unexpected(Wrap("devhost: \"r64\"", bytes.error()));
    return Result<pagebridge::Outcome>(pagebridge::Outcome{pagebridge::ByteResult{std::move(*bytes)}});
  }
  // A missing "r" and a null one both leave the text empty, the same form that Call writes out as
  // null for arguments.
  const json::Value* r = member(line, "r");
  json::RawJson raw;
  if (r != nullptr && !r->is_null()) raw.text = json::Serialize(*r);
  return Result<pagebridge::Outcome>(pagebridge::Outcome{std::move(raw)});
}

// The dispatcher of the one session: every call goes out to the test.
class LineDispatcher final : public pagebridge::Dispatcher {
 public:
  using CallFn = std::function<Result<pagebridge::Outcome>(std::string_view, const json::RawJson&,
                                                           const std::optional<Bytes>&)>;
  explicit LineDispatcher(CallFn call) : call_(std::move(call)) {}
  Result<pagebridge::Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) override {
    return call_(m, a, bytes);
  }

 private:
  CallFn call_;
};

}  // namespace

DevHost::DevHost(const pagebridge::AssetSets& sets, Settings settings, std::ostream& out)
    : sets_(sets), settings_(std::move(settings)), out_(out) {
  auto call = [this](std::string_view m, const json::RawJson& a, const std::optional<Bytes>& bytes) {
    return Call(m, a, bytes);
  };
  std::shared_ptr<pagebridge::Dispatcher> dispatcher;
  if (settings_.session) {
    // A session supplies its own dispatcher and may raise events before the core exists; those are
    // dropped. Without a session, calls go out to the test through LineDispatcher.
    dispatcher = settings_.session([this](std::string_view event, const json::RawJson& data) {
      std::lock_guard lock(core_mu_);
      if (core_) core_->Event(event, data);
    });
  } else {
    dispatcher = std::make_shared<LineDispatcher>(call);
  }
  // Held while the core is built and stored, so that an event arriving from another thread waits
  // and then finds it complete.
  std::lock_guard lock(core_mu_);
  core_ = std::make_unique<pagebridge::Core>(
      [dispatcher] { return dispatcher; },
      [this](std::string text) {
        // The text travels as a JSON string, so line breaks in it are escaped and the message
        // stays on one output line.
        json::Writer w;
        w.BeginObject();
        w.Key("post");
        w.String(text);
        w.EndObject();
        Write(w.Take());
      },
      "desk.", [call](std::string_view m, const json::RawJson& a) { return call(m, a, std::nullopt); });
}

// Waiting calls are failed first, so that no thread stays blocked in Call while the core goes
// away. The core is then moved out under the lock but destroyed outside it, because the session's
// event callback takes the same mutex.
DevHost::~DevHost() {
  EndInput();
  std::unique_ptr<pagebridge::Core> core;
  {
    std::lock_guard lock(core_mu_);
    core = std::move(core_);
  }
  core.reset();
}

// The lock keeps lines from different threads whole. Without the flush a request could sit in the
// buffer while Call waits for its reply.
void DevHost::Write(const std::string& line) {
  std::lock_guard lock(out_mu_);
  out_ << line << '\n';
  out_.flush();
}

void DevHost::WriteError(std::string_view message) {
  json::Writer w;
  w.BeginObject();
  w.Key("error");
  w.String(message);
  w.EndObject();
  Write(w.Take());
}

Result<pagebridge::Outcome> DevHost::Call(std::string_view m, const json::RawJson& a,
                                          const std::optional<Bytes>& bytes) {
  // Shared with the map because a reply or EndInput removes the entry before the waiting thread
  // has read its result.
  auto pending = std::make_shared<Pending>();
  int64_t id;
  {
    // The call is registered before its request is written, so even an immediate reply finds it.
    // The lock is released before writing and waiting, since Line needs it to deliver the reply.
    std::lock_guard lock(mu_);
    if (ended_) return std::unexpected(Error::New("devhost: input ended"));
    id = next_call_++;
    pending_[id] = pending;
  }
  json::Writer w;
  w.BeginObject();
  w.Key("a");
  if (a.text.empty()) {
    w.Null();
  } else {
    w.Raw(a.text);
  }
  if (bytes) {
    w.Key("b64");
    w.Base64(*bytes, false);
  }
  w.Key("call");
  w.Int(id);
  w.Key("m");
  w.String(m);
  w.EndObject();
  Write(w.Take());

  std::unique_lock lock(mu_);
  // One condition variable serves all calls, so each waiter checks its own flag. A reply that came
  // before the wait began is seen at once.
  answered_.wait(lock, [&] { return pending->done; });
  return pending->result;
}

// Setting the flag under the mutex that Call checks it with means no call can register after the
// map is cleared. Running it again is harmless.
void DevHost::EndInput() {
  std::lock_guard lock(mu_);
  ended_ = true;
  for (auto& [id, pending] : pending_) {
    pending->done = true;
    pending->result = std::unexpected(Error::New("devhost: input ended"));
  }
  pending_.clear();
  answered_.notify_all();
}

void DevHost::Line(std::string_view text) {
  Result<json::Value> parsed = json::Parse(text);
  if (!parsed || !parsed->is_object()) {
    WriteError(parsed ? "devhost: a line must be a JSON object" : "devhost: " + parsed.error().Message());
    return;
  }
  const json::Value& line = *parsed;

  // The first key found in the order page, path, reply, event decides how the line is handled; a
  // bad line yields an error line and has no other effect.
  if (const json::Value* page = member(line, "page")) {
    if (!page->is_string()) return WriteError("devhost: \"page\" must be a string");
    core_->Handle(page->as_string());
    return;
  }

  if (const json::Value* path = member(line, "path")) {
    std::optional<int64_t> q = whole(member(line, "q"));
    if (!path->is_string() || !q) return WriteError("devhost: an asset request needs a string \"path\" and a number \"q\"");
    pagebridge::AssetAnswer answer = pagebridge::Asset(sets_, path->as_string(), settings_.media_host, settings_.version);
    // Base64 turns 3 bytes into 4 characters, so a 3000-byte body gives 4000 + 512 = 4512, the
    // extra covering headers and the other keys.
    json::Writer w(answer.body.size() * 4 / 3 + 512);
    w.BeginObject();
    w.Key("b64");
    w.Base64(AsBytes(answer.body), false);
    w.Key("headers");
    w.BeginObject();
    for (const auto& [name, value] : answer.headers) {
      w.Key(name);
      w.String(value);
    }
    w.EndObject();
    w.Key("q");
    w.Int(*q);
    w.Key("status");
    w.Int(answer.status);
    w.Key("type");
    w.String(answer.content_type);
    w.EndObject();
    Write(w.Take());
    return;
  }

  if (const json::Value* reply = member(line, "reply")) {
    std::optional<int64_t> id = whole(reply);
    if (!id) return WriteError("devhost: \"reply\" must be the number of a call");
    // A malformed reply is reported before the pending call is touched, so that call keeps waiting
    // and can still be answered properly.
    Result<Result<pagebridge::Outcome>> outcome = readReply(line);
    if (!outcome) return WriteError(outcome.error().Message());
    std::lock_guard lock(mu_);
    auto it = pending_.find(*id);
    if (it == pending_.end()) return WriteError("devhost: no call " + std::to_string(*id) + " is waiting");
    it->second->done = true;
    it->second->result = std::move(*outcome);
    // Erasing the entry makes a second reply with the same number get the "no call" error instead
    // of overwriting the result.
    pending_.erase(it);
    answered_.notify_all();
    return;
  }

  if (const json::Value* event = member(line, "event")) {
    if (!event->is_string()) return WriteError("devhost: \"event\" must be a string");
    const json::Value* d = member(line, "d");
    json::RawJson data;
    if (d != nullptr && !d->is_null()) data.text = json::Serialize(*d);
    core_->Event(event->as_string(), data);
    return;
  }

  WriteError("devhost: a line needs one of \"page\", \"path\", \"reply\" or \"event\"");
}

}  // namespace zelvo::devhost

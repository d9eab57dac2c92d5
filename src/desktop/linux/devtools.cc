/*
 * Frames JSON commands with a NUL, writes them to one socket and matches what comes back on the
 * other. Send numbers a command and files its callback in pending_; the reader thread splits the
 * stream, and dispatch hands a numbered answer to that callback and an event to the event
 * callback. Call is Send plus a wait. When reading ends, closeAll fails what is still pending and
 * makes later commands fail at once.
 */
#include "desktop/linux/devtools.h"

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/json_writer.h"
#include "base/log.h"

namespace zelvo::desktop {
namespace {

// Protocol members are matched exactly: the browser writes them one way.
json::Value* member(json::Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  for (json::Member& m : v.as_object()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// A missing member and one of another type both give an empty string.
std::string stringMember(json::Value& v, std::string_view name) {
  json::Value* m = member(v, name);
  return m && m->is_string() ? m->as_string() : std::string();
}

}  // namespace

DevTools::DevTools(int command_fd, int answer_fd, EventFn on_event, ClosedFn on_closed)
    : command_fd_(command_fd),
      answer_fd_(answer_fd),
      on_event_(std::move(on_event)), on_closed_(std::move(on_closed)) {}

void DevTools::Run() { reader_ = std::thread([this] { readLoop(); }); }

// The reader runs closeAll on its way out, so callbacks can still fire during the join: what they
// reach must be alive, and this must not run on the reader thread, which cannot join itself.
DevTools::~DevTools() {
  // Ends the reader's wait whatever the browser does.
  shutdown(command_fd_, SHUT_RDWR);
  shutdown(answer_fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
}

void DevTools::Send(std::string_view method, std::string_view params, std::string_view session, ReplyFn done) {
  std::lock_guard write_lock(write_mu_);
  int64_t id;
  {
    std::unique_lock lock(mu_);
    if (!closed_.empty()) {
      Error e = Error::New("devtools: " + std::string(method) + ": " + closed_);
      lock.unlock();
      if (done) done(Fail(e));
      return;
    }
    // Numbered and registered before the write, because the answer can reach the reader before
    // send returns here.
    id = next_id_++;
    // Answers nobody waits for are still numbered, and dropped on arrival.
    if (done) pending_.emplace(id, Pending{std::string(method), std::move(done)});
  }
  // Sized for the whole message and its NUL: large parameters (a text for
  // the page) are then copied once.
  json::Writer w(method.size() + params.size() + session.size() + 64);
  w.BeginObject();
  w.Key("id");
  w.Int(id);
  w.Key("method");
  w.String(method);
  w.Key("params");
  // Inserted as it stands, so params must be valid JSON without a raw NUL, which would end the
  // message early.
  w.Raw(params.empty() ? "{}" : params);
  if (!session.empty()) {
    w.Key("sessionId");
    w.String(session);
  }
  w.EndObject();
  std::string text = w.Take();
  text.push_back('\0');
  std::string_view rest = text;
  while (!rest.empty()) {
    // A stream socket may take only part of the text; write_mu_, still held, keeps another command
    // from landing in the gap.
    ssize_t n = send(command_fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader sees the end and fails what waits
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

Result<json::Value> DevTools::Call(std::string_view method, std::string_view params, std::string_view session,
                                   std::chrono::milliseconds timeout) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<json::Value>> answer;
  };
  // Shared with the callback, which may run after a timeout has ended this call; a reference to a
  // local would then dangle.
  auto waiter = std::make_shared<Waiter>();
  Send(method, params, session, [waiter](Result<json::Value> r) {
    {
      std::lock_guard lock(waiter->mu);
      waiter->answer = std::move(r);
    }
    waiter->cv.notify_all();
  });
  std::unique_lock lock(waiter->mu);
  if (!waiter->cv.wait_for(lock, timeout, [&] { return waiter->answer.has_value(); })) {
    return Fail(Error::New("devtools: " + std::string(method) + ": no answer within " +
                           std::to_string(timeout.count()) + " ms"));
  }
  return std::move(*waiter->answer);
}

void DevTools::readLoop() {
  std::string buffer;
  size_t scanned = 0;      // bytes of buffer known to hold no NUL
  bool skipping = false;   // inside an over-long message
  std::vector<char> chunk(1 << 20);
  std::string why = "the browser closed the pipe";
  for (;;) {
    ssize_t n = recv(answer_fd_, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::string("reading the pipe: ") + std::strerror(errno);
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      // Example: after {"a" scanned is 4; when :1} and a NUL follow, the search starts there,
      // finds the NUL at 7 and dispatches bytes 0 to 6.
      size_t nul = buffer.find('\0', std::max(start, scanned));
      if (nul == std::string::npos) break;
      if (!skipping) dispatch(std::string_view(buffer).substr(start, nul - start));
      // This NUL ended the over-long message, so the next one is read normally.
      skipping = false;
      start = nul + 1;
      scanned = start;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > kMaxDevToolsMessage) {
      if (!skipping) Log("devtools: слишком длинное сообщение браузера пропущено");
      skipping = true;
      buffer.clear();
      scanned = 0;
    }
  }
  closeAll(Error::New(why));
}

void DevTools::dispatch(std::string_view text) {
  Result<json::Value> doc = json::Parse(text);
  if (!doc || !doc->is_object()) {
    Log("devtools: нечитаемое сообщение браузера");
    return;
  }
  if (json::Value* id = member(*doc, "id"); id && id->is_int()) {
    Pending p;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id->as_int());
      if (it == pending_.end()) return;
      // Moved out so that the callback runs without mu_, which it needs if it sends a command.
      p = std::move(it->second);
      pending_.erase(it);
    }
    if (json::Value* error = member(*doc, "error")) {
      p.done(Fail(Error::New("devtools: " + p.method + ": " + stringMember(*error, "message"))));
    } else if (json::Value* result = member(*doc, "result")) {
      p.done(std::move(*result));
    } else {
      p.done(json::Value());
    }
    return;
  }
  DevToolsEvent e{stringMember(*doc, "method"), stringMember(*doc, "sessionId"), {}};
  if (json::Value* params = member(*doc, "params")) e.params = std::move(*params);
  if (!e.method.empty()) on_event_(e);
}

void DevTools::closeAll(const Error& why) {
  std::map<int64_t, Pending> pending;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the swap: a concurrent Send either is in pending_ and fails
    // below, or sees closed_ and fails itself, so no callback is lost.
    closed_ = why.Message();
    pending.swap(pending_);
  }
  for (auto& [id, p] : pending) p.done(Fail(Error::New("devtools: " + p.method + ": " + why.Message())));
  on_closed_(why);
}

}  // namespace zelvo::desktop

/*
 * Runs HTTP exchanges for blocking callers on one worker thread that drives a curl multi handle. A
 * caller builds a Transfer with prepare, queues it with submit and waits on the transfer's
 * condition variable, while the worker moves it into active_, lets curl call onHeader and onBody,
 * and ends it in finish. Cancels and resumes reach the worker through queues under the Impl mutex;
 * reply fields pass between the threads under the transfer's own mutex. Exchange waits for the
 * whole reply, whereas Open returns a stream that reads the body as it arrives and holds the
 * transfer back while its buffer is full.
 */
#include "store/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/fatal.h"
#include "store/relay_errors.h"
#include "store/root_pins.h"

namespace zelvo::store {
namespace {

// A stream holds at most about this much unread body before the transfer
// waits for its reader.
constexpr size_t kStreamBuffer = 1 << 20;

// How long the worker sleeps when nothing happens; a new call, a stop and
// curl's own timers wake it sooner.
constexpr int kIdlePollMs = 1000;

// Runs before an Impl makes its first handle. call_once makes threads that arrive meanwhile wait
// until the setup has ended, so none of them works on a half-initialised library.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) Fatal("curl: global init failed");
  });
}

// Header names compare without regard to case: HTTP/2 sends them in lower case, HTTP/1.1 servers
// as they like. The casts are needed because std::tolower is undefined for negative char values.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Input of nothing but space gives an empty view, which is how onHeader recognises the blank line
// that ends a header block. In " 120\r\n" the first kept index is 1 and the last is 3, which gives
// "120".
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// No items give a null list, which prepare tests for before it sets the resolve entries. The
// strings are copied by curl, so `items` may go away afterwards.
Slist makeList(const std::vector<std::string>& items) {
  curl_slist* list = nullptr;
  for (const std::string& item : items) {
    curl_slist* grown = curl_slist_append(list, item.c_str());
    if (grown == nullptr) Fatal("curl: out of memory");
    list = grown;
  }
  return Slist(list);
}

}  // namespace

// One exchange, shared by the calling thread and the worker. The worker
// fills the reply fields under `mu` and sets `done` last.
struct Transfer {
  // Set by prepare and nulled by finish, so a cancel or resume that arrives late finds null and
  // changes nothing.
  CURL* easy = nullptr;
  // curl keeps a pointer to this list instead of a copy, so it must live as long as the handle.
  // The destructor body frees the handle before the members go.
  Slist headers;
  std::string content_type_header;
  char error_text[CURL_ERROR_SIZE] = {};
  bool streaming = false;
  size_t limit = 0;

  std::mutex mu;
  std::condition_variable cv;
  long status = 0;
  std::string retry_after;
  // Set at the blank line after a final status. Open waits for this or for `done`, as a failed
  // call may never get headers.
  bool headers_done = false;
  Bytes body;
  size_t read_pos = 0;  // streaming: bytes of `body` already handed out
  bool paused = false;  // streaming: the worker paused the transfer
  bool cut = false;     // the body reached the limit and the rest was refused
  bool done = false;
  std::optional<Error> error;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);  // never reached the worker
  }
};

class HttpTransport::Impl {
 public:
  explicit Impl(TransportConfig config) : config_(std::move(config)) {
    globalInit();
    resolve_ = makeList(config_.trust.resolve);
    multi_ = curl_multi_init();
    if (multi_ == nullptr) Fatal("curl: no multi handle");
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Started last, because the worker uses multi_ and the queues at once.
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  // The stop is requested before the wakeup, so that the woken loop sees it. run ends the
  // transfers still active before it returns, and the multi handle is freed after the join, when
  // no easy handle is attached to it.
  ~Impl() {
    worker_.request_stop();
    curl_multi_wakeup(multi_);
    worker_.join();
    curl_multi_cleanup(multi_);
  }

  std::shared_ptr<Transfer> prepare(const HttpRequest& request, bool streaming);
  // Hands the transfer to the worker; a stop request cancels it.
  void submit(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(t);
    }
    curl_multi_wakeup(multi_);
  }
  void cancel(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mu_);
      cancels_.push_back(t);
    }
    curl_multi_wakeup(multi_);
  }
  void resume(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mu_);
      resumes_.push_back(t);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  static size_t onHeader(char* data, size_t size, size_t n, void* user);
  static size_t onBody(char* data, size_t size, size_t n, void* user);
  static CURLcode onSslContext(CURL* easy, void* ssl_ctx, void* user);

  void run(std::stop_token stop);
  void finish(CURL* easy, std::optional<Error> error);
  Error failure(Transfer& t, CURLcode code);

  TransportConfig config_;
  Slist resolve_;
  CURLM* multi_ = nullptr;

  std::mutex mu_;  // guards the three queues
  std::vector<std::shared_ptr<Transfer>> incoming_, cancels_, resumes_;

  // Owned by the worker thread alone.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::jthread worker_;
};

// Called by curl on the worker thread for each header line, the status line and the closing blank
// line included.
size_t HttpTransport::Impl::onHeader(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  std::lock_guard lock(t.mu);
  if (startsWithNoCase(line, "HTTP/")) {
    // A new status line: an interim (1xx) reply's headers are forgotten.
    size_t space = line.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9
    // give 200.
    t.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t.retry_after.clear();
  } else if (startsWithNoCase(line, "retry-after:")) {
    t.retry_after = std::string(trim(line.substr(12)));
  } else if (trim(line).empty() && t.status >= 200) {
    // The blank line after an interim reply such as 103 does not get here, so Open goes on waiting
    // for the final status.
    t.headers_done = true;
    t.cv.notify_all();
  }
  return size * n;
}

size_t HttpTransport::Impl::onBody(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  std::lock_guard lock(t.mu);
  if (t.streaming) {
    // The test comes before the append, so the unread part can pass the mark by one delivery: with
    // 1048575 unread bytes the next block is still taken whole.
    if (t.body.size() - t.read_pos >= kStreamBuffer) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl hands the same data again on resume
    }
    // Once the reader has caught up, the buffer starts again from zero instead of growing behind
    // read_pos.
    if (t.read_pos > 0 && t.read_pos == t.body.size()) {
      t.body.clear();
      t.read_pos = 0;
    }
    t.body.insert(t.body.end(), data, data + len);
    t.cv.notify_all();
    return len;
  }
  if (t.body.empty()) {
    curl_off_t announced = -1;
    // The announced length spares regrowth, but it is the server's word: the cap keeps a huge
    // Content-Length from reserving more than the caller's limit. An unknown length is reported as
    // -1 and reserves nothing.
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0) {
      t.body.reserve(std::min(static_cast<size_t>(announced), t.limit));
    }
  }
  // With a limit of 10, 8 bytes held and 5 arriving, room is 2: two bytes are kept and the body is
  // marked cut. A body that ends exactly at the limit is not cut.
  size_t room = t.limit - t.body.size();
  t.body.insert(t.body.end(), data, data + std::min(room, len));
  if (len > room) {
    t.cut = true;
    return 0;  // the rest is not read: curl ends the transfer here
  }
  return len;
}

CURLcode HttpTransport::Impl::onSslContext(CURL*, void* ssl_ctx, void* user) {
  InstallPinCheck(ssl_ctx, static_cast<const std::vector<std::string>*>(user));
  return CURLE_OK;
}

// Runs on the calling thread, which may set up the handle freely because the worker does not know
// it before submit.
std::shared_ptr<Transfer> HttpTransport::Impl::prepare(const HttpRequest& request, bool streaming) {
  auto t = std::make_shared<Transfer>();
  t->streaming = streaming;
  t->limit = request.reply_limit;
  t->easy = curl_easy_init();
  if (t->easy == nullptr) Fatal("curl: no easy handle");
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which do not mix with a process of many
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Waiting for a connection that may multiplex pays only over TLS, where
  // the handshake tells at once whether it will. Plain http stays on
  // HTTP/1.1, whose connection tells nothing until its first reply's
  // headers: a call would wait behind a held long poll until it ends.
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, startsWithNoCase(request.url, "https://") ? 1L : 0L);
  // A resumed TLS session skips certificate verification, and with it the
  // pin check: every new connection does a full handshake.
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (const std::string& pem = config_.trust.roots_pem; !pem.empty()) {
    // NOCOPY makes curl read the PEM straight from config_, which lives as long as the Impl; the
    // small curl_blob itself is copied and may be a local.
    curl_blob roots{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
  }
  if (config_.pin) {
    // curl calls the hook with the TLS context of each new connection before its handshake, so the
    // pin check is in place when the certificates arrive.
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &config_.trust.pins);
  }
  if (resolve_) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_.get());
  if (request.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));

  std::vector<std::string> headers{"Expect:"};  // no 100-continue round trip before a body
  if (!request.content_type.empty()) headers.push_back("Content-Type: " + std::string(request.content_type));
  t->headers = makeList(headers);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
  switch (request.method) {
    case HttpMethod::kGet:
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::kPut:
      // PUT goes out through curl's POST path with just the method word replaced, so both share
      // the body setup below.
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
      [[fallthrough]];
    case HttpMethod::kPost:
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // An empty body still needs a non-null pointer: with null, curl would fetch the body from
      // its read callback.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
      break;
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
  return t;
}

// Must run before finish, since it queries the easy handle that finish frees. A pin mismatch
// reaches curl as an ordinary TLS failure, and the stored verify result is what tells it apart.
Error HttpTransport::Impl::failure(Transfer& t, CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT) return ErrTimedOut();
  long verify = 0;
  if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) &&
      curl_easy_getinfo(t.easy, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && IsPinFailure(verify)) {
    return ErrPinning();
  }
  std::string what = curl_easy_strerror(code);
  if (t.error_text[0] != '\0') what += std::string(" (") + t.error_text + ")";
  return TransportError(what);
}

// The one way a submitted transfer ends. Its shared pointer is moved out before the erase, so the
// transfer outlives its map entry, and `done` is set under the lock after the error is in place,
// so a woken waiter sees the final state.
void HttpTransport::Impl::finish(CURL* easy, std::optional<Error> error) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  std::shared_ptr<Transfer> t = std::move(it->second);
  active_.erase(it);
  // The handle is done with here, on the thread that drove it, so that no
  // other thread touches curl state tied to this multi handle.
  curl_multi_remove_handle(multi_, easy);
  curl_easy_cleanup(easy);
  std::lock_guard lock(t->mu);
  t->easy = nullptr;
  t->error = std::move(error);
  t->done = true;
  t->cv.notify_all();
}

void HttpTransport::Impl::run(std::stop_token stop) {
  std::vector<std::shared_ptr<Transfer>> incoming, cancels, resumes;
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(mu_);
      // Swapping keeps the lock short: callers can queue more work while curl runs its callbacks.
      incoming.swap(incoming_);
      cancels.swap(cancels_);
      resumes.swap(resumes_);
    }
    for (auto& t : incoming) {
      active_.emplace(t->easy, t);
      curl_multi_add_handle(multi_, t->easy);
    }
    // Handled after the incoming transfers, so that a cancel taken in the same pass as its submit
    // finds the transfer in active_.
    for (auto& t : cancels) {
      if (t->easy != nullptr) finish(t->easy, ErrCancelled());
    }
    for (auto& t : resumes) {
      // A transfer that finished in the meantime has a null handle and is not in the map.
      // Unpausing can call onBody right away, so mu_ must not be needed here.
      if (active_.contains(t->easy)) curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
    incoming.clear();
    cancels.clear();
    resumes.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      Transfer& t = *it->second;
      // Copied out first, because the message is no longer valid once finish removes the handle.
      CURLcode code = msg->data.result;
      bool cut;
      {
        std::lock_guard lock(t.mu);
        cut = t.cut;
      }
      // A write error on a cut body is our own stop at the limit, so the call succeeds with the
      // shortened body.
      if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && cut)) {
        finish(msg->easy_handle, std::nullopt);
      } else {
        finish(msg->easy_handle, failure(t, code));
      }
    }
    // A wakeup sent since the queues were swapped is remembered by curl and makes this return at
    // once, so new work does not wait out the idle time.
    curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
  }
  // The transport is going away: whatever still runs ends as cancelled.
  {
    std::lock_guard lock(mu_);
    // Transfers queued since the last swap must end too, or their callers would wait forever. They
    // join the multi handle first because finish removes them from it.
    for (auto& t : incoming_) {
      active_.emplace(t->easy, t);
      curl_multi_add_handle(multi_, t->easy);
    }
    incoming_.clear();
  }
  while (!active_.empty()) finish(active_.begin()->first, ErrCancelled());
}

namespace {

class StreamImpl final : public ReplyStream {
 public:
  StreamImpl(std::shared_ptr<HttpTransport::Impl> owner, std::shared_ptr<Transfer> t, std::stop_token stop);
  ~StreamImpl() override;
  long Status() const override { return status_; }
  std::string_view RetryAfter() const override { return retry_after_; }
  Result<size_t> Read(std::span<uint8_t> out) override;

 private:
  // Keeps the worker running for a stream that outlives its HttpTransport; without it nobody would
  // set `done`.
  std::shared_ptr<HttpTransport::Impl> owner_;
  std::shared_ptr<Transfer> t_;
  std::stop_token stop_;
  long status_;
  std::string retry_after_;
};

}  // namespace

HttpTransport::HttpTransport(TransportConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}

HttpTransport::~HttpTransport() = default;

Result<HttpReply> HttpTransport::Exchange(std::stop_token stop, const HttpRequest& request) {
  if (stop.stop_requested()) return Fail(ErrCancelled());
  std::shared_ptr<Transfer> t = impl_->prepare(request, false);
  impl_->submit(t);
  {
    // If the stop came after the check above, the callback runs here at once. Its destructor waits
    // for a callback in progress, so the captured references stay valid.
    std::stop_callback on_stop(stop, [&] { impl_->cancel(t); });
    std::unique_lock lock(t->mu);
    t->cv.wait(lock, [&] { return t->done; });
  }
  // Once `done` is set the worker no longer writes to the transfer, so the fields are read and
  // moved without the lock.
  if (t->error) return Fail(*t->error);
  // An HTTP status such as 404 or 500 is a reply, not an error.
  return HttpReply{t->status, std::move(t->body), std::move(t->retry_after)};
}

Result<std::unique_ptr<ReplyStream>> HttpTransport::Open(std::stop_token stop, const HttpRequest& request) {
  if (stop.stop_requested()) return Fail(ErrCancelled());
  std::shared_ptr<Transfer> t = impl_->prepare(request, true);
  impl_->submit(t);
  auto stream = std::make_unique<StreamImpl>(impl_, t, stop);
  // Declared after `stream` so that it unlocks first: on the failure return the stream's
  // destructor takes the same mutex.
  std::unique_lock lock(t->mu);
  // An error that came after the headers is left for Read, which first hands out the bytes that
  // did arrive.
  if (!t->headers_done && t->error) return Fail(*t->error);
  return std::unique_ptr<ReplyStream>(std::move(stream));
}

namespace {

StreamImpl::StreamImpl(std::shared_ptr<HttpTransport::Impl> owner, std::shared_ptr<Transfer> t, std::stop_token stop)
    : owner_(std::move(owner)), t_(std::move(t)), stop_(std::move(stop)) {
  std::stop_callback on_stop(stop_, [&] { owner_->cancel(t_); });
  std::unique_lock lock(t_->mu);
  t_->cv.wait(lock, [&] { return t_->headers_done || t_->done; });
  // Copied once, so that Status and RetryAfter need no lock afterwards.
  status_ = t_->status;
  retry_after_ = t_->retry_after;
}

// Waits until the worker has ended the exchange. For a finished transfer the cancel does nothing
// and the wait returns at once.
StreamImpl::~StreamImpl() {
  owner_->cancel(t_);
  std::unique_lock lock(t_->mu);
  t_->cv.wait(lock, [&] { return t_->done; });
}

Result<size_t> StreamImpl::Read(std::span<uint8_t> out) {
  std::stop_callback on_stop(stop_, [&] { owner_->cancel(t_); });
  std::unique_lock lock(t_->mu);
  t_->cv.wait(lock, [&] { return t_->read_pos < t_->body.size() || t_->done; });
  // Reached with nothing buffered, so the transfer is done: buffered bytes go out before an error
  // or the end is reported.
  if (t_->read_pos == t_->body.size()) {
    if (t_->error) return Fail(*t_->error);
    return 0;
  }
  size_t n = std::min(out.size(), t_->body.size() - t_->read_pos);
  std::memcpy(out.data(), t_->body.data() + t_->read_pos, n);
  t_->read_pos += n;
  // Clearing `paused` under the lock gives one resume for each pause. With exactly 1 MiB unread,
  // reading a single byte is enough to restart the transfer.
  if (t_->paused && t_->body.size() - t_->read_pos < kStreamBuffer) {
    t_->paused = false;
    lock.unlock();
    owner_->resume(t_);
  }
  return n;
}

}  // namespace

}  // namespace zelvo::store

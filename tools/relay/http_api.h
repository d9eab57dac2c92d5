// The relay's HTTP calls: routes the requests of an httplib server to the
// stores, applies the fault switches and writes every refusal as
// {"error": text}. Only 200 means success.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include "relay/faults.h"
#include "relay/files.h"
#include "relay/mailboxes.h"
#include "relay/relay_server.h"
#include "relay/wire.h"

namespace zelvo::relay {

// The two texts the program reads word for word.
inline constexpr std::string_view kBoxGoneText = "Ящик не найден";
inline constexpr std::string_view kRateText = "Слишком часто";

// Request bodies of the JSON calls are refused above this size; a batch of
// 64 envelopes of 16 KiB with one of 256 KiB is about 1.8 MiB as JSON.
inline constexpr size_t kMaxJsonBody = 8 << 20;
inline constexpr size_t kMaxBatchItems = 1024;

struct ApiContext {
  Mailboxes& mailboxes;
  FileStore& files;
  FaultSwitches& faults;
  const RelayOptions& options;
  const Clock& clock;
  std::stop_token stop;  // set when the relay stops: held requests end
};

class HttpApi {
 public:
  explicit HttpApi(ApiContext context) : cx_(context) {}

  // Installs the routes, the body limits and the error replies.
  void Install(httplib::Server& server);

  int64_t RequestCount(const std::string& path) const;
  // Client connections (address and port) that sent requests.
  int64_t ConnectionCount() const;
  void ResetRequestCounts();

  // A reply before it is written.
  struct Reply {
    int status = 200;
    std::string body = "{}";
    std::string retry_after;
  };

 private:
  template <class Req, class Fn>
  void route(httplib::Server& server, const std::string& path, Fn handler);
  Reply open(const SecretRequest& in, const Bytes& box);
  Reply put(const PutItem& in, const Bytes& box);
  Reply putMany(const PutManyRequest& in);
  Reply get(const SecretRequest& in, const Bytes& box);
  Reply ack(const SecretRequest& in, const Bytes& box);
  Reply close(const SecretRequest& in, const Bytes& box);
  Reply turn(const SecretRequest& in, const Bytes& box);
  void fileUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void fileDownload(const httplib::Request& req, httplib::Response& res);
  void download(const httplib::Request& req, httplib::Response& res);
  void count(const std::string& path);
  void countPeer(const std::string& addr, int port);
  // Waits out a fault's delay; false when the relay is stopping.
  bool hold(std::chrono::milliseconds delay);
  // Writes `reply`, or only about half its body when `cut` is set.
  void write(httplib::Response& res, Reply reply, bool cut);
  // Streams a stored body; `done` runs once the whole body went out.
  void stream(httplib::Response& res, std::shared_ptr<const FileBody> body, bool cut,
              std::function<void()> done);

  ApiContext cx_;
  mutable std::mutex mu_;
  std::map<std::string, int64_t> counts_;
  std::set<std::string> peers_;
};

}  // namespace zelvo::relay

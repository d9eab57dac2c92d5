// What the relay client costs over bare libcurl: 1,000 puts of 1 KB
// envelopes to a local relay over HTTPS (pin check on), one after another
// and 16 at a time, each measured against the same requests made with
// libcurl directly in the same run. Each iteration is the 1,000 puts.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "core/account/account.h"
#include "crypto/random.h"
#include "relay/relay_server.h"
#include "relay/test_pki.h"
#include "store/relay_client.h"

namespace zelvo::store {
namespace {

// The same put is sent to one in-process relay in four ways: through the client or through plain
// libcurl, one at a time or 16 at once. The relay, its mailbox and the request data are built on
// first use and shared by all four benchmarks, so each pair differs only in the sending side.
// Items are counted as iterations times 1,000, which makes the reported rate puts per second.
constexpr int kPuts = 1000;
constexpr int kInFlight = 16;
constexpr char kName[] = "relay.zelvo.test";

struct Bench {
  relay::TestPki pki = relay::MakeTestPki({kName});
  std::unique_ptr<relay::RelayServer> server;
  // Members are initialized in declaration order, so the secret must stand before the address
  // derived from it.
  Bytes secret = crypto::Rand(32);
  Bytes addr = core::BoxAddr(secret);
  Bytes envelope = crypto::Rand(1024);
  std::string host, url, body, resolve;
  RelaySettings settings;

  Bench() {
    relay::RelayOptions options;
    options.tls = relay::TlsIdentity{pki.leaf_chain_pem, pki.leaf_key_pem};
    // All puts go to one mailbox and nothing here empties it, so the limits are set very high:
    // 10,000,000 queued messages is room for 10,000 iterations of 1,000 puts.
    options.mailboxes.put_rate = {.per_second = 1'000'000, .burst = 1'000'000};
    options.mailboxes.max_queued_messages = 10'000'000;
    auto started = relay::RelayServer::Start(options);
    if (!started) throw std::runtime_error(started.error().Message());
    server = std::move(*started);
    // The port is read from the started server, so every string that contains it is put together
    // after Start.
    host = std::string(kName) + ":" + std::to_string(server->port());
    // libcurl's host:port:address form sends the test name to loopback without DNS, while the
    // certificate is still checked against that name.
    resolve = host + ":127.0.0.1";
    url = "https://" + host + "/v1/box/put";
    // Base64url text needs no JSON escaping, so plain joining gives a valid body. It is encoded
    // once for the bare requests, whereas the client is handed the raw address and envelope at
    // each put.
    body = R"({"addr":")" + Base64Url(addr) + R"(","data":")" + Base64Url(envelope) + R"("})";
    settings.trust = TlsTrust{{pki.root_pin}, pki.root_pem, {resolve}};
    // The mailbox is opened with the secret before any benchmark puts to the address derived from
    // it.
    Client client = NewClient("https://" + host, settings);
    if (!client.BoxOpen({}, secret)) throw std::runtime_error("box not opened");
  }
};

Bench& shared() {
  static Bench b;
  return b;
}

// A bare easy handle with the client's transport settings.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  explicit Easy(const Bench& b) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // A header name with no value removes that header, so libcurl does not wait for an interim
    // reply before it sends the body.
    headers = curl_slist_append(headers, "Expect:");
    resolve = curl_slist_append(resolve, b.resolve.c_str());
    // The copy flag lets libcurl keep its own roots, since this blob struct is gone when the
    // constructor returns.
    curl_blob roots{const_cast<char*>(b.pki.root_pem.data()), b.pki.root_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_URL, b.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the text, so the Bench must outlive the handle;
    // the shared static does.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.body.size()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // The plus turns the lambda into a function pointer, which a variadic call needs. Returning
    // the full size tells libcurl that the reply was consumed; a smaller number would abort the
    // transfer.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  }
  // The handle refers to both lists without owning them, so it is cleaned up before they are
  // freed.
  ~Easy() {
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
  // CURLE_OK only says that the transfer finished, so a refusal by the relay shows up in the
  // status alone.
  void check() {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw std::runtime_error("put refused: " + std::to_string(status));
  }
};

void BM_ClientPutSequential(benchmark::State& state) {
  Bench& b = shared();
  Client client = NewClient("https://" + b.host, b.settings);
  for (auto _ : state) {
    for (int i = 0; i < kPuts; ++i) {
      if (!client.Put({}, b.addr, b.envelope)) state.SkipWithError("put failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kPuts);
}

void BM_BarePutSequential(benchmark::State& state) {
  Bench& b = shared();
  // One handle serves all iterations, which lets libcurl reuse its open connection instead of
  // making a new TLS handshake for each put.
  Easy easy(b);
  for (auto _ : state) {
    for (int i = 0; i < kPuts; ++i) {
      if (curl_easy_perform(easy.h) != CURLE_OK) state.SkipWithError("put failed");
      easy.check();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPuts);
}

void BM_ClientPut16InFlight(benchmark::State& state) {
  Bench& b = shared();
  Client client = NewClient("https://" + b.host, b.settings);
  for (auto _ : state) {
    std::atomic<int> left{kPuts}, failed{0};
    {
      // The jthreads join when this inner block ends, so all puts are done before failed is read
      // and before the captured counters go away.
      std::vector<std::jthread> threads;
      for (int t = 0; t < kInFlight; ++t) {
        threads.emplace_back([&] {
          // fetch_sub returns the value before the subtraction, so 1,000 down to 1 each allow one
          // put, exactly 1,000 over all threads. Each of the 16 threads then takes once more and
          // stops, leaving the counter at -16.
          while (left.fetch_sub(1) > 0) {
            if (!client.Put({}, b.addr, b.envelope)) ++failed;
          }
        });
      }
    }
    if (failed > 0) state.SkipWithError("put failed");
  }
  state.SetItemsProcessed(state.iterations() * kPuts);
}

void BM_BarePut16InFlight(benchmark::State& state) {
  Bench& b = shared();
  CURLM* multi = curl_multi_init();
  std::vector<std::unique_ptr<Easy>> handles;
  for (int t = 0; t < kInFlight; ++t) handles.push_back(std::make_unique<Easy>(b));
  for (auto _ : state) {
    int started = 0, finished = 0;
    // All handles are detached at this point, as adding one twice would fail: after 1,000 starts
    // the last 16 transfers are removed and not added again.
    for (auto& e : handles) {
      curl_multi_add_handle(multi, e->h);
      ++started;
    }
    while (finished < kPuts) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg != CURLMSG_DONE) continue;
        if (m->data.result != CURLE_OK) state.SkipWithError("put failed");
        // The message is no longer valid once its handle is removed, so the result and the handle
        // are read first.
        CURL* h = m->easy_handle;
        curl_multi_remove_handle(multi, h);
        ++finished;
        if (started < kPuts) {
          // Adding the finished handle again starts the same request anew and keeps 16 in flight
          // until 1,000 have started.
          curl_multi_add_handle(multi, h);
          ++started;
        }
      }
      // Sleeps until a socket is ready or a second has passed, and is skipped after the last put
      // so that no idle wait is timed.
      if (finished < kPuts) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  // The easy handles are destroyed before the multi handle they ran on.
  handles.clear();
  curl_multi_cleanup(multi);
  state.SetItemsProcessed(state.iterations() * kPuts);
}

// Wall time is used because much of the work runs on other threads, which the main thread's CPU
// time would miss.
BENCHMARK(BM_ClientPutSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BarePutSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ClientPut16InFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BarePut16InFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace zelvo::store

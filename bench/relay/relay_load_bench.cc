// The relay under load: puts and reads per second over HTTPS while 100
// mailboxes are long-polled at once, and the memory that 10,000 queued 1 KB
// envelopes hold.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"
#include "core/account/account.h"
#include "crypto/random.h"
#include "relay/relay_server.h"
#include "relay/test_pki.h"
#include "relay/wire.h"

namespace zelvo::relay {
namespace {

// Drives a relay over TLS with one thread per polled mailbox and a few putting threads, then
// separately weighs the heap that queued envelopes take in a Mailboxes object used without a
// server. In the load run the pollers start first and loop over get and ack while the putters
// send. The main thread joins the putters, waits for the deliveries to catch up, raises the stop
// flag, stops the relay and only then joins the pollers. The threads report through shared atomic
// counters.
constexpr int kBoxes = 100;
constexpr int kPutters = 8;
constexpr int kPuts = 20'000;

struct Box {
  Bytes secret, addr;
};

// Trusts only the test root, so the handshake is verified as in real use. The store takes its own
// reference to the certificate, which is why root is freed here; the store itself passes to the
// client. Each thread calls this for itself and keeps one connection open across its calls.
std::unique_ptr<httplib::Client> Connect(const RelayServer& relay, const TestPki& pki) {
  auto client = std::make_unique<httplib::Client>(relay.BaseUrl());
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(pki.root_pem.data(), static_cast<int>(pki.root_pem.size()));
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(store, root);
  X509_free(root);
  BIO_free(bio);
  client->set_ca_cert_store(store);
  client->enable_server_certificate_verification(true);
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);  // else Nagle and delayed ACKs cost 40 ms a call
  client->set_read_timeout(std::chrono::seconds(60));
  return client;
}

void BM_PutsAndReadsWith100LongPolls(benchmark::State& state) {
  TestPki pki = MakeTestPki();
  RelayOptions options;
  options.tls = TlsIdentity{pki.leaf_chain_pem, pki.leaf_key_pem};
  options.mailboxes.put_rate = {};  // the load would trip the per-mailbox limit
  auto relay = std::move(*RelayServer::Start(options));

  std::vector<Box> boxes;
  for (int i = 0; i < kBoxes; ++i) {
    Bytes secret = crypto::Rand(32);
    // The pollers read with the secret, while the putters know a mailbox by the address derived
    // from it.
    boxes.push_back({secret, core::BoxAddr(secret)});
    relay->mailboxes().Open(boxes.back().addr, BoxKind::kRegular);
  }

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0}, delivered{0};
    std::vector<std::thread> pollers;
    for (const Box& box : boxes) {
      pollers.emplace_back([&, box] {
        auto client = Connect(*relay, pki);
        int64_t after = 0;
        std::string secret = Base64Url(box.secret);
        while (!stop) {
          auto r = client->Post("/v1/box/get",
                                "{\"secret\":\"" + secret + "\",\"after\":" + std::to_string(after) + ",\"wait\":true}",
                                "application/json");
          // A failed or refused poll is simply sent again, after the loop has looked at stop.
          if (!r || r->status != 200) continue;
          auto got = json::Decode<GetReply>(r->body);
          if (!got) continue;
          reads++;
          delivered += static_cast<int64_t>(got->msgs.size());
          if (!got->msgs.empty()) {
            // Moves the cursor for the next get and acknowledges up to the same point. The
            // messages were counted before this, so the main thread may see all of them delivered
            // while an ack is still under way.
            after = got->last;
            client->Post("/v1/box/ack", "{\"secret\":\"" + secret + "\",\"upto\":" + std::to_string(after) + "}",
                         "application/json");
          }
        }
      });
    }
    std::string envelope = Base64Url(Bytes(1024, 0x5a));
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> putters;
    std::atomic<int64_t> puts{0}, refused{0};
    for (int t = 0; t < kPutters; ++t) {
      putters.emplace_back([&, t] {
        auto client = Connect(*relay, pki);
        // Each putter takes every eighth number, 2,500 of the 20,000. Thread 0 sends 0, 8, 16 and
        // so on, which reaches 25 mailboxes; over all threads each mailbox gets 200 puts.
        for (int i = t; i < kPuts; i += kPutters) {
          std::string addr = Base64Url(boxes[static_cast<size_t>(i % kBoxes)].addr);
          auto r = client->Post("/v1/box/put", "{\"addr\":\"" + addr + "\",\"data\":\"" + envelope + "\"}",
                                "application/json");
          (r && r->status == 200 ? puts : refused)++;
        }
      });
    }
    for (auto& t : putters) t.join();
    auto put_end = std::chrono::steady_clock::now();
    // Waits for the accepted puts to arrive, for about 30 seconds at most (3,000 sleeps of 10 ms).
    // Whatever is still missing then shows up in the undelivered counter.
    for (int i = 0; i < 3000 && delivered < puts; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto end = std::chrono::steady_clock::now();
    // Set before the relay stops, so that a poller whose held request is cut off finds the flag
    // and leaves instead of calling a stopped relay again.
    stop = true;
    relay->Stop();  // ends the held polls
    for (auto& t : pollers) t.join();

    // The put rate leaves out the wait for the last deliveries; the read and delivery rates
    // include it.
    double put_seconds = std::chrono::duration<double>(put_end - start).count();
    double seconds = std::chrono::duration<double>(end - start).count();
    state.counters["puts_per_s"] = static_cast<double>(puts) / put_seconds;
    state.counters["reads_per_s"] = static_cast<double>(reads) / seconds;
    state.counters["delivered_per_s"] = static_cast<double>(delivered) / seconds;
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["undelivered"] = static_cast<double>(puts - delivered);
  }
}
// A single iteration, because its end stops the relay that was started outside the loop.
BENCHMARK(BM_PutsAndReadsWith100LongPolls)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Heap held by the mailboxes for 10,000 queued 1 KB envelopes spread over
// 100 mailboxes, measured as the allocator's bytes in use.
void BM_MemoryFor10000QueuedEnvelopes(benchmark::State& state) {
  for (auto _ : state) {
    MailboxLimits limits;
    limits.put_rate = {};
    Mailboxes boxes(SystemClock::Instance(), nullptr, limits);
    std::vector<Bytes> addrs;
    for (int i = 0; i < kBoxes; ++i) {
      addrs.push_back(crypto::Rand(32));
      boxes.Open(addrs.back(), BoxKind::kRegular);
    }
    Bytes envelope(1024, 0x5a);
    // Taken after the mailboxes are open and the envelope exists, so the difference covers what
    // the puts add. The payload alone is 10,240,000 bytes, or 1,024 an envelope, to hold the
    // result against.
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 10'000; ++i) boxes.Put(addrs[static_cast<size_t>(i % kBoxes)], envelope);
    size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_10000"] = static_cast<double>(after - before);
    state.counters["bytes_per_envelope"] = static_cast<double>(after - before) / 10'000;
  }
}
BENCHMARK(BM_MemoryFor10000QueuedEnvelopes)->Iterations(1);

}  // namespace
}  // namespace zelvo::relay

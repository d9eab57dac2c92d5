/*
 * Runs a relay in the test process and turns each call into one HTTP exchange with it. The
 * constructor settles the options once and keeps them, so that Restart can start the next server
 * from the same values. The box calls build their JSON by hand and go through Post; Post, PutFile
 * and GetPath use a fresh client per request and fold the outcome into an HttpReply.
 */
#include "relay/relay_fixture.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <thread>

#include "base/encoding.h"
#include "core/account/account.h"
#include "crypto/random.h"

namespace zelvo::relay::testing {

namespace {

// A failed exchange becomes the default reply with status 0, so callers can compare the status
// without checking for a missing response first.
HttpReply FromResult(const httplib::Result& r) {
  if (!r) return {};
  return {r->status, r->body, r->get_header_value("Retry-After")};
}

// The store takes its own reference to the root, so the local one is freed here. The caller owns
// the returned store.
X509_STORE* TrustTestRoot() {
  X509_STORE* store = X509_STORE_new();
  const std::string& pem = SharedPki().root_pem;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(store, root);
  X509_free(root);
  BIO_free(bio);
  return store;
}

}  // namespace

// Nothing is sent to the relay here; a test registers the box with Open. The address is derived
// from the secret, so the two must stay a pair. The 32 secret bytes become 43 base64 characters.
TestBox NewBox() {
  TestBox box;
  box.secret = crypto::Rand(32);
  box.addr = core::BoxAddr(box.secret);
  box.secret_text = Base64Url(box.secret);
  box.addr_text = Base64Url(box.addr);
  return box;
}

// The size is not checked: the caller picks one that suits its test.
std::string Envelope(size_t size, uint8_t fill) { return std::string(size, static_cast<char>(fill)); }

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look after the final sleep, so `done` may run 2001 times and must bear repeated
  // calls.
  return done();
}

const TestPki& SharedPki() {
  static const TestPki pki = MakeTestPki();
  return pki;
}

// "Unset" means equal to the default, so a caller who passes the default hold or worker count on
// purpose gets 300 ms or 32 as well.
RelayFixture::RelayFixture(RelayOptions options, bool tls) : options_(std::move(options)), tls_(tls) {
  if (options_.hold == RelayOptions{}.hold) options_.hold = std::chrono::milliseconds(300);
  if (options_.workers == RelayOptions{}.workers) options_.workers = 32;
  if (tls_) options_.tls = TlsIdentity{SharedPki().leaf_chain_pem, SharedPki().leaf_key_pem};
  auto started = RelayServer::Start(options_);
  if (!started) throw std::runtime_error(started.error().Message());
  relay_ = std::move(*started);
}

void RelayFixture::Restart() {
  // The old server is destroyed before the new one starts, so the two do not share the data
  // folder. If the start fails, relay_ stays empty and relay() must not be used.
  relay_.reset();
  auto started = RelayServer::Start(options_);
  if (!started) throw std::runtime_error(started.error().Message());
  relay_ = std::move(*started);
}

std::unique_ptr<httplib::Client> RelayFixture::NewClient() const {
  auto client = std::make_unique<httplib::Client>(relay_->BaseUrl());
  if (tls_) {
    client->enable_server_certificate_verification(true);
    // The client takes ownership of the store, which is why each client gets a new one.
    client->set_ca_cert_store(TrustTestRoot());
  }
  // This must outlast the relay's hold, or a long poll would end as status 0.
  client->set_read_timeout(std::chrono::seconds(20));
  return client;
}

HttpReply RelayFixture::Post(const std::string& path, const std::string& json) {
  return FromResult(NewClient()->Post(path, json, "application/json"));
}

// `query` is appended as it stands, so it brings its own "?" and escaping.
HttpReply RelayFixture::PutFile(const std::string& query, const std::string& body) {
  return FromResult(NewClient()->Put("/v1/file" + query, body, "application/octet-stream"));
}

HttpReply RelayFixture::GetPath(const std::string& path) { return FromResult(NewClient()->Get(path)); }

// The kind goes in front with its own comma, giving {"kind":"invite","secret":"..."}; without
// `invite` it is left out. URL-safe base64 needs no JSON escaping.
HttpReply RelayFixture::Open(const TestBox& box, bool invite) {
  std::string kind = invite ? "\"kind\":\"invite\"," : "";
  return Post("/v1/box/open", "{" + kind + "\"secret\":\"" + box.secret_text + "\"}");
}

HttpReply RelayFixture::Put(const TestBox& box, const std::string& envelope) {
  return Post("/v1/box/put",
              "{\"addr\":\"" + box.addr_text + "\",\"data\":\"" + Base64Url(AsBytes(envelope)) + "\"}");
}

HttpReply RelayFixture::Get(const TestBox& box, int64_t after, bool wait) {
  return Post("/v1/box/get", "{\"secret\":\"" + box.secret_text + "\",\"after\":" + std::to_string(after) +
                                 ",\"wait\":" + (wait ? "true" : "false") + "}");
}

HttpReply RelayFixture::Ack(const TestBox& box, int64_t upto) {
  return Post("/v1/box/ack", "{\"secret\":\"" + box.secret_text + "\",\"upto\":" + std::to_string(upto) + "}");
}

HttpReply RelayFixture::Close(const TestBox& box) {
  return Post("/v1/box/close", "{\"secret\":\"" + box.secret_text + "\"}");
}

}  // namespace zelvo::relay::testing

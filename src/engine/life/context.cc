#include "engine/life/context.h"

#include <utility>

#include "core/account/relay_host.h"

namespace zelvo::engine {

Context::Context(std::shared_ptr<store::Store> st, const Clock& clock, EngineOptions options)
    : st_(std::move(st)), clock_(clock), options_(std::move(options)) {}

store::Client Context::client(std::string_view host) {
  std::string canon = core::CanonHost(host, options_.hosts);
  std::string url = canon.empty() ? s_.Base : "https://" + canon;
  if (auto it = clients_.find(url); it != clients_.end()) return it->second;
  store::Client made =
      canon.empty() ? store::NewClient(url, options_.relay) : store::NewPeerClient(canon, options_.relay);
  clients_.emplace(url, made);
  return made;
}

void Context::saveState() { (void)st_->Put("state", s_); }

void Context::spawn(std::function<void()> fn) {
  tasks_.Run([fn = std::move(fn)](std::stop_token) { fn(); });
}

}  // namespace zelvo::engine

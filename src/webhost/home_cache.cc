#include "webhost/home_cache.h"

#include <tuple>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "webhost/home_items.h"

namespace zelvo::webhost {
namespace {

struct HomeReply {
  std::vector<engine::ContactRequest> requests;
  std::vector<HomeRow> items;
  engine::SelfInfo self;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("requests", &HomeReply::requests), json::F("items", &HomeReply::items),
                      json::F("self", &HomeReply::self)};
  }
};

}  // namespace

json::RawJson homeReply(const engine::HomeParts& parts) {
  return json::RawJson{json::Encode(HomeReply{
      .requests = parts.Requests, .items = homeItems(parts.Contacts, parts.Groups), .self = parts.Self})};
}

json::RawJson HomeCache::Reply(engine::Engine& e) {
  // Every change finished before this call holds a lock hold numbered at
  // most `asked`; a reply read under hold `asked` or a later one shows it.
  const uint64_t asked = e.StateMark();
  std::unique_lock lock(mu_);
  for (;;) {
    if (kept_ && kept_->mark >= asked) return json::RawJson{kept_->text};
    if (!building_) break;
    // The build under way may have read before this call began: wait for
    // it and look again. A build that starts after it began reads after
    // `asked`, so this waits for at most two.
    const uint64_t seen = builds_;
    built_.wait(lock, [&] { return builds_ != seen; });
  }
  building_ = true;
  lock.unlock();

  // Whatever happens to this build, the callers waiting for it move on.
  struct Done {
    HomeCache& c;
    ~Done() {
      std::lock_guard l(c.mu_);
      c.building_ = false;
      ++c.builds_;
      c.built_.notify_all();
    }
  } done{*this};
  engine::HomeParts parts = e.HomeRead();
  json::RawJson reply = homeReply(parts);
  {
    std::lock_guard l(mu_);
    if (!kept_ || kept_->mark < parts.Mark) kept_ = Kept{parts.Mark, reply.text};
  }
  return reply;
}

}  // namespace zelvo::webhost

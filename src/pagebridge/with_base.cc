#include <map>

#include "pagebridge/dispatcher.h"

namespace zelvo::pagebridge {
namespace {

bool isBase(std::string_view name) {
  return name.size() == 4 && (name[0] | 0x20) == 'b' && (name[1] | 0x20) == 'a' && (name[2] | 0x20) == 's' &&
         (name[3] | 0x20) == 'e';
}

// The arguments of "start" with "base" set. Members keep their raw values;
// the page's own base goes in whatever case it was written, since the
// session reads member names without regard to case.
std::string withBaseMember(const json::RawJson& a, const std::string& base) {
  std::map<std::string, std::string> members;  // written in ascending order
  if (Result<json::Value> doc = json::Parse(a.text); doc && doc->is_object()) {
    for (const json::Member& m : doc->as_object()) {
      if (!isBase(m.name)) members.insert_or_assign(m.name, json::Serialize(m.value));
    }
  }
  json::Writer w;
  w.String(base);
  members.insert_or_assign("base", w.Take());
  json::Writer out;
  out.BeginObject();
  for (const auto& [name, raw] : members) {
    out.Key(name);
    out.Raw(raw);
  }
  out.EndObject();
  return out.Take();
}

class BaseAdder final : public Dispatcher {
 public:
  BaseAdder(std::shared_ptr<Dispatcher> inner, std::string base) : inner_(std::move(inner)), base_(std::move(base)) {}

  Result<Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) override {
    if (m == "start") return inner_->Call(m, json::RawJson{withBaseMember(a, base_)}, std::move(bytes));
    return inner_->Call(m, a, std::move(bytes));
  }

 private:
  std::shared_ptr<Dispatcher> inner_;
  std::string base_;
};

}  // namespace

std::shared_ptr<Dispatcher> WithBase(std::shared_ptr<Dispatcher> inner, std::string base) {
  return std::make_shared<BaseAdder>(std::move(inner), std::move(base));
}

}  // namespace zelvo::pagebridge

#include "webhost/guest_calls.h"

#include <map>
#include <set>

#include "base/encoding.h"

namespace zelvo::webhost {
namespace {

// The table methods whose reply is bytes: they answer base64 text or null,
// which the page gets as bytes (or null).
bool bytesMethod(std::string_view m) {
  static const std::set<std::string_view, std::less<>> names{"photo", "media", "exportPhoto", "blur", "backup"};
  return names.contains(m);
}

// The page's form of a reply: bytes for the methods that answer bytes,
// JSON for every other.
pagebridge::Outcome outcomeOf(std::string_view m, json::RawJson reply) {
  pagebridge::Outcome out(std::move(reply));
  if (!bytesMethod(m)) return out;
  Result<std::optional<Bytes>> b = json::Decode<std::optional<Bytes>>(std::get<json::RawJson>(out).text);
  if (b) out.emplace<pagebridge::ByteResult>(std::move(*b));
  return out;
}

class GuestCalls final : public pagebridge::Dispatcher {
 public:
  explicit GuestCalls(std::shared_ptr<Guest> guest) : guest_(std::move(guest)) {}

  Result<pagebridge::Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) override {
    Result<json::RawJson> out = m == "restore" ? guest_->Restore(a, bytes ? ByteView(*bytes) : ByteView())
                                : bytes        ? guest_->Dispatch(m, WithJpeg(a, *bytes))
                                               : guest_->Dispatch(m, a);
    if (!out) return Fail(out.error());
    return outcomeOf(m, std::move(*out));
  }

 private:
  std::shared_ptr<Guest> guest_;
};

}  // namespace

json::RawJson WithJpeg(const json::RawJson& args, ByteView bytes) {
  std::map<std::string, std::string> members;  // written in ascending order
  if (Result<json::Value> doc = json::Parse(args.text); doc && doc->is_object()) {
    for (const json::Member& m : doc->as_object()) members.insert_or_assign(m.name, json::Serialize(m.value));
  }
  json::Writer value;
  value.String(Base64(bytes));
  members.insert_or_assign("jpeg", value.Take());
  json::Writer w;
  w.BeginObject();
  for (const auto& [name, raw] : members) {
    w.Key(name);
    w.Raw(raw);
  }
  w.EndObject();
  return json::RawJson{w.Take()};
}

std::shared_ptr<pagebridge::Dispatcher> guestCalls(std::shared_ptr<Guest> guest) {
  return std::make_shared<GuestCalls>(std::move(guest));
}

}  // namespace zelvo::webhost

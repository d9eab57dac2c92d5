/*
 * Wraps a dispatcher so that the lock-related calls are logged on their way through, with
 * arguments and results passed on unchanged. TraceLockCalls builds the wrapper, LockMethod picks
 * the calls to log, and LockAnswer boils a result down to a few words for the second line.
 */
#include "desktop/lock_trace.h"

#include <array>

#include "base/json_value.h"
#include "base/log.h"

namespace zelvo::desktop {
namespace {

bool positive(const json::Value& v) {
  // The sign is tested per number type, since a JSON number may be held as signed, unsigned or
  // floating point. Strings and other kinds count as not positive.
  return (v.is_int() && v.as_int() > 0) || (v.is_uint() && v.as_uint() > 0) || (v.is_float() && v.as_float().value > 0);
}

class LockTrace final : public pagebridge::Dispatcher {
 public:
  LockTrace(std::shared_ptr<pagebridge::Dispatcher> inner, const Clock& clock)
      : inner_(std::move(inner)), clock_(clock) {}

  Result<pagebridge::Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) override {
    if (!LockMethod(m)) return inner_->Call(m, a, std::move(bytes));
    const int64_t began = clock_.Now().count();
    // Logged before the call is passed on, so a call that hangs still leaves this line behind.
    LogAs("bridge", std::string(m) + " asked");
    Result<pagebridge::Outcome> result = inner_->Call(m, a, std::move(bytes));
    LogAs("bridge", std::string(m) + " " + LockAnswer(result) + " after " +
                        std::to_string(clock_.Now().count() - began) + " ms");
    return result;
  }

 private:
  std::shared_ptr<pagebridge::Dispatcher> inner_;
  const Clock& clock_;
};

}  // namespace

bool LockMethod(std::string_view m) { return m == "start" || m == "lock" || m == "unlock" || m == "unlockBio"; }

std::string LockAnswer(const Result<pagebridge::Outcome>& result) {
  if (!result) return "failed: " + result.error().Message();
  const auto* raw = std::get_if<json::RawJson>(&*result);
  // An answer that is not JSON, does not parse or is not an object is logged as this bare word, so
  // its content stays out of the log.
  if (raw == nullptr) return "answered";
  Result<json::Value> v = json::Parse(raw->text);
  if (!v || !v->is_object()) return "answered";
  std::string said;
  // The fixed list sets the order of the words, whatever the order in the answer:
  // {"wait":30,"ok":false,"locked":true} gives "answered wait=30 locked".
  for (std::string_view name : std::array<std::string_view, 5>{"ok", "bad", "wait", "locked", "stopped"}) {
    const json::Value* found = nullptr;
    for (const json::Member& member : v->as_object()) {
      // There is no break, so among members whose names match, the last one counts.
      if (json::detail::SameName(member.name, name)) found = &member.value;
    }
    if (found == nullptr) continue;
    std::string part;
    if (found->is_bool() && found->as_bool()) {
      part = std::string(name);
    } else if (positive(*found)) {
      part = std::string(name) + "=" + json::Serialize(*found);
    }
    if (part.empty()) continue;
    said += said.empty() ? part : " " + part;
  }
  return said.empty() ? "answered" : "answered " + said;
}

std::shared_ptr<pagebridge::Dispatcher> TraceLockCalls(std::shared_ptr<pagebridge::Dispatcher> inner,
                                                       const Clock& clock) {
  if (!inner) return nullptr;
  return std::make_shared<LockTrace>(std::move(inner), clock);
}

}  // namespace zelvo::desktop

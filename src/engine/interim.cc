#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/log.h"
#include "core/account/sync.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "crypto/hash.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "i18n/err.h"
#include "i18n/render.h"
#include "core/link/link_account.h"
#include "store/byte_stream.h"
#include "store/link_pack.h"
#include "store/record_file.h"

namespace zelvo::engine {
namespace {

json::RawJson ReadRaw(const store::Store& st, std::string_view name) {
  json::RawJson raw;
  Result<bool> got = st.Get(name, raw);
  if (!got) return {};
  return raw;
}

}  // namespace

std::string GroupChat(std::string_view group_id) { return "g" + std::string(group_id); }

std::optional<std::string_view> GroupOf(std::string_view chat) {
  if (chat.size() != 33 || chat[0] != 'g') return std::nullopt;
  return chat.substr(1);
}

const core::GroupState* GroupByID(const core::Account& a, std::string_view id) {
  for (const auto& g : a.Groups) {
    if (g && g->ID == id) return g.get();
  }
  return nullptr;
}

LaterRecords LoadLaterRecords(const store::Store& st) {
  LaterRecords r;
  r.creqs = ReadRaw(st, "creqs");
  return r;
}

// The clean-ups of contact requests: nothing is kept by this code yet that
// could age.
bool Engine::expireAsked() { return false; }
bool Engine::pruneRequests() { return false; }

void Interim::dropRequest(Engine&, const std::string&) {}

void Interim::stampOwnRequest(Engine&, const std::string&) {}

int64_t Interim::lastAt(const Engine& e, const std::string& chat) {
  auto it = e.chats_.find(chat);
  if (it == e.chats_.end()) return 0;
  const auto& msgs = it->second.Msgs;
  for (auto m = msgs.rbegin(); m != msgs.rend(); ++m) {
    if (m->State != core::kPlanned) return m->At;
  }
  return 0;
}

// The group-member code applies requests, introductions and leaves, with
// their lines and host callbacks.
std::vector<std::function<void()>> Engine::receiveLink(core::Contact&, const core::GroupState*, core::Body&) {
  return {};
}

}  // namespace zelvo::engine

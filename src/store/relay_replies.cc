/*
 * Decodes the JSON bodies of 200 replies into the values the client returns. Each reader first
 * decodes into a struct that mirrors the wire and passes a decoding error on, then applies its own
 * rule: skip a bad message, insist on the count, check the form of an ID, or tidy the credentials.
 */
#include "store/relay_replies.h"

#include "base/encoding.h"
#include "base/json.h"
#include "core/errors.h"
#include "i18n/err.h"
#include "store/relay_errors.h"
#include "store/turn_creds.h"

namespace zelvo::store {
namespace {

// The relay names every file by 16 random bytes.
constexpr size_t kFileIDBytes = 16;

struct WireMsg {
  int64_t id = 0;
  // Kept as text so that each message is decoded by itself; a bad one then does not fail the whole
  // reply.
  std::string data;
  static constexpr auto JsonFields() { return std::tuple{json::F("id", &WireMsg::id), json::F("data", &WireMsg::data)}; }
};

struct WireGet {
  std::vector<WireMsg> msgs;
  int64_t last = 0;
  static constexpr auto JsonFields() { return std::tuple{json::F("msgs", &WireGet::msgs), json::F("last", &WireGet::last)}; }
};

struct WireResults {
  std::vector<int64_t> res;
  static constexpr auto JsonFields() { return std::tuple{json::F("res", &WireResults::res)}; }
};

struct WireFileID {
  std::string id;
  static constexpr auto JsonFields() { return std::tuple{json::F("id", &WireFileID::id)}; }
};

}  // namespace

Result<GetReply> ReadGetReply(std::string_view body) {
  Result<WireGet> wire = json::Decode<WireGet>(body);
  if (!wire) return Fail(wire.error());
  GetReply out;
  // Taken from the reply, not from the packets kept. If messages 5, 6 and 7 arrive with last 7 and
  // 6 does not decode, the caller gets 5 and 7 and still moves its cursor to 7.
  out.last = wire->last;
  out.packets.reserve(wire->msgs.size());
  for (WireMsg& m : wire->msgs) {
    Result<Bytes> data = Unbase64Url(m.data);
    if (!data) continue;  // one bad message must not hold up the others
    out.packets.push_back(Packet{m.id, std::move(*data)});
  }
  return out;
}

Result<std::vector<Status>> ReadPutResults(std::string_view body, size_t items) {
  Result<WireResults> res = json::Decode<WireResults>(body);
  if (!res) return Fail(res.error());
  // Statuses carry no address, so with a different count none could be assigned to its item; 2
  // statuses for 3 items fail as a whole.
  if (res->res.size() != items) {
    return Fail(i18n::E("err.core.serverCount", "n", std::to_string(res->res.size()), "m", std::to_string(items)));
  }
  std::vector<Status> out;
  out.reserve(items);
  for (int64_t status : res->res) {
    if (status == 200) {
      out.emplace_back();
    } else if (status == 404) {
      // Handled here because StatusErr, given no body, would turn a 404 into ErrNoBox.
      out.emplace_back(Fail(core::ErrBoxGone()));
    } else {
      // With no body or header, a 429 becomes a RateError with zero pause and Busy unset.
      out.emplace_back(Fail(StatusErr({static_cast<long>(status), {}, {}})));
    }
  }
  return out;
}

Result<std::string> ReadFileID(std::string_view body) {
  Result<WireFileID> id = json::Decode<WireFileID>(body);
  if (!id) return Fail(id.error());
  // An ID of any other form would be announced to the recipients, who can
  // never fetch it; failing here lets the upload be tried again.
  Result<Bytes> raw = Unbase64Url(id->id);
  // Sixteen bytes are 22 characters of unpadded base64; the length is checked on the decoded
  // bytes, and the server's own text is returned.
  if (!raw || raw->size() != kFileIDBytes) return Fail(Wrap("file id", core::ErrServerReply()));
  return std::move(id->id);
}

Result<TurnCreds> ReadTurnCreds(std::string_view body) {
  Result<TurnCreds> creds = json::Decode<TurnCreds>(body);
  if (!creds) return Fail(creds.error());
  return TidyTurnCreds(std::move(*creds));
}

}  // namespace zelvo::store

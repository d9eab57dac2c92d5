// Seeds of the engine's stored records and the relay server's requests.
#include "base/encoding.h"
#include "base/json.h"
#include "core/groups/chat.h"
#include "engine/calls/call_log.h"
#include "engine/life/host_types.h"
#include "engine/wire/outbox_row.h"
#include "engine/life/prefs.h"
#include "engine/life/state.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

// Fills in values of the engine's record types and stores their encoded text as seeds. The mode
// numbers have to match the switch on data[0] % 7 in fuzz/targets/engine_records.cc, from 0 for
// "state" to 6 for "creqs"; a mismatch would feed a seed to another record's decoder.
void EngineRecords(const std::filesystem::path& root) {
  Corpus c(root, "engine_records");
  engine::State s;
  s.After = 41;
  s.OldAfter["00ff"] = 7;
  s.Rotated = 1700000000000;
  s.Base = "https://relay.zelvo.test";
  s.Linking = core::DevID{3};
  s.LinkPre = 2;
  s.Closing.push_back({Secret(Bytes(32, 0x21)), 1700000001000, 2000});
  s.LinkFwd.push_back({core::DevID{3}, 4, 1700000900000});
  s.Seen[core::DevID{2}] = 1700000000500;
  s.ByeLater.push_back(core::DevID{5});
  s.Unreach["p01"][core::DevID{2}] = 1700000000000;
  c.AddMode("state", 0, json::Encode(s));
  // An object with no members, so that reading a state with everything absent is a starting point
  // too.
  c.AddMode("state-empty", 0, std::string_view("{}"));

  // Until is At plus 86400000, one day in milliseconds.
  engine::Outgoing row{.ID = std::string(32, 'a'), .Host = "old.zelvo.test", .Box = Bytes(32, 1),
                       .Env = Bytes(64, 2), .Contact = "p01", .Chat = "gx", .Msg = "m1", .At = 1700000000000,
                       .Until = 1700086400000, .Hold = true, .Dev = core::DevID{2}, .Part = true, .Park = true};
  // The target decodes a list, so even a single row must be wrapped in a vector. The second row
  // sets only its ID and leaves the rest at their defaults.
  c.AddMode("outbox", 1, json::Encode(std::vector<engine::Outgoing>{row, engine::Outgoing{.ID = std::string(32, 'b')}}));

  engine::Prefs p;
  p.DefaultTimer = 86400;
  p.EnterSend = 2;
  p.Lock = engine::LockCfg{.Hash = Bytes(32, 3), .Salt = Bytes(16, 4), .On = true, .After = 60, .T = 3,
                           .M = 65536, .P = 1, .DHash = Bytes(32, 5), .DSalt = Bytes(16, 6)};
  // The Cyrillic draft and folder name put multi-byte UTF-8 into the record's strings.
  p.Chats["p01"] = engine::ChatPrefs{.Pin = 1, .MuteUntil = engine::kMuteForever, .Draft = "черновик"};
  p.Folders.push_back({"Работа", {"p01", "gx"}});
  p.Gone["m9"] = 1700000000000;
  p.HiddenG = {"gy"};
  c.AddMode("prefs", 2, json::Encode(p));

  // The second message's Re names the first one's ID, so the seed holds a reply whose target is
  // present.
  core::Chat chat;
  (void)chat.Add(core::Msg{.ID = "m1", .Mine = true, .State = 2, .At = 1700000000000, .Text = "привет"});
  (void)chat.Add(core::Msg{.ID = "m2", .At = 1700000001000, .Text = "hi", .From = "p01", .Re = "m1"});
  c.AddMode("chat", 3, json::Encode(chat));
  // Mode 4 spends one more byte on choosing the record: 0 % 7 picks "uploads", and the JSON starts
  // after it. The length 13 is that byte plus 12 of JSON; without it the view would end at the
  // leading NUL and be empty.
  c.AddMode("uploads", 4, std::string_view("\x00[{\"id\":\"x\"}]", 13));
  c.AddMode("calllog", 5,
            json::Encode(std::vector<engine::CallEntry>{
                {.ID = "c1", .Chat = "p01", .Kind = "video", .Out = true, .Res = "answered", .At = 1700000000000, .Dur = 61},
                {.ID = "r1", .Chat = "gx", .Kind = "audio", .Res = "missed", .At = 1700000100000}}));
  // The second request leaves out Text and Msg, covering a request that carries no message.
  c.AddMode("creqs", 6,
            json::Encode(std::vector<engine::ContactRequest>{
                {.Contact = "p01", .Name = "Боб", .Group = std::string(32, 'a'), .At = 1700000000000,
                 .Text = "привет", .Msg = std::string(32, 'b')},
                {.Contact = "p02", .Name = "Карина", .Group = std::string(32, 'c'), .At = 1700000500000}}));
}

void RelayRequests(const std::filesystem::path& root) {
  Corpus c(root, "relay_requests");
  const std::string secret = Base64Url(Bytes(32, 7));
  c.AddMode("get", 0, "{\"secret\":\"" + secret + "\",\"after\":5,\"wait\":true}");
  c.AddMode("open-invite", 0, "{\"kind\":\"invite\",\"secret\":\"" + secret + "\"}");
  // Joining the JSON by hand needs no escaping, because the base64url alphabet has no quotes or
  // backslashes.
  const std::string put = "{\"addr\":\"" + secret + "\",\"data\":\"" + Base64Url(Bytes(100, 8)) + "\"}";
  c.AddMode("put", 1, put);
  // Both items are the same put, so the batch repeats one address and its data.
  c.AddMode("putmany", 2, "{\"items\":[" + put + "," + put + "]}");
  c.AddMode("count", 3, std::string_view("3"));
  c.AddMode("file-id", 4, Base64Url(Bytes(16, 9)));
  c.AddMode("download", 5, std::string_view("zelvo-1.2.3_amd64.deb"));
}

}  // namespace zelvo::fuzz::seeds

/*
 * Writes seed inputs for fuzzing invites, sync operations, group states and texts, each function
 * opening its own Corpus under the given root and sharing no state with the others. Nearly all the
 * seeds come from the program's own types and encoders, so mutation starts from well-formed input.
 * Where a corpus holds several forms of input, AddMode passes a mode number along with the bytes.
 */
#include "base/json.h"
#include "core/account/account.h"
#include "core/account/invite3.h"
#include "core/account/sync.h"
#include "core/account_fixtures.h"
#include "i18n/text.h"
#include "seeds/seeds.h"
#include "support/invites.h"

namespace zelvo::fuzz::seeds {

using namespace core::testing;

void Invites(const std::filesystem::path& root) {
  Corpus c(root, "invites");
  core::Account a = core::NewAccount();
  // Each host yields the same four seeds from one invite, told apart by the tag: "long-default"
  // for the empty host, "long-host" for the named one. The long text and the link share mode 0.
  for (std::string_view host : {"", "relay.example.org:8443"}) {
    core::Invite inv = a.Invite(host, false, UnixSeconds(1700000000)).value();
    std::string tag = host.empty() ? "default" : "host";
    c.AddMode("long-" + tag, 0, inv.Encode());
    c.AddMode("link-" + tag, 0, inv.Link(kInviteRelays));
    c.AddMode("qr-" + tag, 1, core::InviteQR(inv.Encode()));
    core::ShortForm s = a.ShortInvite(inv).value();
    c.AddMode("short-" + tag, 2, s.Short.Encode());
  }
  // The packet plaintext of the target's fixed short invite, trailing zeros
  // left to the target's padding: "ZLIP", the length, the raw invite.
  Bytes raw = FixedLongInvite().raw();
  Bytes plain = ToBytes(AsBytes(std::string_view("ZLIP")));
  // Two bytes, high byte first: a raw invite of 300 bytes would be written as 01 2C. The cast
  // keeps the low 16 bits, so the length must stay below 65,536.
  AppendBigEndian(plain, static_cast<uint16_t>(raw.size()));
  plain.insert(plain.end(), raw.begin(), raw.end());
  c.AddMode("packet", 3, plain);
}

namespace {

core::SyncContact Shared() {
  return core::SyncContact{"0123456789abcdef", "Anna", "", core::Bundle{Fill(1, 32), Fill(2, 32), Fill(3, 1952)},
                           Fill(4, 32), Fill(5, 32), 1, 300, false, 7, List()};
}

}  // namespace

void Syncs(const std::filesystem::path& root) {
  Corpus c(root, "sync");
  const Bytes peer = Fill(0xAB, 32);
  // Walking kSyncOps gives a newly listed operation a seed at once, but with Op alone set until a
  // branch here fills its fields. The commas in the branches keep several assignments under one
  // `if`; a semicolon would let the later ones run for every operation.
  for (std::string_view op_view : core::kSyncOps) {
    std::string op(op_view);
    core::Sync s{.Op = op};
    if (op == "in") s.Peer = peer, s.Msg = Valid("text");
    if (op == "sent") s.Msg = Valid("text");
    if (op == "read" || op == "once") s.Ref = kOtherID;
    if (op == "call") s.Peer = peer, s.Ref = kOtherID, s.Call = core::CallNote{.Kind = "video", .Dur = 61, .Out = true};
    if (op == "chat") s.G = kGroupID, s.Chat = core::SyncChat{.Pin = 3, .Arch = true};
    if (op == "name") s.Peer = peer, s.Name = "Anna K";
    if (op == "trust" || op == "delete") s.Peer = peer;
    if (op == "contact") s.Contact = Shared(), s.Since = 5, s.Reset = 6;
    // Chats are named by strings: "self", "g" before a group ID and, in the next branch, "p"
    // before the peer in hex.
    if (op == "folders") s.Folders = std::vector<core::SyncFolder>{{"Work", {"self", "g" + std::string(kGroupID)}}};
    if (op == "hidden") s.Chats = std::vector<std::string>{"p" + Hex(peer)};
    if (op == "me") s.Name = "Me", s.RR = true, s.Timer = 30;
    if (op == "gstate") {
      s.G = kGroupID, s.State = State(), s.GMeta = core::GroupMeta{Fill(1, 32), State()}, s.Left = true;
    }
    c.Add("sync-" + op, json::Encode(s));
  }
  // Refused for its empty list, yet valid once written without it.
  c.Add("sync-folders-empty-chats", R"({"op":"folders","chats":[]})");
}

void Groups(const std::filesystem::path& root) {
  Corpus c(root, "group");
  c.Add("two", json::Encode(State()));
  core::GroupState big = State();
  big.Timer = 86400;
  // Adds eight members with distinct first arguments 0x40, 0x48 and so on up to 0x78, which still
  // fits a byte. The second argument is true for i = 0, 3 and 6, so the list mixes both values.
  for (uint8_t i = 0; i < 8; ++i) big.Members.push_back(Mem(static_cast<uint8_t>(0x40 + 8 * i), i % 3 == 0));
  c.Add("ten", json::Encode(big));
}

void Texts(const std::filesystem::path& root) {
  Corpus c(root, "texts");
  c.AddMode("plain", 0, json::Encode(i18n::T("err.core.decrypt")));
  // Parameters follow the key as name and value pairs, here who = Anna and group = Friends.
  c.AddMode("params", 1, json::Encode(i18n::T("sys.grp.renamed", "who", "Anna", "group", "Friends")));
  c.AddMode("plural", 2, json::Encode(i18n::T("lbl.timer.300", "n", "5")));
  // Sub puts a whole text, with a parameter of its own, under "cause", so this seed reaches a
  // second level of nesting.
  i18n::Text nested = i18n::T("err.core.badInvite").Sub("cause", i18n::T("err.core.decrypt", "n", "21"));
  c.AddMode("nested", 3, json::Encode(nested));
}

}  // namespace zelvo::fuzz::seeds

#include "phone/commands.h"

#include <functional>
#include <map>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "core/groups/call.h"
#include "core/groups/chat.h"
#include "core/ids.h"
#include "engine/errors.h"
#include "pic/codec.h"

namespace zelvo::phone {
namespace {

void FromStatus(Reply& r, const Status& s) {
  if (!s) Failed(r, s.error());
}

// Group chats are "g" and the group's 32-character ID.
constexpr std::string_view kGroupMark = "g";
constexpr size_t kGroupChatSize = 33;

// Whether `chat` names the notes, a known contact or a known group.
bool ChatKnown(engine::Engine& e, const std::string& chat) {
  if (chat == "self") return true;
  if (chat.size() == kGroupChatSize && chat.starts_with(kGroupMark)) return e.Group(chat.substr(1)).second;
  return !chat.empty() && e.Contact(chat).second;
}

void Create(engine::Engine& e, const Command& c, Reply& r) {
  Status named = e.SetName(c.name);
  // The driver's accounts send read receipts, so that `seen` on one side
  // shows on the other (the account's own default keeps them off).
  if (named) named = e.SetReadReceipts(true);
  FromStatus(r, named);
}

void Invite(engine::Engine& e, const Command&, Reply& r) {
  Result<std::string> link = e.NewInvite(false);
  if (link) r.link = *link;
  else Failed(r, link.error());
}

void Accept(engine::Engine& e, const Command& c, Reply& r) {
  Result<engine::Contact> got = e.AcceptInvite(c.text, false);
  if (!got) return Failed(r, got.error());
  r.contact = got->ID;
  r.name = got->Name;
}

void Allow(engine::Engine& e, const Command& c, Reply& r) {
  Status s = e.LinkAllow(c.ok);
  if (!c.ok) return;  // a refusal always stands
  FromStatus(r, s);
  if (s) r.days = e.LinkDays();
}

void Send(engine::Engine& e, const Command& c, Reply& r) { FromStatus(r, e.SendText(c.chat, c.text)); }

void Photo(engine::Engine& e, const Command& c, Reply& r) {
  if (c.file.empty()) return Failed(r, Error::New("photo: a file is needed"));
  Result<Bytes> jpeg = ReadFile(c.file);
  if (!jpeg) return Failed(r, jpeg.error());
  Result<pic::ImageSize> size = pic::JPEGSize(*jpeg);
  if (!size) return Failed(r, engine::ErrPhotoPrep());
  FromStatus(r, e.SendPhoto(c.chat, *jpeg, size->width, size->height, false));
}

void Save(engine::Engine& e, const Command& c, Reply& r) {
  if (c.file.empty()) return Failed(r, Error::New("save: a file is needed"));
  Result<Bytes> photo = e.ExportPhoto(c.chat, c.msg);
  if (!photo) return Failed(r, photo.error());
  FromStatus(r, WriteFileAtomic(c.file, *photo));
}

void Group(engine::Engine& e, const Command& c, Reply& r) {
  Result<std::string> id = e.CreateGroup(c.name, c.members);
  if (id) r.chat = std::string(kGroupMark) + *id;
  else Failed(r, id.error());
}

void Seen(engine::Engine& e, const Command& c, Reply& r) {
  if (!ChatKnown(e, c.chat)) return Failed(r, engine::ErrChatNone());
  e.MarkOpened(c.chat);
}

void Chats(engine::Engine& e, const Command&, Reply& r) {
  for (const engine::HomeItem& item : e.Home("all").Items) r.chats.push_back({item.Chat, item.Name});
}

void Read(engine::Engine& e, const Command& c, Reply& r) {
  for (const core::Msg& m : e.Messages(c.chat)) {
    Line line{.id = m.ID, .text = m.Text, .mine = m.Mine, .at = m.At, .state = m.State};
    // A group line names its author; a line of a one-to-one chat is the
    // contact's, whose ID is the chat's.
    if (!m.Mine) line.from = m.From.empty() ? c.chat : m.From.str();
    line.seen = m.Mine && (m.SeenAt > 0 || m.State == core::kSeen);
    line.photo = m.Photo.has_value();
    line.ready = line.photo && e.PhotoData(c.chat, m.ID).has_value();
    r.lines.push_back(std::move(line));
  }
}

void Devices(engine::Engine& e, const Command&, Reply& r) { r.devices = e.Devices(); }

void Unlink(engine::Engine& e, const Command& c, Reply& r) {
  Result<core::DevID> id = core::DevID::FromText(c.dev);
  if (id) FromStatus(r, e.Unlink(*id));
  else Failed(r, id.error());
}

// A call offered to a contact's devices that carries no media of its own:
// the other side rings as for any call (the offer's keys are real), and the
// caller can only give up (`hangup`). Enough to ring a device under test.
void Ring(engine::Engine& e, const Command& c, Reply& r) {
  if (c.kind != "audio" && c.kind != "video") return Failed(r, Error::New("ring: kind is audio or video"));
  if (c.chat.empty() || !e.Contact(c.chat).second) return Failed(r, engine::ErrChatNone());
  core::CallState call = core::NewCallState(core::NewID(), c.chat, c.kind, true, SystemClock::Instance().Now());
  core::CallSig sig;
  sig.ID = call.ID;
  sig.Op = "offer";
  sig.Kind = c.kind;
  sig.SDP = "v=0\r\n";
  sig.EK = Bytes(call.EK->PublicKey().begin(), call.EK->PublicKey().end());
  sig.PK = call.OfferPK();
  FromStatus(r, e.SendCall(c.chat, sig));
  if (r.ok) r.call = call.ID;
}

void Hangup(engine::Engine& e, const Command& c, Reply& r) {
  if (c.call.empty()) return Failed(r, Error::New("hangup: call is needed"));
  if (c.chat.empty() || !e.Contact(c.chat).second) return Failed(r, engine::ErrChatNone());
  core::CallSig sig;
  sig.ID = c.call;
  sig.Op = "hangup";
  FromStatus(r, e.SendCall(c.chat, sig));
}

using Handler = std::function<void(engine::Engine&, const Command&, Reply&)>;

const std::map<std::string, Handler, std::less<>>& Handlers() {
  static const std::map<std::string, Handler, std::less<>> handlers{
      {"create", Create}, {"invite", Invite}, {"accept", Accept},   {"allow", Allow},   {"send", Send},
      {"photo", Photo},   {"save", Save},     {"group", Group},     {"seen", Seen},     {"chats", Chats},
      {"read", Read},     {"devices", Devices}, {"unlink", Unlink}, {"ring", Ring},     {"hangup", Hangup},
  };
  return handlers;
}

}  // namespace

bool Do(engine::Engine& e, const Command& c, Reply& r, Out& out) {
  if (c.cmd == "quit") return false;
  if (c.cmd == "scan") {
    // The new device's offer is an event too: it comes before the answer.
    Result<engine::LinkAsk> ask = e.LinkScan(c.text);
    if (!ask) {
      Failed(r, ask.error());
      return true;
    }
    out.Write(Event{.event = "link", .name = ask->Name, .kind = ask->Kind});
    r.name = ask->Name;
    r.kind = ask->Kind;
    return true;
  }
  const auto& handlers = Handlers();
  if (auto it = handlers.find(c.cmd); it != handlers.end()) {
    it->second(e, c, r);
  } else {
    Failed(r, Error::New("unknown command: " + c.cmd));
  }
  return true;
}

}  // namespace zelvo::phone

// The methods of the home screen, the chat list and its folders, the chat
// settings, the contact card, drafts and search, and the phone's invites and
// device administration. Each checks what the engine does not, calls one
// engine operation and shapes its reply.
#include "webhost/chat_methods.h"

#include <optional>
#include <string>
#include <vector>

#include "core/account/invite.h"
#include "core/devices/device.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "core/names.h"
#include "i18n/err.h"
#include "webhost/args.h"
#include "webhost/home_cache.h"
#include "webhost/home_items.h"
#include "webhost/method_kit.h"
#include "webhost/qr_data.h"

namespace zelvo::webhost {
namespace {

using json::F;
using json::RawJson;

// The longest contact name, in code points.
constexpr size_t kMaxContactName = 64;
// Scanned safety texts longer than this are no safety code.
constexpr size_t kMaxSafetyQR = 256;

// Argument records (lenient unless a method says otherwise).
struct NameArg {
  std::string name;
  static constexpr auto JsonFields() { return std::tuple{F("name", &NameArg::name)}; }
};
struct RenameArgs {
  std::string cid;
  std::string name;
  static constexpr auto JsonFields() { return std::tuple{F("cid", &RenameArgs::cid), F("name", &RenameArgs::name)}; }
};
struct QueryArg {
  std::string q;
  static constexpr auto JsonFields() { return std::tuple{F("q", &QueryArg::q)}; }
};
struct TimerArgs {
  std::string cid;
  // A page that leaves out sec gets this 0, and setTimer passes it to the engine like a value that
  // was sent.
  int64_t sec = 0;
  static constexpr auto JsonFields() { return std::tuple{F("cid", &TimerArgs::cid), F("sec", &TimerArgs::sec)}; }
};
struct SecArg {
  int64_t sec = 0;
  static constexpr auto JsonFields() { return std::tuple{F("sec", &SecArg::sec)}; }
};
struct DraftArgs {
  std::string cid;
  std::string text;
  std::string re;
  static constexpr auto JsonFields() {
    return std::tuple{F("cid", &DraftArgs::cid), F("text", &DraftArgs::text), F("re", &DraftArgs::re)};
  }
};
struct QRCheckArgs {
  std::string cid;
  std::string text;
  static constexpr auto JsonFields() { return std::tuple{F("cid", &QRCheckArgs::cid), F("text", &QRCheckArgs::text)}; }
};
struct MergeArgs {
  std::string old;
  std::string fresh;
  static constexpr auto JsonFields() { return std::tuple{F("old", &MergeArgs::old), F("fresh", &MergeArgs::fresh)}; }
};
struct InviteArgs {
  std::string link;
  // The page's own claim. acceptInvite honours it only in a session that can scan.
  bool scanned = false;
  static constexpr auto JsonFields() {
    return std::tuple{F("link", &InviteArgs::link), F("scanned", &InviteArgs::scanned)};
  }
};
struct QRArg {
  bool qr = false;
  static constexpr auto JsonFields() { return std::tuple{F("qr", &QRArg::qr)}; }
};

// Strict records: a required member is an optional the method checks.
struct FolderArg {
  // The optional keeps a missing folder apart from an empty one: {} is refused as bad arguments,
  // while {"folder":""} goes on to the engine with the empty name.
  std::optional<std::string> folder;
  static constexpr auto JsonFields() { return std::tuple{F("folder", &FolderArg::folder)}; }
};
struct ChatArg {
  std::optional<std::string> chat;
  static constexpr auto JsonFields() { return std::tuple{F("chat", &ChatArg::chat)}; }
};
struct ChatOn {
  std::optional<std::string> chat;
  // Without the optional, a request lacking "on" would read as false and quietly unpin or
  // unarchive the chat. As it is, the method refuses it.
  std::optional<bool> on;
  static constexpr auto JsonFields() { return std::tuple{F("chat", &ChatOn::chat), F("on", &ChatOn::on)}; }
};
struct MuteArgs {
  std::optional<std::string> chat;
  std::optional<int64_t> sec;
  static constexpr auto JsonFields() { return std::tuple{F("chat", &MuteArgs::chat), F("sec", &MuteArgs::sec)}; }
};
struct LookArgs {
  std::optional<std::string> chat;
  std::optional<int64_t> color;
  std::optional<int64_t> wall;
  static constexpr auto JsonFields() {
    return std::tuple{F("chat", &LookArgs::chat), F("color", &LookArgs::color), F("wall", &LookArgs::wall)};
  }
};
struct SoundArgs {
  std::optional<std::string> chat;
  std::optional<std::string> sound;
  static constexpr auto JsonFields() { return std::tuple{F("chat", &SoundArgs::chat), F("sound", &SoundArgs::sound)}; }
};
struct SetFolderArgs {
  // The one member here that may be missing: setFolder insists on name and chats but turns an
  // absent old into an empty string.
  std::optional<std::string> old;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> chats;
  static constexpr auto JsonFields() {
    return std::tuple{F("old", &SetFolderArgs::old), F("name", &SetFolderArgs::name),
                      F("chats", &SetFolderArgs::chats)};
  }
};
struct DelFolderArgs {
  std::optional<std::string> name;
  static constexpr auto JsonFields() { return std::tuple{F("name", &DelFolderArgs::name)}; }
};
struct InFolderArgs {
  std::optional<std::string> name;
  std::optional<std::string> chat;
  std::optional<bool> on;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &InFolderArgs::name), F("chat", &InFolderArgs::chat), F("on", &InFolderArgs::on)};
  }
};
struct DirectArgs {
  // Unlike on, a missing cid is not reported as bad arguments. setDirect turns it into an empty id
  // and lets needContact judge it.
  std::optional<std::string> cid;
  std::optional<bool> on;
  static constexpr auto JsonFields() { return std::tuple{F("cid", &DirectArgs::cid), F("on", &DirectArgs::on)}; }
};
struct TextArg {
  std::optional<std::string> text;
  static constexpr auto JsonFields() { return std::tuple{F("text", &TextArg::text)}; }
};
struct OkArg {
  // A missing answer must not count as a refusal, so linkAllow tells unset (bad arguments) from
  // false (refuse the device).
  std::optional<bool> ok;
  static constexpr auto JsonFields() { return std::tuple{F("ok", &OkArg::ok)}; }
};
struct DeviceArg {
  std::optional<core::DevID> id;
  static constexpr auto JsonFields() { return std::tuple{F("id", &DeviceArg::id)}; }
};

// Replies.
struct ListReply {
  // Declared ahead of the home list's members, so the designated initializers in list must name
  // requests first; C++ requires them in declaration order.
  std::vector<engine::ContactRequest> requests;
  static constexpr auto JsonFields() {
    return std::tuple{F("folder", &ListReply::folder), F("items", &ListReply::items), F("tabs", &ListReply::tabs),
                      F("arch", &ListReply::arch), F("archUnread", &ListReply::archUnread),
                      F("requests", &ListReply::requests)};
  }
  // The home list's members under their own names, as the page reads them.
  std::string folder;
  std::vector<engine::HomeItem> items;
  std::vector<engine::FolderTab> tabs;
  int64_t arch = 0;
  int64_t archUnread = 0;
};
struct DraftReply {
  std::string text;
  std::string re;
  static constexpr auto JsonFields() { return std::tuple{F("text", &DraftReply::text), F("re", &DraftReply::re)}; }
};
// The contact view as the pages get it: the safety QR text emptied and, on
// a phone, its picture.
struct ContactReply {
  engine::Contact c;
  std::string qrPng;
};
struct OldReply {
  std::string id;
  std::string name;
  static constexpr auto JsonFields() { return std::tuple{F("id", &OldReply::id), F("name", &OldReply::name)}; }
};
struct SameReply {
  // Left unset when no contact matches, and then the member is omitted from the reply, so the page
  // tests for its presence.
  std::optional<OldReply> old;
  static constexpr auto JsonFields() { return std::tuple{F("old", &SameReply::old, json::kOmitEmpty)}; }
};
struct ContactOf {
  engine::Contact contact;
  static constexpr auto JsonFields() { return std::tuple{F("contact", &ContactOf::contact)}; }
};
struct LinkReply {
  std::string link;
  static constexpr auto JsonFields() { return std::tuple{F("link", &LinkReply::link)}; }
};
struct QRPngReply {
  std::string qrPng;
  static constexpr auto JsonFields() { return std::tuple{F("qrPng", &QRPngReply::qrPng)}; }
};
struct OkReply {
  bool ok = false;
  static constexpr auto JsonFields() { return std::tuple{F("ok", &OkReply::ok)}; }
};
struct LinkAskReply {
  std::string name;
  int64_t kind = 0;
  static constexpr auto JsonFields() { return std::tuple{F("name", &LinkAskReply::name), F("kind", &LinkAskReply::kind)}; }
};
struct DaysReply {
  int64_t days = 0;
  static constexpr auto JsonFields() { return std::tuple{F("days", &DaysReply::days)}; }
};

// Built once on first use and shared by contact, sameName and mergeKeys, so that they all fail
// with the same error.
const Error& errContactNotFound() {
  static const Error e = i18n::E("err.contact.notFound");
  return e;
}

// Code points of `s`; every byte of an invalid sequence counts as one.
size_t codePoints(std::string_view s) {
  // A two-byte letter such as C3 A9 counts as 1. A cut-off E2 82 at the end of the text counts as
  // 2: the lead byte wants three bytes, fails the length test and is stepped over alone, then 82
  // is no lead byte and counts alone too.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // A length of 0 marks a byte that cannot start a sequence, such as a stray continuation byte.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // This bound has to be tested before the loop below, which reads s[i + k] only while ok holds
    // and would otherwise run past the end of a truncated text.
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    // Even a bad byte moves i on by one, so the loop ends for every input.
    i += ok ? len : 1;
  }
  return n;
}

// The dispatcher's table call sets s.home to the run's cache, so its calls are answered through
// that; a session without one reads the home screen from the engine directly.
Result<RawJson> home(Sess& s, const RawJson&) {
  if (s.home) return s.home->Reply(*s.e);
  return homeReply(s.e->HomeRead());
}

Result<RawJson> list(Sess& s, const RawJson& a) {
  Result<FolderArg> in = need<FolderArg>(a);
  // The result is tested before the member, and the member before it is dereferenced, since
  // reading an empty optional is undefined behaviour and not an exception crashGuard could turn
  // into an error. The other strict methods use the same order.
  if (!in || !in->folder) return Fail(ErrBadArgs());
  std::vector<engine::ContactRequest> requests = s.e->Requests();
  engine::HomeList h = s.e->Home(*in->folder);
  return replyOf(ListReply{.requests = std::move(requests), .folder = std::move(h.Folder), .items = std::move(h.Items),
                           .tabs = std::move(h.Tabs), .arch = h.ArchChats, .archUnread = h.ArchUnread});
}

Result<RawJson> chatSet(Sess& s, const RawJson& a) {
  Result<ChatArg> in = need<ChatArg>(a);
  if (!in || !in->chat) return Fail(ErrBadArgs());
  // The engine returns the settings with a flag. Without the flag check, an unknown chat would be
  // answered with settings that belong to no chat.
  auto [set, found] = s.e->ChatSettings(*in->chat);
  if (!found) return Fail(i18n::E("err.chat.notFound"));
  return replyOf(set);
}

// setPinned and setArchived.
Method chatMark(Status (engine::Engine::*op)(std::string_view, bool)) {
  // The member pointer is captured by value because the returned method lives on in the table
  // after chatMark has returned.
  return [op](Sess& s, const RawJson& a) -> Result<RawJson> {
    Result<ChatOn> in = need<ChatOn>(a);
    if (!in || !in->chat || !in->on) return Fail(ErrBadArgs());
    return doneOr((s.e->*op)(*in->chat, *in->on));
  };
}

// Only the presence of both members is checked here. Whether the number of seconds is acceptable
// is left to the engine, whose status becomes the reply.
Result<RawJson> setMute(Sess& s, const RawJson& a) {
  Result<MuteArgs> in = need<MuteArgs>(a);
  if (!in || !in->chat || !in->sec) return Fail(ErrBadArgs());
  return doneOr(s.e->SetMute(*in->chat, *in->sec));
}

// Colour and wall are set together, so a page that changes just one of them must send the current
// value of the other as well.
Result<RawJson> setLook(Sess& s, const RawJson& a) {
  Result<LookArgs> in = need<LookArgs>(a);
  if (!in || !in->chat || !in->color || !in->wall) return Fail(ErrBadArgs());
  return doneOr(s.e->SetLook(*in->chat, *in->color, *in->wall));
}

Result<RawJson> setSound(Sess& s, const RawJson& a) {
  Result<SoundArgs> in = need<SoundArgs>(a);
  if (!in || !in->chat || !in->sound) return Fail(ErrBadArgs());
  return doneOr(s.e->SetSound(*in->chat, *in->sound));
}

Result<RawJson> setTimer(Sess& s, const RawJson& a) {
  const TimerArgs in = args<TimerArgs>(a);
  return doneOr(s.e->SetTimer(in.cid, in.sec));
}

// Nothing is checked or reported: the reply is empty even for a cid the engine does not know.
Result<RawJson> markOpened(Sess& s, const RawJson& a) {
  s.e->MarkOpened(args<CidArg>(a).cid);
  return emptyReply();
}

Result<RawJson> draft(Sess& s, const RawJson& a) {
  auto [text, re] = s.e->Draft(args<CidArg>(a).cid);
  return replyOf(DraftReply{.text = std::move(text), .re = std::move(re)});
}

Result<RawJson> setDraft(Sess& s, const RawJson& a) {
  const DraftArgs in = args<DraftArgs>(a);
  return doneOr(s.e->SetDraft(in.cid, in.text, in.re));
}

Result<RawJson> setFolder(Sess& s, const RawJson& a) {
  Result<SetFolderArgs> in = need<SetFolderArgs>(a);
  if (!in || !in->name || !in->chats) return Fail(ErrBadArgs());
  // To the engine a request without old and one with an empty old are the same. An empty chats
  // list also passes the check above, as only its absence is refused.
  return doneOr(s.e->SetFolder(in->old.value_or(""), *in->name, *in->chats));
}

Result<RawJson> delFolder(Sess& s, const RawJson& a) {
  Result<DelFolderArgs> in = need<DelFolderArgs>(a);
  if (!in || !in->name) return Fail(ErrBadArgs());
  return doneOr(s.e->DeleteFolder(*in->name));
}

Result<RawJson> inFolder(Sess& s, const RawJson& a) {
  Result<InFolderArgs> in = need<InFolderArgs>(a);
  if (!in || !in->name || !in->chat || !in->on) return Fail(ErrBadArgs());
  return doneOr(s.e->SetInFolder(*in->name, *in->chat, *in->on));
}

Result<RawJson> contact(Sess& s, const RawJson& a) {
  auto [c, found] = s.e->Contact(args<CidArg>(a).cid);
  if (!found) return Fail(errContactNotFound());
  // Stays empty when the session cannot scan or the picture cannot be drawn. Neither fails the
  // call; the contact is then sent without a picture.
  std::string png;
  if (s.scan) {
    if (Result<std::string> pic = qrDataMedium(c.QR)) png = std::move(*pic);
  }
  // Must come after the picture is drawn from this text and before the view is encoded, or the
  // text itself would go out to the page.
  c.QR.clear();
  if (png.empty()) return replyOf(c);
  // The view's members, then the picture.
  std::string text = json::Encode(c);
  // Drops the closing brace so that one more member can be added: {"id":"x"} becomes {"id":"x" and
  // then {"id":"x","qrPng":"..."}. This relies on the view encoding as an object with at least one
  // member, because the added text starts with a comma.
  text.pop_back();
  json::Writer w;
  // The writer supplies the quotes and any escaping, so the picture text can be joined in as a
  // finished JSON string.
  w.String(png);
  return RawJson{text + ",\"qrPng\":" + w.Take() + "}"};
}

Result<RawJson> rename(Sess& s, const RawJson& a) {
  const RenameArgs in = args<RenameArgs>(a);
  const std::string_view name = core::TrimSpace(in.name);
  // The length is taken after trimming and in code points, not bytes: 64 Cyrillic letters take 128
  // bytes and pass, a 65th letter fails, and spaces around the name do not count.
  if (name.empty() || codePoints(name) > kMaxContactName) return Fail(i18n::E("err.contact.nameBad"));
  if (Status st = needContact(s, in.cid); !st) return Fail(st.error());
  if (Status st = s.e->Rename(in.cid, name); !st) return Fail(st.error());
  // Reached only once the engine has accepted the name, so a failed rename announces no change.
  // deleteContact and mergeKeys keep the same order.
  contactChanged(s, in.cid);
  return emptyReply();
}

Result<RawJson> deleteContact(Sess& s, const RawJson& a) {
  // Held as a string of its own because the id is still needed to announce the change after the
  // contact has been deleted.
  const std::string cid = args<CidArg>(a).cid;
  if (Status st = needContact(s, cid); !st) return Fail(st.error());
  if (Status st = s.e->Delete(cid); !st) return Fail(st.error());
  contactChanged(s, cid);
  return emptyReply();
}

Result<RawJson> setDirect(Sess& s, const RawJson& a) {
  Result<DirectArgs> in = need<DirectArgs>(a);
  if (!in || !in->on) return Fail(ErrBadArgs());
  const std::string cid = in->cid.value_or("");
  if (Status st = needContact(s, cid); !st) return Fail(st.error());
  return doneOr(s.e->SetDirect(cid, *in->on));
}

Result<RawJson> verify(Sess& s, const RawJson& a) { return doneOr(s.e->Verify(args<CidArg>(a).cid)); }

Result<RawJson> checkQR(Sess& s, const RawJson& a) {
  // This gate is the session's ability to scan, which the dispatcher takes from the phone option,
  // and not the devAdmin test used by the merging and linking methods.
  if (!s.scan) return Fail(core::ErrNotPrimary());
  const QRCheckArgs in = args<QRCheckArgs>(a);
  if (Status st = needContact(s, in.cid); !st) return Fail(st.error());
  // Too long a text is an ordinary mismatch, not an error. The limit is in bytes: 256 still reach
  // the engine, 257 are answered here.
  if (in.text.size() > kMaxSafetyQR) return replyOf(OkReply{.ok = false});
  const bool ok = s.e->CheckSafetyQR(in.cid, in.text);
  // Only a match is announced as a change to the contact; a mismatch is just reported in the
  // reply.
  if (ok) contactChanged(s, in.cid);
  return replyOf(OkReply{.ok = ok});
}

// The contact not heard from for a day that carries `c`'s name, if any.
std::optional<engine::Contact> sameNameOf(Sess& s, const engine::Contact& c) {
  // Both sameName and mergeKeys look up the match here, so the pair offered to the page and the
  // pair accepted for merging follow one rule.
  return engine::SameName(s.e->Contacts(), c, tableNow(s));
}

Result<RawJson> sameName(Sess& s, const RawJson& a) {
  // The lookup comes before the devAdmin test, so an unknown cid is an error on every device,
  // while a known one gets an empty reply where merging is not allowed.
  auto [c, found] = s.e->Contact(args<CidArg>(a).cid);
  if (!found) return Fail(errContactNotFound());
  // Merging is the main device's; the desktop is never one, whatever its
  // account says.
  if (!devAdmin(s)) return emptyReply();
  SameReply out;
  if (std::optional<engine::Contact> old = sameNameOf(s, c)) out.old = OldReply{.id = old->ID, .name = old->Name};
  return replyOf(out);
}

Result<RawJson> mergeKeys(Sess& s, const RawJson& a) {
  if (!devAdmin(s)) return Fail(core::ErrNotPrimary());
  const MergeArgs in = args<MergeArgs>(a);
  if (in.old == in.fresh) return Fail(errContactNotFound());
  if (Status st = needContact(s, in.old); !st) return Fail(st.error());
  auto [fresh, found] = s.e->Contact(in.fresh);
  if (!found) return Fail(errContactNotFound());
  // The match is worked out again instead of relying on the page. If sameName offered A for B and
  // A no longer qualifies by the time the page confirms, old is empty or another contact and the
  // merge is refused.
  std::optional<engine::Contact> old = sameNameOf(s, fresh);
  if (!old || old->ID != in.old) return Fail(errContactNotFound());
  if (Status st = s.e->MergeKeys(in.old, in.fresh); !st) return Fail(st.error());
  contactChanged(s, in.old);
  return emptyReply();
}

Result<RawJson> setName(Sess& s, const RawJson& a) {
  // An empty or overlong name is not caught here; the engine's status decides. With a keeper
  // present the dispatcher runs this method under the PIN mutex and then synchronises the keeper,
  // using an empty PIN.
  return doneOr(s.e->SetName(core::TrimSpace(args<NameArg>(a).name)));
}

Result<RawJson> acceptInvite(Sess& s, const RawJson& a) {
  const InviteArgs in = args<InviteArgs>(a);
  // A device-linking code is caught before the engine sees it, so the user gets a message about
  // that mix-up and not a general invite failure.
  if (core::splitLinkQR(in.link)) return Fail(i18n::E("err.invite.linkQr"));
  // Both must hold: a page that sends scanned as true in a session that cannot scan has its invite
  // accepted as not scanned.
  Result<engine::Contact> c = s.e->AcceptInvite(in.link, in.scanned && s.scan);
  if (!c) return Fail(c.error());
  return replyOf(ContactOf{.contact = std::move(*c)});
}

Result<RawJson> newInvite(Sess& s, const RawJson& a) {
  if (!devAdmin(s)) return Fail(core::ErrNotPrimary());
  const bool qr = args<QRArg>(a).qr;
  Result<std::string> link = s.e->NewInvite(qr);
  if (!link) return Fail(link.error());
  // The flag is given to the engine and also picks the reply: the link as text without it, or only
  // the picture with it, never both.
  if (!qr) return replyOf(LinkReply{.link = std::move(*link)});
  Result<std::string> pic = qrDataMedium(core::InviteQR(*link));
  if (!pic) return Fail(pic.error());
  return replyOf(QRPngReply{.qrPng = std::move(*pic)});
}

Result<RawJson> linkScan(Sess& s, const RawJson& a) {
  if (!devAdmin(s)) return Fail(core::ErrNotPrimary());
  Result<TextArg> in = need<TextArg>(a);
  if (!in || !in->text) return Fail(ErrBadArgs());
  // Text that is no linking code is turned away here, so the engine's LinkScan sees only text that
  // splits as one.
  if (!core::splitLinkQR(*in->text)) return Fail(core::ErrLinkCode());
  Result<engine::LinkAsk> ask = s.e->LinkScan(*in->text);
  if (!ask) return Fail(ask.error());
  return replyOf(LinkAskReply{.name = ask->Name, .kind = ask->Kind});
}

Result<RawJson> linkAllow(Sess& s, const RawJson& a) {
  if (!devAdmin(s)) return Fail(core::ErrNotPrimary());
  Result<OkArg> in = need<OkArg>(a);
  if (!in || !in->ok) return Fail(ErrBadArgs());
  // A refusal is answered with an empty reply whatever the engine returns, whereas a failed
  // approval below is reported to the page.
  if (!*in->ok) {
    (void)s.e->LinkAllow(false);
    return emptyReply();
  }
  if (Status st = s.e->LinkAllow(true); !st) return Fail(st.error());
  // Asked for only after the approval has gone through, so a reply with days also tells the page
  // that the device was allowed.
  return replyOf(DaysReply{.days = s.e->LinkDays()});
}

Result<RawJson> unlink(Sess& s, const RawJson& a) {
  // Checked before the arguments are read, so a device without the right gets the same error for
  // good and malformed requests alike.
  if (!devAdmin(s)) return Fail(core::ErrNotPrimary());
  Result<DeviceArg> in = need<DeviceArg>(a);
  if (!in || !in->id) return Fail(ErrBadArgs());
  return doneOr(s.e->Unlink(*in->id));
}

}  // namespace

// The names are the ones pages send, and tableCall looks them up as they stand. Some are also
// spelled out in the dispatcher, such as setName in its PIN set, so a rename here must be made
// there too.
void addChatMethods(MethodTable& t) {
  t.emplace("home", home);
  t.emplace("list", list);
  t.emplace("archive", [](Sess& s, const RawJson&) -> Result<RawJson> { return replyOf(s.e->Archive()); });
  t.emplace("search", [](Sess& s, const RawJson& a) -> Result<RawJson> {
    return replyOf(s.e->Search(args<QueryArg>(a).q));
  });
  t.emplace("chatSet", chatSet);
  t.emplace("setPinned", chatMark(&engine::Engine::SetPinned));
  t.emplace("setArchived", chatMark(&engine::Engine::SetArchived));
  t.emplace("setMute", setMute);
  t.emplace("setLook", setLook);
  t.emplace("setSound", setSound);
  t.emplace("setTimer", setTimer);
  t.emplace("markOpened", markOpened);
  t.emplace("draft", draft);
  t.emplace("setDraft", setDraft);
  // Lenient like setTimer: a request without sec sets the default timer to 0.
  t.emplace("setDefaultTimer", [](Sess& s, const RawJson& a) -> Result<RawJson> {
    return doneOr(s.e->SetDefaultTimer(args<SecArg>(a).sec));
  });
  t.emplace("folders", [](Sess& s, const RawJson&) -> Result<RawJson> { return replyOf(s.e->Folders()); });
  t.emplace("setFolder", setFolder);
  t.emplace("delFolder", delFolder);
  t.emplace("inFolder", inFolder);
  t.emplace("contact", contact);
  t.emplace("rename", rename);
  t.emplace("deleteContact", deleteContact);
  t.emplace("setDirect", setDirect);
  t.emplace("verify", verify);
  t.emplace("checkQR", checkQR);
  t.emplace("sameName", sameName);
  t.emplace("mergeKeys", mergeKeys);
  t.emplace("setName", setName);
  t.emplace("acceptInvite", acceptInvite);
  t.emplace("newInvite", newInvite);
  // Listing devices needs no devAdmin right, unlike linkScan, linkAllow and unlink, which change
  // them.
  t.emplace("devices", [](Sess& s, const RawJson&) -> Result<RawJson> { return replyOf(s.e->Devices()); });
  t.emplace("linkScan", linkScan);
  t.emplace("linkAllow", linkAllow);
  t.emplace("unlink", unlink);
}

}  // namespace zelvo::webhost

// The account pack: built on the main device for a device being linked,
// adopted by the new device into its fresh store.
#include "engine/devices/link_pack.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/secret.h"
#include "core/errors.h"
#include "core/patterns.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/media/media_queue.h"
#include "engine/media/media_rows.h"
#include "i18n/err.h"
#include "pic/thumb.h"
#include "store/link_pack.h"

namespace zelvo::engine {
namespace {

constexpr int64_t kDayMs = 86'400'000;

void WipeString(std::string& s) { SecureWipe(s.data(), s.size()); }

// A history copy of a file line: only what the pages need to show it, the
// file itself staying on the phone.
void OnPhone(core::Msg& m) {
  if (m.Photo) m.Photo = core::PhotoRef{.Size = -1, .W = m.Photo->W, .H = m.Photo->H};
  if (m.Media) m.Media = core::MediaRef{.Size = -1, .Dur = m.Media->Dur, .Mime = m.Media->Mime, .Wave = m.Media->Wave};
}

// The pack's buffer, reserved once for the largest pack that may leave, so
// that it never grows by copying itself. A write past that fails with
// err.link.pack: such a pack is over the limit anyway.
class PackSink final : public store::ByteSink {
 public:
  // Room for the record file's end and the last chunks' tags behind a pack
  // of the limit.
  static constexpr size_t kCap = kLinkPackMax + 1024;
  PackSink() { bytes_.reserve(kCap); }
  Status Write(ByteView data) override {
    if (data.size() > kCap - bytes_.size()) return Fail(ErrLinkPack());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return {};
  }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
};

bool IsHexID(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void LinkSnap::wipe() {
  for (auto& [key, json] : chats) SecureWipe(json);
}

Result<Bytes> LinkThumb(ByteView photo) {
  Result<pic::Thumbnail> thumb = pic::Thumb(photo);
  if (!thumb) return Fail(thumb.error());
  return std::move(thumb->jpeg);
}

ChatPrefs Carried(const ChatPrefs& p) {
  ChatPrefs c;
  c.Pin = p.Pin;
  c.Archived = p.Archived;
  c.MuteUntil = p.MuteUntil;
  c.Color = p.Color;
  c.Wall = p.Wall;
  return c;
}

Result<Bytes> unpadLink(ByteView data, int64_t size, ByteView sha) {
  Result<ByteView> pack = store::UnpadLinkPack(data, size, sha);
  if (!pack) return Fail(pack.error());
  return Bytes(pack->begin(), pack->end());
}

std::vector<std::string> validGroupIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> taken;
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (taken.size() >= kHiddenGroupsMax) break;
    if (!IsHexID(id) || !seen.insert(id).second) continue;
    taken.push_back(id);
  }
  return taken;
}

std::vector<std::string> DeviceDesk::hiddenGroups() const {
  std::vector<std::string> ids;
  for (const auto& [key, prefs] : e_.p_.Chats) {
    if (prefs.Hidden && key.size() == 33 && key[0] == 'g') ids.push_back(key.substr(1));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<BuiltLink> DeviceDesk::buildLink(ByteView key) {
  for (int days : kLinkWindows) {
    std::unique_ptr<LinkSnap> snap;
    {
      std::lock_guard lock(e_.mu_);
      Result<std::unique_ptr<LinkSnap>> taken = snapLink(e_.nowMs() - days * kDayMs, days);
      if (!taken && taken.error().Is(ErrLinkPack())) continue;  // the chats alone are too big
      if (!taken) return Fail(taken.error());
      snap = std::move(*taken);
    }
    Result<Bytes> pack = packLink(*snap, key);
    snap->wipe();
    if (!pack && pack.error().Is(ErrLinkPack())) continue;  // too big: a shorter history
    if (!pack) return Fail(pack.error());
    return BuiltLink{std::move(*pack), days};
  }
  return Fail(ErrLinkTooBig());
}

Result<std::unique_ptr<LinkSnap>> DeviceDesk::snapLink(int64_t since, int days) {
  core::HiddenChats hidden;
  for (const auto& [chat, prefs] : e_.p_.Chats) {
    if (prefs.Hidden) hidden.insert(chat);
  }
  Result<core::LinkAccount> copy = core::LinkCopy(e_.acc_, hidden);
  if (!copy) return Fail(copy.error());
  auto snap = std::make_unique<LinkSnap>();
  snap->acc = std::make_unique<core::LinkAccount>(std::move(*copy));

  std::vector<std::string> keys{std::string(kSelfChat)};
  for (const auto& c : snap->acc->Contacts) {
    if (c && !c->Group) keys.push_back(c->ID);
  }
  for (const auto& g : snap->acc->Groups) {
    if (g) keys.push_back(GroupChat(g->ID));
  }
  size_t encoded_size = 0;
  for (const std::string& key : keys) {
    core::Chat trimmed;
    if (auto it = e_.chats_.find(key); it != e_.chats_.end()) trimmed = it->second.ForLink(UnixMillis(since));
    for (core::Msg& m : trimmed.Msgs) {
      if (m.Photo) snap->photos.push_back(PhotoAt{key, m.ID, m.At});
      OnPhone(m);
      // The new device never sends it: for it the line is sent.
      if (m.Mine && m.State == core::kQueued) m.State = core::kSent;
    }
    std::string encoded = json::Encode(trimmed);
    encoded_size += encoded.size();
    snap->chats[key] = Bytes(encoded.begin(), encoded.end());
    WipeString(encoded);
    // The pack holds every chat record whole: once they pass the limit, no
    // pack of this window fits, and the rest need not be copied.
    if (encoded_size > kLinkPackMax) return Fail(ErrLinkPack());
  }
  std::stable_sort(snap->photos.begin(), snap->photos.end(),
                   [](const PhotoAt& a, const PhotoAt& b) { return a.at > b.at; });

  LinkPrefs& lp = snap->prefs;
  lp.DefaultTimer = e_.p_.DefaultTimer;
  lp.SelfTimer = e_.p_.SelfTimer;
  lp.Days = days;
  lp.HiddenG = hiddenGroups();
  const std::set<std::string, std::less<>> carried(keys.begin(), keys.end());
  for (const auto& [chat, prefs] : e_.p_.Chats) {
    ChatPrefs c = Carried(prefs);
    if (carried.contains(chat) && !c.IsZero()) lp.Chats[chat] = c;
  }
  for (const Folder& f : e_.p_.Folders) {
    Folder out{f.Name, {}};
    for (const std::string& chat : f.Chats) {
      if (carried.contains(chat)) out.Chats.push_back(chat);
    }
    lp.Folders.push_back(std::move(out));
  }
  return snap;
}

Result<Bytes> DeviceDesk::packLink(LinkSnap& snap, ByteView key) {
  PackSink sink;
  Result<store::StreamWriter> stream = store::NewLinkPackWriter(sink, key);
  if (!stream) return Fail(stream.error());
  store::RecWriter records(*stream);
  // No partial pack leaves: the stream is aborted and the buffer wiped.
  auto fail = [&](const Error& e) -> Result<Bytes> {
    stream->Abort();
    SecureWipe(sink.bytes());
    return Fail(e);
  };
  auto size = [&] { return sink.bytes().size() + stream->Buffered(); };

  // The size only grows: a pack past the limit is given up at once.
  if (Status s = store::WriteLinkAccount(records, *snap.acc); !s) return fail(s.error());
  if (size() > kLinkPackMax) return fail(ErrLinkPack());
  // Each chat record is wiped and freed once it is in the pack.
  for (auto it = snap.chats.begin(); it != snap.chats.end(); it = snap.chats.erase(it)) {
    Status s = records.Put("chat-" + it->first, it->second);
    SecureWipe(it->second);
    if (!s) return fail(s.error());
    if (size() > kLinkPackMax) return fail(ErrLinkPack());
  }
  std::string prefs = json::Encode(snap.prefs);
  Status put = records.Put("lprefs", AsBytes(prefs));
  WipeString(prefs);
  if (!put) return fail(put.error());
  if (size() > kLinkPackMax) return fail(ErrLinkPack());

  int count = 0;
  size_t total = 0;
  for (const PhotoAt& photo : snap.photos) {
    if (count >= kLinkThumbCount || total >= kLinkThumbsMax) break;
    std::optional<Bytes> bytes;
    {
      std::lock_guard lock(e_.mu_);
      bytes = e_.media_->getMedia(photo.chat, photo.id);
    }
    if (!bytes) continue;
    Result<Bytes> thumb = thumbOf_(*bytes);
    SecureWipe(*bytes);
    if (!thumb) continue;
    if (thumb->size() > kLinkThumbMax) {
      SecureWipe(*thumb);
      continue;
    }
    const std::string name = MediaKey(photo.chat, photo.id);
    if (size() + thumb->size() + name.size() + kLinkThumbFrame > kLinkPackMax ||
        total + thumb->size() > kLinkThumbsMax) {
      SecureWipe(*thumb);
      break;
    }
    put = records.Put(name, *thumb);
    SecureWipe(*thumb);
    if (!put) return fail(put.error());
    total += thumb->size();
    ++count;
  }
  if (Status s = records.Close(); !s) return fail(s.error());
  if (Status s = stream->Close(); !s) return fail(s.error());
  return std::move(sink.bytes());
}

Status DeviceDesk::adoptLink(ByteView pack, ByteView key) {
  // First a reading that keeps nothing but the settings and what names
  // which thumbnail: a pack refused for its form, its digest or the
  // account copy leaves every stored record as it was.
  LinkPrefs prefs;
  std::set<std::string, std::less<>> thumbs;  // the media records present
  std::vector<PhotoAt> photos;                // the photos of every chat read
  auto check = [&](std::string_view name, ByteView data) -> Status {
    if (name.starts_with("chat-")) {
      Result<core::Chat> chat = json::Decode<core::Chat>(AsText(data));
      if (!chat) return Fail(core::ErrLink());
      const std::string chat_key(name.substr(5));
      for (const core::Msg& m : chat->Msgs) {
        if (m.Photo && !m.ID.empty() && !m.IsOnce()) photos.push_back(PhotoAt{chat_key, m.ID, m.At});
      }
    } else if (name.starts_with("media-")) {
      if (data.size() > kLinkThumbMax) return Fail(core::ErrLink());
      thumbs.emplace(name);
    } else if (name == "lprefs") {
      Result<LinkPrefs> read = json::Decode<LinkPrefs>(AsText(data));
      if (!read) return Fail(core::ErrLink());
      prefs = std::move(*read);
    } else {
      return Fail(core::ErrLink());
    }
    return {};
  };
  std::optional<core::LinkAccount> copy;
  {
    store::ViewSource source(pack);
    Result<core::LinkAccount> read = store::ReadLinkPack(source, key, check);
    if (!read) return Fail(read.error());
    copy = std::move(*read);
  }

  std::lock_guard lock(e_.mu_);
  if (Status s = core::AdoptLink(e_.acc_, std::move(*copy)); !s) return s;
  std::set<std::string, std::less<>> allowed{std::string(kSelfChat)};
  for (const auto& c : e_.acc_.Contacts) {
    if (c && !c->Group) allowed.insert(c->ID);
  }
  for (const auto& g : e_.acc_.Groups) {
    if (g) allowed.insert(GroupChat(g->ID));
  }
  // The thumbnails of carried photos; any other media record is dropped.
  std::map<std::string, PhotoAt, std::less<>> wanted;  // media key → its photo
  for (PhotoAt& p : photos) {
    std::string media = MediaKey(p.chat, p.id);
    if (allowed.contains(p.chat) && thumbs.contains(media)) wanted.emplace(std::move(media), std::move(p));
  }
  photos = {};
  thumbs.clear();

  // Then the pack again, each chat decoded, kept and written before the
  // next is read, each carried thumbnail stored as it comes.
  auto save = [&](std::string_view name, ByteView data) -> Status {
    if (name.starts_with("media-")) {
      auto it = wanted.find(name);
      return it == wanted.end() ? Status{} : e_.media_->putMedia(it->second.chat, it->second.id, data);
    }
    if (!name.starts_with("chat-")) return {};
    const std::string chat_key(name.substr(5));
    if (!allowed.contains(chat_key)) return {};
    Result<core::Chat> read = json::Decode<core::Chat>(AsText(data));
    if (!read) return Fail(core::ErrLink());
    size_t count = 0;
    for (const core::Msg& m : read->Msgs) count += !m.ID.empty() && !m.IsOnce();
    core::Chat kept;
    kept.Msgs.reserve(count);
    for (core::Msg& m : read->Msgs) {
      if (m.ID.empty() || m.IsOnce()) continue;
      const bool photo = m.Photo.has_value();
      OnPhone(m);
      if (photo && wanted.contains(MediaKey(chat_key, m.ID))) m.Photo->Size = 0;
      kept.Msgs.push_back(std::move(m));
    }
    read = core::Chat{};
    e_.rec_.chat(chat_key) = std::move(kept);
    return e_.rec_.saveChat(chat_key);
  };
  {
    store::ViewSource source(pack);
    Result<core::LinkAccount> again = store::ReadLinkPack(source, key, save);
    if (!again) return Fail(again.error());
  }
  e_.p_.DefaultTimer = prefs.DefaultTimer;
  e_.p_.SelfTimer = prefs.SelfTimer;
  e_.p_.LinkDays = prefs.Days;
  e_.p_.HiddenG = validGroupIDs(prefs.HiddenG);
  e_.acc_.DefaultTimer = prefs.DefaultTimer;
  for (const auto& [key, c] : prefs.Chats) {
    if (allowed.contains(key)) e_.p_.Chats[key] = Carried(c);
  }
  e_.p_.Folders.clear();
  for (const Folder& f : prefs.Folders) {
    Folder out{f.Name, {}};
    for (const std::string& chat : f.Chats) {
      if (allowed.contains(chat)) out.Chats.push_back(chat);
    }
    e_.p_.Folders.push_back(std::move(out));
  }
  if (Status s = e_.rec_.savePrefs(); !s) return s;
  return e_.rec_.saveAcc();
}

}  // namespace zelvo::engine

// The media loop: the upload pass seals each queued photo or recording,
// puts it on the relay's file store and announces it to the recipients;
// the download pass fetches each received reference, checks and opens it
// and keeps the plain bytes. Transfers run without the engine lock on
// copies of the rows, with deadlines that grow with the file's size; a
// relay that fails holds up only the rows meant for it.
#include <algorithm>
#include <mutex>

#include "core/devices/devroute.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/seen_marks.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "engine/wire/send_loop.h"
#include "engine/wire/send_pass.h"
#include "store/media_seal.h"

namespace zelvo::engine {
namespace {

// A sealed file and the body announcing it, whose file ID is still empty.
struct SealedUp {
  Bytes blob;
  core::Body body;
};

std::optional<SealedUp> SealUp(const Upload& row, ByteView plain) {
  core::Body b;
  b.ID = row.Msg;
  b.At = row.At;
  b.TTL = row.TTL;
  b.G = row.G;
  b.Re = row.Re;
  b.Q = row.Quiet;
  b.Fwd = row.Fwd;
  SealedUp out;
  if (row.Media) {
    Bytes key = crypto::Rand(32);
    Result<Bytes> blob = store::SealMedia(key, plain);
    if (!blob) return std::nullopt;
    out.blob = std::move(*blob);
    b.T = std::string(MediaType(*row.Media));
    b.Media = *row.Media;
    b.Media->Key = std::move(key);
  } else {
    out.blob = store::SealPhoto(row.Key, plain);
    b.T = "photo";
    b.Photo = core::PhotoRef{.Key = row.Key, .W = row.W, .H = row.H, .Once = row.Once};
  }
  const auto sum = crypto::Sha256(out.blob);
  Bytes sha(sum.begin(), sum.end());
  const auto size = static_cast<int64_t>(out.blob.size());
  if (b.Media) {
    b.Media->SHA = std::move(sha);
    b.Media->Size = size;
  } else {
    b.Photo->SHA = std::move(sha);
    b.Photo->Size = size;
  }
  out.body = std::move(b);
  return out;
}

void WithFile(core::Body& b, const std::string& id) {
  if (b.Media) b.Media->File = id;
  if (b.Photo) b.Photo->File = id;
}

bool ShaOK(const Bytes& want, ByteView blob) {
  const auto sum = crypto::Sha256(blob);
  return want.size() == sum.size() && std::equal(sum.begin(), sum.end(), want.begin());
}

int64_t Count(size_t n) { return static_cast<int64_t>(n); }

// Names a download row among the fetched files kept for it.
std::string KeptKey(const Download& d) { return d.chat() + "/" + d.Msg; }

}  // namespace

void MediaQueue::Load() {
  if (Result<bool> got = e_.st_->Get("uploads", ups_); !got) ups_.clear();
  if (Result<bool> got = e_.st_->Get("downloads", downs_); !got) downs_.clear();
}

void MediaQueue::save(bool uploads) {
  if (uploads) {
    (void)e_.st_->Put("uploads", ups_);
  } else {
    (void)e_.st_->Put("downloads", downs_);
  }
}

void MediaQueue::AddUpload(Upload row) {
  ups_.push_back(std::move(row));
  save(true);
  kick(true);
}

void MediaQueue::Forget(const std::string& chat, const std::vector<std::string>& ids) {
  auto listed = [&](const std::string& msg) { return std::find(ids.begin(), ids.end(), msg) != ids.end(); };
  if (std::erase_if(ups_, [&](const Upload& u) { return u.chat() == chat && listed(u.Msg); }) > 0) save(true);
  if (std::erase_if(downs_, [&](const Download& d) { return d.chat() == chat && listed(d.Msg); }) > 0) save(false);
}

void MediaQueue::Loop(std::stop_token stop) {
  RetryState up, down;
  while (!stop.stop_requested()) {
    if (const int64_t now = e_.nowMs(); up.Due(now)) up.Done(upPass(stop), now);
    if (stop.stop_requested()) return;
    if (const int64_t now = e_.nowMs(); down.Due(now)) down.Done(downPass(stop), now);
    turns_.fetch_add(1);
    (void)kick_.Wait(stop, e_.options_.media_period);
    // A queue that got a row since its pass last copied it is tried at once;
    // a wake-up for the other queue does not cut its back-off short.
    std::lock_guard lock(e_.mu_);
    if (upNew_) up = {};
    if (downNew_) down = {};
  }
}

void MediaQueue::kick(bool upload) {
  (upload ? upNew_ : downNew_) = true;
  kick_.Raise();
}

int64_t MediaQueue::ownCopies(const std::string& chat, bool once) const {
  if (!e_.acc_.Own || once || e_.rec_.cp(chat).Hidden) return 0;
  return Count(core::Targets(e_.acc_, *e_.acc_.Own).size());
}

int64_t MediaQueue::copies(const core::Contact& c, bool once) const {
  return std::max<int64_t>(1, Count(core::Targets(e_.acc_, c).size()) + ownCopies(c.ID, once));
}

int64_t MediaQueue::fileCopies(const core::GroupState& g, std::string_view kind) const {
  core::Peers peers = core::GroupPeers(e_.acc_, g);
  int64_t n = Count(peers.members.size());
  for (const auto& c : peers.contacts) {
    if (c->PeerLv >= core::NeedLv(kind)) n += std::max<int64_t>(1, Count(core::Targets(e_.acc_, *c).size()));
  }
  return n;
}

bool MediaQueue::msgAlive(const std::string& chat, const std::string& msg) const {
  auto it = e_.chats_.find(chat);
  const core::Msg* m = it == e_.chats_.end() ? nullptr : it->second.Find(msg);
  return m != nullptr && !m->Deleted;
}

void MediaQueue::notOnce(const std::string& chat, const std::string& msg) {
  auto it = e_.chats_.find(chat);
  core::Msg* m = it == e_.chats_.end() ? nullptr : it->second.Find(msg);
  if (m == nullptr || !m->Media || !m->Media->Once) return;
  m->Media->Once = false;
  (void)e_.rec_.saveChat(chat);
}

void MediaQueue::dropUpload(const std::string& msg) {
  auto it = std::find_if(ups_.begin(), ups_.end(), [&](const Upload& u) { return u.Msg == msg; });
  if (it != ups_.end()) ups_.erase(it);
  save(true);
}

void MediaQueue::failUpload(const std::string& chat, const std::string& msg) {
  {
    std::lock_guard lock(e_.mu_);
    if (!e_.rec_.chat(chat).Remove({msg}).empty()) {
      forgetMedia(chat, {msg});
      (void)e_.rec_.saveChat(chat);
    }
    dropUpload(msg);
  }
  if (e_.hooks_.OnChange) e_.hooks_.OnChange(chat);
}

bool MediaQueue::upPass(std::stop_token stop) {
  // A file that could not go out for as long as a text may wait in the
  // outbox never will: after a failed upload its row goes and its line
  // shows as failed, as a text's would, keeping its bytes for sending again.
  auto give_up_when_old = [&](const Upload& row) {
    if (e_.nowMs() - row.At <= kRowMaxAgeMs) return;
    {
      std::lock_guard lock(e_.mu_);
      e_.sender_->setState(row.chat(), row.Msg, core::kFailed);
      dropUpload(row.Msg);
    }
    if (e_.hooks_.OnChange) e_.hooks_.OnChange(row.chat());
  };
  std::vector<Upload> rows;
  {
    std::lock_guard lock(e_.mu_);
    rows = ups_;
    upNew_ = false;
  }
  std::set<std::string> failed;  // relays whose upload failed in this pass
  for (const Upload& row : rows) {
    if (stop.stop_requested()) return false;
    // A row already past that age is not tried again, as the outbox drops a
    // text row of that age before sending it.
    if (e_.nowMs() - row.At > kRowMaxAgeMs) {
      give_up_when_old(row);
      continue;
    }
    if (!row.G.empty()) {
      if (!upGroup(stop, row, failed)) give_up_when_old(row);
      continue;
    }
    std::optional<Bytes> plain;
    std::optional<store::Client> relay;
    bool old = false;
    int64_t n = 0;
    {
      std::lock_guard lock(e_.mu_);
      plain = getMedia(row.Contact, row.Msg);
      if (std::shared_ptr<core::Contact> c = e_.acc_.ContactByID(row.Contact)) {
        relay = e_.client(c->Host);
        old = c->PeerLv < kMediaLevel;
        n = copies(*c, row.once());
      }
      if (!plain || !relay) {
        dropUpload(row.Msg);
        continue;
      }
    }
    if (failed.contains(relay->Base())) continue;
    std::optional<SealedUp> sealed = SealUp(row, *plain);
    SecureWipe(*plain);
    if (!sealed) {
      failUpload(row.Contact, row.Msg);
      continue;
    }
    core::Stubbed notice = core::Stub(sealed->body);
    const bool stubbed = notice.replaced && old;
    core::Body body = std::move(notice.body);
    if (!stubbed) {
      Result<std::string> id = relay->FilePutSized(stop, sealed->blob, static_cast<int>(n));
      if (!id) {
        failed.insert(relay->Base());
        give_up_when_old(row);
        continue;
      }
      body = std::move(sealed->body);
      WithFile(body, *id);
    }
    {
      std::lock_guard lock(e_.mu_);
      std::shared_ptr<core::Contact> c = e_.acc_.ContactByID(row.Contact);
      if (c && msgAlive(row.Contact, row.Msg)) {
        if (stubbed) {
          notOnce(row.Contact, row.Msg);
          (void)e_.fanout_->enqueueTo(*c, "", row.Msg, body, 0);
        } else {
          // The sender keeps no viewable copy of a view-once file.
          if (row.once()) delMedia(row.Contact, row.Msg);
          (void)e_.sync_->sendAll(*c, body);
        }
      }
      dropUpload(row.Msg);
    }
    if (e_.hooks_.OnChange) e_.hooks_.OnChange(row.Contact);
  }
  return failed.empty();
}

bool MediaQueue::upGroup(std::stop_token stop, const Upload& row, std::set<std::string>& failed) {
  const std::string chat = row.chat();
  std::optional<Bytes> plain;
  std::optional<core::GroupState> group;
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(e_.mu_);
    plain = getMedia(chat, row.Msg);
    if (const core::GroupState* g = core::Group(e_.acc_, row.G); g && !core::GroupLeft(e_.acc_, row.G)) group = *g;
    relay = e_.client("");
    if (!plain || !group || group->Members.size() < 2) {
      dropUpload(row.Msg);
      return true;
    }
  }
  if (failed.contains(relay->Base())) return false;
  std::optional<SealedUp> sealed = SealUp(row, *plain);
  SecureWipe(*plain);
  if (!sealed) {
    failUpload(chat, row.Msg);
    return true;
  }
  int64_t members = 0, own = 0;
  {
    std::lock_guard lock(e_.mu_);
    members = fileCopies(*group, row.Media ? MediaType(*row.Media) : "photo");
    own = ownCopies(chat, row.once());
  }
  core::Stubbed notice = core::Stub(sealed->body);
  const bool stubbed = notice.replaced && members == 0 && own == 0;
  core::Body body = std::move(notice.body);
  if (!stubbed) {
    Result<std::string> id = relay->FilePutSized(stop, sealed->blob, static_cast<int>(members + own));
    if (!id) {
      failed.insert(relay->Base());
      return false;
    }
    body = std::move(sealed->body);
    WithFile(body, *id);
  }
  {
    std::lock_guard lock(e_.mu_);
    if (msgAlive(chat, row.Msg)) {
      if (stubbed) {
        notOnce(chat, row.Msg);
      } else if (row.once()) {
        delMedia(chat, row.Msg);
      }
      const core::GroupState* g = core::Group(e_.acc_, row.G);
      if (g != nullptr && !core::GroupLeft(e_.acc_, row.G)) {
        const core::GroupState now = *g;
        Result<GroupDesk::GroupSent> sent = e_.groupDesk_->groupSendOld(now, nullptr, chat, row.Msg, body);
        if (!stubbed) e_.groupDesk_->ownSent(row.G, body);
        e_.seen_->Track(chat, row.Msg, sent ? sent->seen : 0);
      }
    }
    dropUpload(row.Msg);
  }
  if (e_.hooks_.OnChange) e_.hooks_.OnChange(chat);
  return true;
}

void MediaQueue::AddDownload(const core::Contact& c, const core::Body& b) {
  Download row{.Contact = c.ID, .Msg = b.ID, .Host = c.Host, .At = e_.nowMs()};
  if (!b.G.empty()) row.Chat = "g" + b.G;
  if (b.Media) {
    row.Media = b.Media;
  } else if (b.Photo) {
    row.Ref = *b.Photo;
  }
  downs_.push_back(std::move(row));
  save(false);
  kick(false);
}

bool MediaQueue::downPass(std::stop_token stop) {
  std::vector<Download> rows;
  {
    std::lock_guard lock(e_.mu_);
    rows = downs_;
    downNew_ = false;
  }
  // Files kept for rows that have gone meanwhile are let go.
  std::erase_if(fetchedKept_, [&](const auto& kept) {
    return std::none_of(rows.begin(), rows.end(), [&](const Download& d) { return KeptKey(d) == kept.first; });
  });
  bool ok = true;
  std::set<std::string> failed;  // relays that failed in this pass
  for (const Download& row : rows) {
    if (stop.stop_requested()) return false;
    std::optional<store::Client> relay;
    {
      std::lock_guard lock(e_.mu_);
      relay = e_.client(row.Host);
    }
    if (failed.contains(relay->Base())) continue;
    // The reference passed the body's checks; a stored row is held to the
    // same bounds before its size sets what is read.
    if (!core::BlobSizeOK(row.size())) {
      ok = finishDown(std::nullopt, row) && ok;
      continue;
    }
    Bytes blob;
    if (auto kept = fetchedKept_.find(KeptKey(row)); kept != fetchedKept_.end()) {
      blob = std::move(kept->second);
      fetchedKept_.erase(kept);
    } else {
      Result<Bytes> got = relay->FileGetSized(stop, row.file(), row.size());
      if (!got) {
        if (got.error().Is(core::ErrNoBox())) {
          ok = finishDown(std::nullopt, row) && ok;
        } else {
          failed.insert(relay->Base());
          ok = false;
        }
        continue;
      }
      blob = std::move(*got);
    }
    std::optional<Bytes> plain;
    if (ShaOK(row.sha(), blob)) {
      Result<Bytes> opened = row.Media ? store::OpenMedia(row.Media->Key, blob) : store::OpenPhoto(row.Ref.Key, blob);
      if (opened) plain = std::move(*opened);
    }
    if (!finishDown(plain, row)) {
      ok = false;
      fetchedKept_[KeptKey(row)] = std::move(blob);
    }
    if (plain) SecureWipe(*plain);
  }
  return ok;
}

bool MediaQueue::finishDown(const std::optional<Bytes>& plain, const Download& row) {
  const std::string chat = row.chat();
  {
    std::lock_guard lock(e_.mu_);
    auto it = e_.chats_.find(chat);
    core::Msg* m = it == e_.chats_.end() ? nullptr : it->second.Find(row.Msg);
    const bool alive = m != nullptr && !m->Deleted;
    // A file that was fetched but could not be kept is fetched again later.
    if (alive && plain && !putMedia(chat, row.Msg, *plain)) return false;
    auto queued = std::find_if(downs_.begin(), downs_.end(),
                               [&](const Download& d) { return d.Msg == row.Msg && d.chat() == chat; });
    if (queued != downs_.end()) downs_.erase(queued);
    save(false);
    if (alive && !plain) {
      markUnavailable(*m);
      (void)e_.rec_.saveChat(chat);
    }
  }
  if (e_.hooks_.OnChange) e_.hooks_.OnChange(chat);
  return true;
}

}  // namespace zelvo::engine

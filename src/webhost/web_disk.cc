/*
 * Keeps a memory disk and a sealed folder in step: the hook set in the constructor sends each
 * write to mirror, which seals it and passes it to the folder. LoadWebDisk parks the records it
 * can't read yet in held_; Names opens them and stores the key, which Rekey changes and Forget
 * drops. Those three take rw_ alone while writes share it, so the key can't change under a running
 * write. Where both locks are needed, rw_ is taken before mu_.
 */
#include "webhost/web_disk.h"

#include <utility>

#include "webhost/errors.h"
#include "webhost/sealed_rec.h"

namespace zelvo::webhost {

WebDisk::WebDisk(std::shared_ptr<IdbAPI> db, WriteDone done)
    : db_(std::move(db)), done_(std::move(done)), mem_(store::NewMemDisk()) {
  mem_->OnWrite([this](std::string_view name, ByteView data, bool removed) { return mirror(name, data, removed); });
}

// The hook captures this and mem_ is shared, so a memory disk that outlives this object must not
// keep the hook.
WebDisk::~WebDisk() { mem_->OnWrite({}); }

Secret WebDisk::namesKey() const {
  std::lock_guard lock(mu_);
  return nk_;
}

// Without a key a plain name still goes through, sealed with the empty key: "duress-flag" reaches
// the folder, while "prefs" ends as ErrNamesClosed.
Status WebDisk::mirror(std::string_view name, ByteView data, bool removed) {
  Status result;
  Secret nk = namesKey();
  if (!validRecName(name)) {
    result = Fail(ErrRecName());
  } else if (nk.empty() && !plainRec(name)) {
    result = Fail(ErrNamesClosed());
  } else {
    FolderRec f = sealRec(nk, name, data, removed);
    result = removed ? db_->Del(f.name) : db_->Put(f.name, f.data);
  }
  if (done_) done_(result);
  return result;
}

Result<Records> WebDisk::sealAll(const Secret& key, const Records& records) const {
  Records out;
  for (const auto& [name, data] : records) {
    FolderRec f = sealRec(key, name, data);
    out.insert_or_assign(std::move(f.name), std::move(f.data));
  }
  std::lock_guard lock(mu_);
  // emplace leaves an entry that is already there, so a held record can't replace one sealed just
  // now.
  for (const auto& [name, data] : held_) out.emplace(name, data);
  return out;
}

void WebDisk::Forget() {
  std::unique_lock write(rw_);
  std::lock_guard lock(mu_);
  nk_ = Secret();
}

Status WebDisk::Names(const Secret& names_key) {
  std::unique_lock write(rw_);
  Records held;
  {
    std::lock_guard lock(mu_);
    // After Forget the key is empty again, so a later call gets past this check and tries the held
    // records once more.
    if (!nk_.empty()) return {};
    held = std::move(held_);
    held_.clear();
  }
  // Each record leaves `held` as it enters the memory disk, so a large
  // folder is never in memory twice.
  Records still_held, plain_named;
  while (!held.empty()) {
    auto node = held.extract(held.begin());
    if (!node.key().starts_with("x.")) {
      // Written under its store name by an earlier version.
      mem_->Load(node.key(), node.mapped());
      plain_named.insert(std::move(node));
      continue;
    }
    if (std::optional<OpenedRec> r = openRec(names_key, node.key(), node.mapped())) {
      // clear alone keeps the buffer; shrinking asks for it back before Load adds the opened copy.
      node.mapped().clear();
      node.mapped().shrink_to_fit();
      mem_->Load(r->name, r->data);
    } else {
      still_held.insert(std::move(node));
    }
  }
  if (!plain_named.empty()) {
    Records set;
    // The folder is replaced as a whole, so the set needs everything in the memory disk, the two
    // plain records included, not just the renamed ones.
    for (const auto& [name, data] : mem_->All()) {
      FolderRec f = sealRec(names_key, name, data);
      set.insert_or_assign(std::move(f.name), std::move(f.data));
    }
    for (const auto& [name, data] : still_held) set.emplace(name, data);
    if (Status s = db_->ReplaceAll(set); !s) {
      // Not taken: a later call finds the same records to rewrite (those
      // that opened are in the memory disk already).
      still_held.merge(plain_named);
      std::lock_guard lock(mu_);
      held_ = std::move(still_held);
      return s;
    }
  }
  std::lock_guard lock(mu_);
  nk_ = names_key;
  held_ = std::move(still_held);
  return {};
}

Status WebDisk::Rekey(const Secret& names_key, std::optional<Bytes> wrapped) {
  std::unique_lock write(rw_);
  if (namesKey().empty()) return Fail(ErrNamesClosed());
  Records records = mem_->All();
  if (wrapped) records.insert_or_assign(std::string(kKeyWrapped), *wrapped);
  Result<Records> set = sealAll(names_key, records);
  if (!set) return Fail(set.error());
  if (Status s = db_->ReplaceAll(*set); !s) return s;
  // Done only once the folder took the set, so a failure leaves memory and key as they were. Load
  // bypasses the hook and writes nothing back.
  if (wrapped) mem_->Load(kKeyWrapped, *wrapped);
  std::lock_guard lock(mu_);
  nk_ = names_key;
  return {};
}

Status WebDisk::ReplaceAll(const Records& records) {
  Secret nk = namesKey();
  if (nk.empty()) return Fail(ErrNamesClosed());
  Records set;
  for (const auto& [name, data] : records) {
    // A bad name ends the call before the folder is touched, as the only folder call comes after
    // the loop.
    if (!validRecName(name)) return Fail(ErrRecName());
    FolderRec f = sealRec(nk, name, data);
    set.insert_or_assign(std::move(f.name), std::move(f.data));
  }
  return db_->ReplaceAll(set);
}

Records WebDisk::All() const { return mem_->All(); }
void WebDisk::Load(std::string_view name, ByteView data) { mem_->Load(name, data); }
void WebDisk::OnWrite(store::MemDisk::WriteHook hook) { mem_->OnWrite(std::move(hook)); }

size_t WebDisk::Held() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

Result<std::vector<std::string>> WebDisk::List(std::string_view prefix) { return mem_->List(prefix); }
Result<std::optional<Bytes>> WebDisk::Read(std::string_view name) { return mem_->Read(name); }

Status WebDisk::Remove(std::string_view name) {
  std::shared_lock read(rw_);
  return mem_->Remove(name);
}

Status WebDisk::Write(std::string_view name, ByteView data) {
  std::shared_lock read(rw_);
  return mem_->Write(name, data);
}

Status WebDisk::WriteTaking(std::string_view name, Bytes& data) {
  std::shared_lock read(rw_);
  return mem_->WriteTaking(name, data);
}

Result<std::shared_ptr<WebDisk>> LoadWebDisk(std::shared_ptr<IdbAPI> db, WebDisk::WriteDone done) {
  Result<Records> all = db->All();
  if (!all) return Fail(all.error());
  auto disk = std::make_shared<WebDisk>(std::move(db), std::move(done));
  for (auto& [name, data] : *all) {
    if (plainRec(name)) {
      disk->mem_->Load(name, data);
    } else {
      // Nobody else has the disk yet, so held_ is filled without mu_.
      disk->held_.emplace(name, std::move(data));
    }
  }
  return disk;
}

}  // namespace zelvo::webhost

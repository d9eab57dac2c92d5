// The backup tests' world: Alice's engine with Bob as a contact (the peer
// world), small Argon2id costs for the backups she writes and for PINs, and
// the readers that open a backup file the way a restore does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/backup/backup.h"
#include "engine/lock_world.h"
#include "engine/peer_world.h"
#include "store/backup.h"
#include "store/mem_disk.h"
#include "store/record_file.h"

namespace zelvo::engine::testing {

inline constexpr store::BackupCost kSmallBackupCost{1, 64, 1};
inline constexpr char kCode[] = "12345 67890 12345 67890 12345 67890";

using Records = std::vector<std::pair<std::string, Bytes>>;

// The records of a backup file in file order, or the error that stopped
// reading it.
inline Result<Records> ReadBackup(ByteView file, std::string_view secret = kCode) {
  store::ViewSource src(file);
  Result<store::BackupHeader> h = store::ReadBackupHeader(src);
  if (!h) return Fail(h.error());
  Result<Secret> s = store::BackupSecret(secret, h->Kind);
  if (!s) return Fail(s.error());
  Result<store::StreamReader> body = store::OpenBackup(src, s->view(), *h);
  if (!body) return Fail(body.error());
  Records out;
  Status read = store::ReadRecords(*body, [&](std::string_view name, ByteView data) -> Status {
    out.emplace_back(std::string(name), Bytes(data.begin(), data.end()));
    return {};
  });
  if (!read) return Fail(read.error());
  return out;
}

inline std::vector<std::string> Names(const Records& recs) {
  std::vector<std::string> names;
  for (const auto& r : recs) names.push_back(r.first);
  return names;
}

// A backup file with exactly these records, written with the small cost.
inline Bytes MakeBackup(const Records& recs, std::string_view secret = kCode) {
  store::BytesSink sink;
  Result<Secret> s = store::BackupSecret(secret, store::kBackupCode);
  EXPECT_TRUE(s.has_value());
  Result<store::StreamWriter> w = store::NewBackupWriter(sink, s->view(), store::kBackupCode, kSmallBackupCost);
  EXPECT_TRUE(w.has_value());
  store::RecWriter file(*w);
  for (const auto& [name, data] : recs) EXPECT_TRUE(file.Put(name, data));
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(w->Close());
  return std::move(sink.bytes());
}

// A test world whose engines write backups at the small cost, with the
// small PIN costs too.
template <class World>
class WithSmallBackups : public World, protected TestPinSettings {
 protected:
  EngineOptions Options() const override {
    EngineOptions o = World::Options();
    o.backup_cost = kSmallBackupCost;
    return o;
  }
};

class BackupWorld : public WithSmallBackups<PeerWorld> {
 protected:

  // Alice's backup with the test code, or the error.
  Result<Bytes> TakeBackup(std::string_view pin = "") {
    store::BytesSink sink;
    Status s = e_->Backup(sink, kCode, store::kBackupCode, pin);
    if (!s) {
      EXPECT_TRUE(sink.bytes().empty()) << "a refused backup wrote " << sink.bytes().size() << " bytes";
      return Fail(s.error());
    }
    return std::move(sink.bytes());
  }

  // A line in one of Alice's chats, written to her store.
  void Line(const std::string& chat, core::Msg m) {
    ASSERT_TRUE(EngineInternals::AddLine(*e_, chat, std::move(m)));
    ASSERT_TRUE(EngineInternals::SaveChat(*e_, chat));
  }
  static core::Msg Photo(const std::string& id, bool mine, bool once) {
    core::Msg m;
    m.ID = id;
    m.At = 1'000;
    m.Mine = mine;
    core::PhotoRef p;
    p.Size = 0;
    p.Once = once;
    m.Photo = p;
    return m;
  }
};

}  // namespace zelvo::engine::testing

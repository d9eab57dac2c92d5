#include "core/devices/world.h"
#include "core/link/link_account.h"
#include "seeds/seeds.h"
#include "store/backup.h"
#include "store/byte_stream.h"
#include "store/chunk_stream.h"
#include "store/link_pack.h"
#include "store/record_file.h"
#include "support/files.h"

namespace zelvo::fuzz::seeds {

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

const Records kRecords = {{"account", "{\"name\":\"Anna\"}"}, {"chat-p00", "[]"}};

// A record file; without its digest when the target adds it.
Bytes RecordFile(const Records& records, bool digest) {
  store::BytesSink sink;
  store::RecWriter w(sink);
  for (const auto& [name, data] : records) (void)w.Put(name, AsBytes(data));
  (void)w.Close();
  Bytes file = sink.bytes();
  if (!digest) file.resize(file.size() - 32);
  return file;
}

}  // namespace

void RecordFiles(const std::filesystem::path& root) {
  Corpus c(root, "record_file");
  c.AddMode("file", 0, RecordFile(kRecords, true));
  c.AddMode("records", 1, RecordFile(kRecords, false));
  c.AddMode("empty", 1, RecordFile({}, false));
}

// The key, prefix and associated data are the target's own.
void ChunkStreams(const std::filesystem::path& root) {
  Corpus c(root, "chunk_stream");
  for (bool framed : {false, true}) {
    store::BytesSink sink;
    store::StreamWriter w(sink, kStreamKey, kStreamPrefix, kStreamAD, framed);
    (void)w.Write(AsBytes(std::string_view("some plaintext of a stream")));
    (void)w.Close();
    c.AddMode(framed ? "framed" : "unframed", framed ? 2 : 0, sink.bytes());
  }
  c.AddMode("pieces", 1, std::string_view("\x05hello\x05world"));
}

void Backups(const std::filesystem::path& root) {
  Corpus c(root, "backup");
  store::BytesSink backup;
  Result<store::StreamWriter> bw = store::NewBackupWriter(backup, Bytes(32, 0x63), store::kBackupCode, {1, 8, 1});
  if (!bw) return;
  (void)bw->Write(RecordFile(kRecords, true));
  (void)bw->Close();
  c.Add("backup", backup.bytes());
  c.Add("header", ByteView(backup.bytes()).first(store::kBackupHeaderSize));
}

void LinkPacks(const std::filesystem::path& root) {
  Corpus c(root, "link_pack");
  core::testing::World w;
  std::string copy = json::Encode(core::LinkCopy(w.ap, {}).value());
  Bytes records = RecordFile({{"link", copy}, {"lprefs", "{}"}, {"chat-p00", "[]"}}, false);
  c.AddMode("records", 1, records);
  store::BytesSink pack;
  Result<store::StreamWriter> pw = store::NewLinkPackWriter(pack, kStreamKey);
  if (!pw) return;
  (void)pw->Write(WithDigest(records));
  (void)pw->Close();
  c.AddMode("pack", 0, pack.bytes());
  // Size, padding wanted, the digest, the file.
  Bytes unpad(8, 0);
  unpad[7] = 16;
  unpad.push_back(1);
  c.AddMode("unpad", 2, unpad);
}

}  // namespace zelvo::fuzz::seeds

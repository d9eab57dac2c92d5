#include "core/devices/world.h"
#include "core/link/link_account.h"
#include "seeds/seeds.h"
#include "store/backup.h"
#include "store/byte_stream.h"
#include "store/chunk_stream.h"
#include "store/link_pack.h"
#include "store/media_seal.h"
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
  // Streams of several chunks (the fuzz build's chunks are small): two whole
  // chunks and a short one, and a length of whole chunks, which ends in an
  // empty final chunk.
  for (size_t len : {2 * store::kStreamChunk + 100, 3 * store::kStreamChunk}) {
    for (bool framed : {false, true}) {
      store::BytesSink sink;
      store::StreamWriter w(sink, kStreamKey, kStreamPrefix, kStreamAD, framed);
      (void)w.Write(Bytes(len, 0x41));
      (void)w.Close();
      std::string name = std::string(framed ? "framed" : "unframed") + "-chunks-" + std::to_string(len);
      c.AddMode(name, framed ? 2 : 0, sink.bytes());
      c.AddMode(name + "-big-reads", framed ? 6 : 4, sink.bytes());
    }
  }
  c.AddMode("pieces", 1, std::string_view("\x05hello\x05world"));
}

void MediaBlobs(const std::filesystem::path& root) {
  Corpus c(root, "media_blobs");
  const Bytes key = kStreamKey;
  c.AddMode("photo-blob", 1, store::SealPhoto(key, AsBytes(std::string_view("a picture"))));
  // Padded plaintexts for the harness to seal: a length field, the bytes and
  // padding, well formed and not.
  c.AddMode("media-layout", 2, std::string_view("\x00\x00\x00\x05voice\x00\x00", 11));
  c.AddMode("media-layout-dirty-padding", 2, std::string_view("\x00\x00\x00\x05voice\x00\x07", 11));
  c.AddMode("photo-layout", 3, std::string_view("\x00\x00\x00\x07picture\x09\x09", 13));
  c.AddMode("photo-layout-empty", 3, std::string_view("\x00\x00\x00\x00", 4));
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

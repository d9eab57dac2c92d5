// The seed program's pieces: each writes the seed corpus of its targets (and
// the fixtures they restore) from valid values made by the protocol code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace zelvo::fuzz::seeds {

// Writes the inputs of one target into fuzz/corpus/<target>/ under
// readable names; the folder is emptied first.
class Corpus {
 public:
  Corpus(const std::filesystem::path& root, std::string_view target);
  void Add(std::string_view name, ByteView input);
  void Add(std::string_view name, std::string_view input) { Add(name, AsBytes(input)); }
  // The input `mode` byte followed by `rest`: targets that take several kinds
  // of input read the first byte as the kind.
  void AddMode(std::string_view name, uint8_t mode, ByteView rest);
  void AddMode(std::string_view name, uint8_t mode, std::string_view rest) { AddMode(name, mode, AsBytes(rest)); }

 private:
  std::filesystem::path dir_;
};

// Writes fuzz/fixtures/<name>.
void WriteFixture(const std::filesystem::path& root, std::string_view name, std::string_view text);

void Records(const std::filesystem::path& root);
void Erasure(const std::filesystem::path& root);
void Spqr(const std::filesystem::path& root);
void Mlkem(const std::filesystem::path& root);
void Mldsa(const std::filesystem::path& root);
void Envelope(const std::filesystem::path& root);
void Ratchet(const std::filesystem::path& root);
void Invites(const std::filesystem::path& root);
void Syncs(const std::filesystem::path& root);
void Groups(const std::filesystem::path& root);
void Texts(const std::filesystem::path& root);
void Open(const std::filesystem::path& root);
void Devices(const std::filesystem::path& root);
void Link(const std::filesystem::path& root);
void RecordFiles(const std::filesystem::path& root);
void ChunkStreams(const std::filesystem::path& root);
void Backups(const std::filesystem::path& root);
void LinkPacks(const std::filesystem::path& root);
void RelayReplies(const std::filesystem::path& root);
void PageBridge(const std::filesystem::path& root);
void Transfer(const std::filesystem::path& root);
void Pictures(const std::filesystem::path& root);
void PictureDecoding(const std::filesystem::path& root);
void MediaBlobs(const std::filesystem::path& root);
void EngineRecords(const std::filesystem::path& root);
void RelayRequests(const std::filesystem::path& root);
void DevTools(const std::filesystem::path& root);
void LinkAdopt(const std::filesystem::path& root);
void PageMethods(const std::filesystem::path& root);

}  // namespace zelvo::fuzz::seeds

// zelvo-fuzz-seeds FUZZ_DIR [TARGET...]: writes the seed corpora under
// FUZZ_DIR/corpus and the fixtures under FUZZ_DIR/fixtures, for the named
// targets or for all. Fixtures with fresh keys change on every run, and the
// corpora of their targets with them.
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

// remove_all does nothing when the folder is missing, and clearing it keeps seeds under old names
// from lingering. A second Corpus for the same target would therefore delete what the first one
// wrote.
Corpus::Corpus(const std::filesystem::path& root, std::string_view target) : dir_(root / "corpus" / target) {
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

// Opening truncates, so a name used twice keeps just the later input.
void Corpus::Add(std::string_view name, ByteView input) {
  std::ofstream out(dir_ / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

void Corpus::AddMode(std::string_view name, uint8_t mode, ByteView rest) {
  // Braces make a buffer of one byte; parentheses would take mode as a length. Mode 2 with the
  // rest 05 06 gives 02 05 06.
  Bytes input{mode};
  input.insert(input.end(), rest.begin(), rest.end());
  Add(name, input);
}

void WriteFixture(const std::filesystem::path& root, std::string_view name, std::string_view text) {
  // Unlike a corpus folder, this one is shared and not emptied, so a run for one target leaves the
  // fixtures of others in place.
  std::filesystem::create_directories(root / "fixtures");
  std::ofstream out(root / "fixtures" / name, std::ios::binary);
  out << text;
}

}  // namespace zelvo::fuzz::seeds

int main(int argc, char** argv) {
  using namespace zelvo::fuzz::seeds;
  if (argc < 2) {
    std::fprintf(stderr, "usage: zelvo-fuzz-seeds FUZZ_DIR [TARGET...]\n");
    return 2;
  }
  const std::map<std::string, std::function<void(const std::filesystem::path&)>> all = {
      {"records", Records}, {"erasure", Erasure}, {"spqr", Spqr},
      {"mlkem", Mlkem},     {"mldsa", Mldsa},     {"envelope", Envelope},
      {"ratchet", Ratchet}, {"invites", Invites}, {"sync", Syncs},
      {"group", Groups},    {"texts", Texts},     {"open", Open},
      {"devices", Devices}, {"link", Link},       {"record_file", RecordFiles},
      {"chunk_stream", ChunkStreams}, {"backup", Backups}, {"link_pack", LinkPacks},
      {"relay_replies", RelayReplies}, {"pagebridge", PageBridge}, {"transfer", Transfer},
      {"pic", Pictures}, {"engine_records", EngineRecords}, {"relay_requests", RelayRequests},
      {"devtools", DevTools}, {"link_adopt", LinkAdopt}, {"pic_decode", PictureDecoding},
      {"media_blobs", MediaBlobs}, {"page_methods", PageMethods},
  };
  std::filesystem::path root = argv[1];
  if (argc == 2) {
    // A std::map iterates by key, so the targets run in name order and not in the order listed
    // above.
    for (const auto& [name, make] : all) make(root);
    return 0;
  }
  for (int i = 2; i < argc; ++i) {
    auto it = all.find(argv[i]);
    // Names are handled as they come: with the arguments mlkem nope link, mlkem is written, nope
    // ends the run with status 2 and link is not reached.
    if (it == all.end()) {
      std::fprintf(stderr, "zelvo-fuzz-seeds: no target %s\n", argv[i]);
      return 2;
    }
    it->second(root);
  }
  return 0;
}

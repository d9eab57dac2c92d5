// The embedded page files and translation tables against web/ on disk (the
// suites run in the source folder): the same names, the same bytes, and
// every servable page file in exactly one of the page sets.
#include "pagebridge/embedded_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/atomic_file.h"
#include "i18n/embedded_files.h"

namespace zelvo::pagebridge {
namespace {

namespace fs = std::filesystem;

const fs::path kWeb = "web";

struct EmbeddedSet {
  const char* name;
  // A function and not a span, so the files are fetched when a test asks for them.
  std::span<const EmbeddedFile> (*files)();
};

// The order is fixed: the test of servable files takes positions 0 and 1 as the application and
// call sets and leaves out the translation tables.
constexpr EmbeddedSet kSets[] = {
    {"application", AppFiles},
    {"call pages", CallFiles},
    {"translation tables", i18n::EmbeddedFiles},
};

TEST(EmbeddedFiles, HoldTheBytesOfTheFilesTheyName) {
  for (const EmbeddedSet& set : kSets) {
    SCOPED_TRACE(set.name);
    // An empty set would pass the loop below without a single check.
    ASSERT_FALSE(set.files().empty());
    for (const EmbeddedFile& file : set.files()) {
      SCOPED_TRACE(std::string(file.name));
      Result<Bytes> on_disk = ReadFile(kWeb / file.name);
      ASSERT_TRUE(on_disk) << on_disk.error().Message();
      // Must come before mismatch, which gets no end for the embedded bytes and would read past
      // them if the file on disk were longer.
      ASSERT_EQ(file.bytes.size(), on_disk->size());
      // char may be signed: without the cast, byte 0xFF would compare as 255 against -1.
      const auto [at, unused] = std::mismatch(on_disk->begin(), on_disk->end(), file.bytes.begin(),
                                              [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
      const size_t equal_bytes = at - on_disk->begin();
      EXPECT_EQ(equal_bytes, on_disk->size()) << "the bytes differ from offset " << equal_bytes << " on";
    }
  }
}

TEST(EmbeddedFiles, EveryServablePageFileIsInOneSet) {
  const std::set<std::string> servable = {".html", ".js", ".css", ".svg", ".png",
                                          ".woff2", ".mp3", ".ogg", ".json"};
  std::map<std::string, int> expected;  // name -> the set it belongs in (0 app, 1 call)
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kWeb)) {
    // web/call/worker.js becomes call/worker.js, with forward slashes on every platform, as the
    // prefixes below need.
    const std::string name = entry.path().lexically_relative(kWeb).generic_string();
    if (!entry.is_regular_file() || !servable.contains(entry.path().extension().string()) ||
        name.starts_with("i18n/catalogue/")) {
      continue;
    }
    const bool call = name.starts_with("call/") || name.starts_with("gcall/") || name.starts_with("scan/");
    expected[name] = call ? 1 : 0;
  }
  std::map<std::string, int> embedded;
  for (int set = 0; set < 2; ++set) {
    for (const EmbeddedFile& file : kSets[set].files()) {
      // emplace refuses a name it already holds, whether from the same set or the other.
      EXPECT_TRUE(embedded.emplace(std::string(file.name), set).second) << file.name << " embedded twice";
    }
  }
  // Finds a file left out, one embedded but not expected from disk, and one in the wrong set.
  EXPECT_EQ(embedded, expected);
}

}  // namespace
}  // namespace zelvo::pagebridge

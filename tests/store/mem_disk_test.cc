#include "store/mem_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

namespace zelvo::store {
namespace {

using Change = std::tuple<std::string, std::string, bool>;  // name, data, removed

class MemDiskTest : public testing::Test {
 protected:
  void Record() {
    disk_->OnWrite([this](std::string_view name, ByteView data, bool removed) -> Status {
      changes_.emplace_back(std::string(name), AsString(data), removed);
      if (refuse_) return Fail(Error::New("host refused"));
      return {};
    });
  }
  std::string Value(std::string_view name) {
    std::optional<Bytes> got = disk_->Read(name).value();
    return got ? AsString(*got) : "<none>";
  }

  std::shared_ptr<MemDisk> disk_ = NewMemDisk();
  std::vector<Change> changes_;
  bool refuse_ = false;
};

TEST_F(MemDiskTest, HookSeesEveryChangeFirstAndCanRefuseIt) {
  Record();
  ASSERT_TRUE(disk_->Write("account", AsBytes("v1")));
  ASSERT_TRUE(disk_->Remove("never-written"));
  EXPECT_EQ(changes_, (std::vector<Change>{{"account", "v1", false}, {"never-written", "", true}}));

  refuse_ = true;
  Status w = disk_->Write("account", AsBytes("v2"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), "host refused");
  EXPECT_FALSE(disk_->Remove("account"));
  EXPECT_EQ(Value("account"), "v1");

  // Load fills the disk without asking the host.
  const size_t seen = changes_.size();
  disk_->Load("chat-1", AsBytes("loaded"));
  EXPECT_EQ(Value("chat-1"), "loaded");
  EXPECT_EQ(changes_.size(), seen);

  // No hook: changes go straight in.
  disk_->OnWrite(nullptr);
  ASSERT_TRUE(disk_->Write("account", AsBytes("v3")));
  EXPECT_EQ(Value("account"), "v3");
  ASSERT_TRUE(disk_->Remove("account"));
  EXPECT_EQ(Value("account"), "<none>");
}

TEST_F(MemDiskTest, ListIsSortedByBytesAndNeverShowsTheWrappedKey) {
  for (const char* name : {"chat-b", "key.wrapped", "chat-a", "account", "chat-", "chatz"}) {
    disk_->Load(name, AsBytes("x"));
  }
  EXPECT_EQ(disk_->List("").value(), (std::vector<std::string>{"account", "chat-", "chat-a", "chat-b", "chatz"}));
  EXPECT_EQ(disk_->List("chat-").value(), (std::vector<std::string>{"chat-", "chat-a", "chat-b"}));
  EXPECT_EQ(disk_->List("key").value(), std::vector<std::string>{});
  EXPECT_EQ(disk_->All().count("key.wrapped"), 1u);
}

TEST_F(MemDiskTest, TheDiskKeepsItsOwnCopies) {
  Bytes written = ToBytes("written");
  Bytes loaded = ToBytes("loaded");
  ASSERT_TRUE(disk_->Write("a", written));
  disk_->Load("b", loaded);
  written[0] = 'X';
  loaded[0] = 'X';

  std::optional<Bytes> read = disk_->Read("a").value();
  ASSERT_TRUE(read);
  (*read)[0] = 'Y';
  auto all = disk_->All();
  all["b"][0] = 'Y';
  all.erase("a");

  EXPECT_EQ(Value("a"), "written");
  EXPECT_EQ(Value("b"), "loaded");
}

// A record written again is copied into the buffer it already has where
// that fits: each write must still read back as exactly its own bytes,
// whether it is longer or shorter than the one before, and a refused write
// after a shorter one leaves that one whole.
TEST_F(MemDiskTest, ARecordWrittenAgainReadsBackAsExactlyItsNewBytes) {
  const std::pair<size_t, char> writes[] = {{100'000, 'a'}, {10, 'b'}, {0, 'c'},     {60'000, 'd'},
                                            {60'001, 'e'}, {70'000, 'f'}, {4'000, 'g'}, {250'000, 'h'}};
  for (auto [size, fill] : writes) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(disk_->Write("account", Bytes(size, static_cast<uint8_t>(fill))));
    EXPECT_EQ(Value("account"), std::string(size, fill));
    EXPECT_EQ(disk_->All().at("account"), Bytes(size, static_cast<uint8_t>(fill)));
  }
  ASSERT_TRUE(disk_->Write("account", AsBytes("short")));
  Record();
  refuse_ = true;
  ASSERT_FALSE(disk_->Write("account", Bytes(300'000, 'z')));
  ASSERT_FALSE(disk_->Write("account", AsBytes("s")));
  EXPECT_EQ(Value("account"), "short");
}

// A write that gives up its buffer: the hook still sees the bytes first and
// can refuse them (the caller's bytes then stay its own), the record reads
// back as the bytes given, and what the caller gets back is the previous
// record's buffer, never a share of the one now kept.
TEST_F(MemDiskTest, AWriteTakingTheBufferKeepsItAsTheRecord) {
  Record();
  Bytes data(80'000, 'a');
  ASSERT_TRUE(disk_->WriteTaking("outbox", data));
  EXPECT_EQ(Value("outbox"), std::string(80'000, 'a'));
  EXPECT_TRUE(data.empty());  // a new record: nothing to give back

  data.assign(5, 'b');
  const uint8_t* given = data.data();
  ASSERT_TRUE(disk_->WriteTaking("outbox", data));
  EXPECT_EQ(Value("outbox"), "bbbbb");
  EXPECT_NE(data.data(), given);
  EXPECT_EQ(AsString(data), std::string(80'000, 'a'));  // the old record's buffer

  // The buffer handed back is the caller's to overwrite.
  std::fill(data.begin(), data.end(), 'x');
  EXPECT_EQ(Value("outbox"), "bbbbb");

  refuse_ = true;
  data.assign(7, 'c');
  ASSERT_FALSE(disk_->WriteTaking("outbox", data));
  EXPECT_EQ(AsString(data), "ccccccc");
  EXPECT_EQ(Value("outbox"), "bbbbb");
  EXPECT_EQ(changes_, (std::vector<Change>{{"outbox", std::string(80'000, 'a'), false},
                                           {"outbox", "bbbbb", false},
                                           {"outbox", "ccccccc", false}}));
}

}  // namespace
}  // namespace zelvo::store

#include "store/record_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/errors.h"
#include "crypto/hash.h"
#include "store/stream_fixtures.h"

namespace zelvo::store {
namespace {

using Records = std::vector<std::pair<std::string, Bytes>>;

Bytes WriteFile(const Records& records) {
  BytesSink sink;
  RecWriter w(sink);
  for (const auto& [name, data] : records) EXPECT_TRUE(w.Put(name, data)) << name;
  EXPECT_TRUE(w.Close());
  return std::move(sink.bytes());
}

// Reads `file`, collecting what the handler was given even when it fails.
Status ReadFile(ByteView file, Records& got) {
  ViewSource source(file);
  return ReadRecords(source, [&](std::string_view name, ByteView data) {
    got.emplace_back(std::string(name), ToBytes(data));
    return Status{};
  });
}

const Records kSample = {{"account", ToBytes("{\"name\":\"Ann\"}")},
                         {"chat-self", {}},
                         {"media-" + std::string(64, 'a'), Pattern(3000)},
                         {std::string(80, 'z'), Bytes{0}}};

TEST(RecordFile, EmptyFileIsTerminatorAndDigest) {
  Bytes file = WriteFile({});
  ASSERT_EQ(file.size(), 33u);
  EXPECT_EQ(file[0], 0);
  auto digest = crypto::Sha256(Bytes{0});
  EXPECT_EQ(Bytes(file.begin() + 1, file.end()), Bytes(digest.begin(), digest.end()));
  Records got;
  EXPECT_TRUE(ReadFile(file, got));
  EXPECT_TRUE(got.empty());
}

TEST(RecordFile, RecordLayout) {
  Bytes file = WriteFile({{"x", {1, 2, 3}}});
  EXPECT_EQ(Hex(ByteView(file).first(file.size() - 33)), "01" "78" "00000003" "010203");
}

TEST(RecordFile, RoundTrip) {
  Bytes file = WriteFile(kSample);
  Records got;
  ASSERT_TRUE(ReadFile(file, got));
  EXPECT_EQ(got, kSample);
}

TEST(RecordFile, PutRefusesAndWritesNothing) {
  BytesSink sink;
  RecWriter w(sink);
  for (std::string bad : {std::string(), std::string(81, 'a'), std::string("-x"), std::string("Account"),
                          std::string("chat_1"), std::string("a b"), std::string("a\n")}) {
    ExpectError(w.Put(bad, Bytes{1}), core::ErrRecords(), "name \"" + bad + "\"");
  }
  EXPECT_TRUE(sink.bytes().empty());
  EXPECT_TRUE(w.Put("ok", {}));
}

TEST(RecordFile, CutAtEveryByteOffset) {
  Bytes file = WriteFile(kSample);
  for (size_t cut = 0; cut < file.size(); ++cut) {
    Records got;
    Status st = ReadFile(ByteView(file).first(cut), got);
    ASSERT_FALSE(st) << "cut at " << cut;
    EXPECT_TRUE(st.error().SameAs(core::ErrRecords())) << "cut at " << cut;
  }
}

TEST(RecordFile, DamagedFiles) {
  Bytes file = WriteFile(kSample);
  Bytes digest_changed = file;
  digest_changed[file.size() - 5] ^= 1;
  Bytes body_changed = file;
  body_changed[20] ^= 1;  // inside the first record's data
  struct Case {
    const char* name;
    Bytes file;
    size_t seen;  // records the handler gets before the refusal
  } cases[] = {
      {"byte after the digest", Concat(file, Bytes{0}), kSample.size()},
      {"digest byte changed", digest_changed, kSample.size()},
      {"data byte changed", body_changed, kSample.size()},
      {"name repeated", WriteFile({{"a", {1}}, {"a", {2}}}), 1},
      {"name of 81 bytes", Concat(Bytes{81}, Bytes(81, 'a'), Bytes{0, 0, 0, 0}), 0},
      {"upper-case name", Concat(Bytes{1, 'A', 0, 0, 0, 0}), 0},
      {"data over 64 MiB", Concat(Bytes{1, 'a', 4, 0, 0, 1}), 0},
  };
  for (const Case& c : cases) {
    Records got;
    Status st = ReadFile(c.file, got);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().SameAs(core::ErrRecords())) << c.name;
    EXPECT_EQ(got.size(), c.seen) << c.name;
  }
}

TEST(RecordFile, HandlerAndSourceErrorsPassThrough) {
  Bytes file = WriteFile(kSample);
  Error stop = Error::New("stop");
  ViewSource source(file);
  int calls = 0;
  Status st = ReadRecords(source, [&](std::string_view, ByteView) -> Status {
    ++calls;
    return Fail(stop);
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(stop));
  EXPECT_EQ(calls, 1);

  struct BrokenSource : ByteSource {
    Error err = Error::New("disk gone");
    Result<size_t> Read(std::span<uint8_t>) override { return Fail(err); }
  } broken;
  Status read = ReadRecords(broken, [](std::string_view, ByteView) { return Status{}; });
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().SameAs(broken.err));
}

// Small records among ones just below, at and above the usual read sizes
// (8 and 64 KiB), so that some record crosses a reader's buffer boundary
// in every source split below.
const Records kMixed = {{"a", Pattern(10)},       {"b", Pattern(8191, 2)},  {"c", Pattern(8192, 3)},
                        {"d", Pattern(8193, 4)},  {"e", {}},                {"f", Pattern(65535, 5)},
                        {"g", Pattern(65537, 6)}, {"h", Pattern(200'000, 7)}, {"i", Pattern(5, 8)}};

Status ReadFrom(ByteSource& source, Records& got) {
  return ReadRecords(source, [&](std::string_view name, ByteView data) {
    got.emplace_back(std::string(name), ToBytes(data));
    return Status{};
  });
}

TEST(RecordFile, ReadsWhateverPiecesTheSourceGives) {
  Bytes file = WriteFile(kMixed);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{65536},
                       file.size()}) {
    TrickleSource source(file, piece);
    Records got;
    EXPECT_TRUE(ReadFrom(source, got)) << "pieces of " << piece;
    EXPECT_EQ(got, kMixed) << "pieces of " << piece;
  }
}

// Records read in several steps of 4 MiB, growing the buffer as they come:
// sizes around the step and its multiples, a small record between large
// ones, and a large record after a larger one (no growth needed).
TEST(RecordFile, RecordsOverOneReadStep) {
  constexpr size_t kStep = 4 << 20;
  const Records records = {{"a", Pattern(kStep - 1, 1)},     {"b", Pattern(kStep, 2)},
                           {"c", Pattern(kStep + 1, 3)},     {"d", Pattern(5, 4)},
                           {"e", Pattern(3 * kStep + 17, 5)}, {"f", Pattern(2 * kStep, 6)}};
  Bytes file = WriteFile(records);
  for (size_t piece : {size_t{65536}, size_t{kStep + 3}, file.size()}) {
    TrickleSource source(file, piece);
    Records got;
    EXPECT_TRUE(ReadFrom(source, got)) << "pieces of " << piece;
    EXPECT_EQ(got, records) << "pieces of " << piece;
  }
}

// A record declared far longer than what follows is refused as a file that
// ends early, whether it ends inside the first step or a later one.
TEST(RecordFile, DeclaredLengthBeyondTheFileIsRefused) {
  for (size_t present : {size_t{0}, size_t{20}, size_t{(4 << 20) + 20}}) {
    Bytes file = {3, 'b', 'i', 'g'};
    AppendBigEndian(file, static_cast<uint32_t>(kMaxRecordData));
    Bytes data = Pattern(present, 9);
    file.insert(file.end(), data.begin(), data.end());
    Records got;
    ExpectError(ReadFile(file, got), core::ErrRecords(), "declared 64 MiB, holds " + std::to_string(present));
    EXPECT_TRUE(got.empty());
  }
}

// Gives the bytes it holds, at most `max` at a time, then fails where they
// end instead of ending.
class BreaksAtEndSource : public ByteSource {
 public:
  BreaksAtEndSource(ByteView bytes, size_t max) : inner_(bytes), max_(max) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (inner_.rest().empty()) return Fail(err);
    return inner_.Read(buf.first(std::min(buf.size(), max_)));
  }
  Error err = Error::New("disk gone");

 private:
  ViewSource inner_;
  size_t max_;
};

TEST(RecordFile, SourceFailureKeepsTheRecordsBeforeIt) {
  Bytes file = WriteFile(kMixed);
  std::vector<size_t> ends;  // where each record's bytes end in the file
  size_t at = 0;
  for (const auto& [name, data] : kMixed) ends.push_back(at += 1 + name.size() + 4 + data.size());
  std::vector<size_t> breaks = {0, 1, file.size() - 33, file.size() - 1, file.size()};
  for (size_t end : ends) breaks.insert(breaks.end(), {end - 1, end, end + 1});
  for (size_t piece : {size_t{1000}, file.size()}) {
    for (size_t brk : breaks) {
      BreaksAtEndSource source(ByteView(file).first(brk), piece);
      Records got;
      Status st = ReadFrom(source, got);
      ASSERT_FALSE(st) << "break at " << brk;
      EXPECT_TRUE(st.error().SameAs(source.err)) << "break at " << brk << ": " << st.error().Message();
      size_t whole = std::count_if(ends.begin(), ends.end(), [&](size_t end) { return end <= brk; });
      EXPECT_EQ(got.size(), whole) << "break at " << brk << ", pieces of " << piece;
    }
  }
}

// `size` zero bytes that take no memory: untouched anonymous pages all map
// the kernel's zero page.
class ZeroPages {
 public:
  explicit ZeroPages(size_t size) : size_(size) {
    addr_ = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    EXPECT_NE(addr_, MAP_FAILED);
  }
  ~ZeroPages() { munmap(addr_, size_); }
  ByteView view() const { return {static_cast<const uint8_t*>(addr_), size_}; }

 private:
  void* addr_;
  size_t size_;
};

// A source that hands out several borrowed pieces one after another.
class PiecesSource : public ByteSource {
 public:
  explicit PiecesSource(std::vector<ByteView> pieces) : pieces_(std::move(pieces)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    while (at_ < pieces_.size() && pieces_[at_].empty()) ++at_;
    if (at_ == pieces_.size()) return 0;
    size_t n = std::min(buf.size(), pieces_[at_].size());
    std::copy_n(pieces_[at_].data(), n, buf.data());
    pieces_[at_] = pieces_[at_].subspan(n);
    return n;
  }

 private:
  std::vector<ByteView> pieces_;
  size_t at_ = 0;
};

// One record of `size` zero bytes as a file, read without a copy of it
// ever being made in the test.
Status ReadOneZeroRecord(size_t size, size_t& seen) {
  ZeroPages zeros(size);
  Bytes head = {1, 'z'};
  AppendBigEndian(head, static_cast<uint32_t>(size));
  crypto::Sha256Hasher h;
  h.Update(head);
  h.Update(zeros.view());
  Bytes end = {0};
  h.Update(end);
  auto digest = h.Finish();
  PiecesSource source({head, zeros.view(), end, digest});
  return ReadRecords(source, [&](std::string_view, ByteView data) {
    seen = data.size();
    return Status{};
  });
}

TEST(RecordFile, LargestRecord) {
  ZeroPages zeros(kMaxRecordData + 1);
  DigestSink sink;
  RecWriter w(sink);
  ASSERT_TRUE(w.Put("big", zeros.view().first(kMaxRecordData)));
  EXPECT_EQ(sink.size(), 1 + 3 + 4 + kMaxRecordData);
  ExpectError(w.Put("bigger", zeros.view()), core::ErrRecords(), "64 MiB and one byte");
  EXPECT_EQ(sink.size(), 1 + 3 + 4 + kMaxRecordData) << "a refused record writes nothing";

  size_t seen = 0;
  EXPECT_TRUE(ReadOneZeroRecord(kMaxRecordData, seen));
  EXPECT_EQ(seen, kMaxRecordData);
}

// A file of `count` empty records named "r0", "r1", ..., made as it is read.
class ManyRecordsSource : public ByteSource {
 public:
  explicit ManyRecordsSource(size_t count) : count_(count) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (off_ == pending_.size()) refill();
    size_t n = std::min(buf.size(), pending_.size() - off_);
    std::copy_n(pending_.data() + off_, n, buf.data());
    off_ += n;
    return n;
  }

 private:
  // Makes the next few thousand records at once, as a file read in large
  // pieces would give them.
  void refill() {
    pending_.clear();
    off_ = 0;
    if (next_ < count_) {
      // Written in place: a million records through push_back and insert
      // would cost more than reading them.
      const size_t end = std::min(count_, next_ + 4096);
      pending_.resize((end - next_) * kMostPerRecord);
      char* at = reinterpret_cast<char*>(pending_.data());
      for (; next_ < end; ++next_) {
        char* name = at + 2;
        char* last = std::to_chars(name, at + kMostPerRecord - 4, next_).ptr;
        at[0] = static_cast<char>(1 + (last - name));
        at[1] = 'r';
        std::memset(last, 0, 4);  // empty data
        at = last + 4;
      }
      pending_.resize(static_cast<size_t>(at - reinterpret_cast<char*>(pending_.data())));
      digest_.Update(pending_);
    } else if (!ended_) {
      ended_ = true;
      pending_.push_back(0);
      digest_.Update(pending_);
      auto sum = digest_.Finish();
      pending_.insert(pending_.end(), sum.begin(), sum.end());
    }
  }

  // A name length, "r", up to 20 digits and four bytes of data length.
  static constexpr size_t kMostPerRecord = 1 + 1 + 20 + 4;

  size_t count_, next_ = 0;
  Bytes pending_;
  size_t off_ = 0;
  bool ended_ = false;
  crypto::Sha256Hasher digest_;
};

TEST(RecordFile, LargestRecordCount) {
  DigestSink sink;
  RecWriter w(sink);
  for (size_t i = 0; i < kMaxRecords; ++i) ASSERT_TRUE(w.Put("r" + std::to_string(i), {})) << i;
  ExpectError(w.Put("one-more", {}), core::ErrRecords(), "record 2^20 + 1");
  EXPECT_TRUE(w.Close());

  for (size_t count : {kMaxRecords, kMaxRecords + 1}) {
    ManyRecordsSource source(count);
    size_t seen = 0;
    Status st = ReadRecords(source, [&](std::string_view, ByteView) {
      ++seen;
      return Status{};
    });
    EXPECT_EQ(st.has_value(), count == kMaxRecords) << count;
    EXPECT_EQ(seen, kMaxRecords) << count;
  }
}

}  // namespace
}  // namespace zelvo::store

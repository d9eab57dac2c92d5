// Backup and restore of an account holding 500 MB of media on a real disk,
// against the chunk stream's own speed over the same bytes in the same run.
// A backup cannot run at the bare stream's speed: besides sealing the
// stream it reads every media record from the disk and opens it (the
// store's own AES-GCM) and passes it through the record file's SHA-256; a
// restore writes every record back sealed and flushed to the disk. The
// passes run side by side on tasks of their own, but the file's one SHA-256
// over every byte cannot be split, so BM_RecordFile500MB (that digest
// alone) is the fastest either can go. The stream is also measured over the
// same store reads and writes, one after the other on one thread
// (BM_StreamWriteFromStore500MB, BM_StreamReadIntoStore500MB).
// The backups use the cheapest key derivation so that Argon2id does not hide
// in the figures; BM_BackupKeyAtDefaultCost measures the derivation apart.
// Each benchmark reports "peak_growth_MiB": how far the process's peak
// resident size rose during its timed loop.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/media/media_queue.h"
#include "engine_bench.h"
#include "store/backup.h"
#include "store/chunk_stream.h"
#include "store/file_disk.h"
#include "store/put_behind.h"
#include "store/record_file.h"
#include "store/store.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

namespace {

constexpr size_t kMediaSize = 4'000'000;
constexpr size_t kMediaCount = 125;  // 500 MB
constexpr size_t kTotal = kMediaSize * kMediaCount;
constexpr char kCode[] = "12345 67890 12345 67890 12345 67890";
constexpr store::BackupCost kCheapest{1, 8, 1};

// A file as a sink or a source, through stdio's buffer.
class File final : public store::ByteSink, public store::ByteSource {
 public:
  File(const std::filesystem::path& path, const char* mode) : f_(std::fopen(path.c_str(), mode)) {
    if (f_ == nullptr) throw std::runtime_error("cannot open " + path.string());
  }
  ~File() override { std::fclose(f_); }
  Status Write(ByteView data) override {
    if (std::fwrite(data.data(), 1, data.size(), f_) != data.size()) return Fail(Error::New("backup bench: write failed"));
    return {};
  }
  Result<size_t> Read(std::span<uint8_t> buf) override {
    const size_t n = std::fread(buf.data(), 1, buf.size(), f_);
    if (n == 0 && std::ferror(f_)) return Fail(Error::New("backup bench: read failed"));
    return n;
  }

 private:
  std::FILE* f_;
};

class CountingSink final : public store::ByteSink {
 public:
  Status Write(ByteView data) override {
    benchmark::DoNotOptimize(data.data());
    count += data.size();
    return {};
  }
  size_t count = 0;
};

int64_t PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The account with its media in a folder of its own, and one backup file
// of it, made once for the whole run and removed at exit.
struct World {
  std::filesystem::path dir;
  ManualClock clock;
  store::testkit::MemVault vault;
  std::unique_ptr<Engine> e;
  Bytes piece = crypto::Rand(kMediaSize);

  World() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelvo-backup-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temp folder");
    dir = tmpl;
    std::filesystem::create_directory(dir / "account");
    EngineOptions o;
    o.backup_cost = kCheapest;
    auto opened = Engine::OpenOn(store::FileDisk(dir / "account"), vault, "http://127.0.0.1:1", clock, o);
    if (!opened) throw std::runtime_error(opened.error().Message());
    e = std::move(*opened);
    for (size_t i = 0; i < kMediaCount; ++i) {
      piece[0] = static_cast<uint8_t>(i);
      if (!EngineBench::PutMedia(*e, "self", "m" + std::to_string(i), piece)) {
        throw std::runtime_error("media not stored");
      }
    }
    File out(BackupFile(), "wb");
    if (Status s = e->Backup(out, kCode, store::kBackupCode, ""); !s) throw std::runtime_error(s.error().Message());
    // The account's store as a second reader of the same folder sees it.
    auto st = store::OpenStoreOn(store::FileDisk(dir / "account"), vault);
    if (!st) throw std::runtime_error(st.error().Message());
    account = *st;
    auto names = account->List("media-");
    if (!names || names->size() != kMediaCount) throw std::runtime_error("media not listed");
    media = std::move(*names);
  }
  ~World() {
    e->Close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path BackupFile() const { return dir / "backup"; }

  std::shared_ptr<store::Store> account;
  std::vector<std::string> media;  // the media records' names
};

World& TheWorld() {
  static World w;
  return w;
}

// The header and key of the bare streams, and the file of one holding the
// media pieces, written once.
struct BareStream {
  store::BackupHeader header;
  Secret key;
  std::filesystem::path path;

  explicit BareStream(const World& w) : path(w.dir / "stream") {
    header.Kind = store::kBackupCode;
    header.Cost = kCheapest;
    key = store::BackupKey(AsBytes(std::string_view(kCode)), header).value();
    File out(path, "wb");
    store::StreamWriter body = Writer(out);
    for (size_t i = 0; i < kMediaCount; ++i) {
      if (!body.Write(w.piece)) throw std::runtime_error("stream not written");
    }
    if (!body.Close()) throw std::runtime_error("stream not written");
  }
  store::StreamWriter Writer(store::ByteSink& out) const { return {out, key, header.Prefix, header.Bytes(), false}; }
  store::StreamReader Reader(File& in) const { return {in, key, header.Prefix, header.Bytes(), false}; }
};

const BareStream& TheStream() {
  static BareStream s(TheWorld());
  return s;
}

// Runs the timed loop `body` and reports its bytes and peak memory growth.
template <class Body>
void Measure(benchmark::State& state, Body body) {
  const int64_t before = PeakRssKiB();
  for (auto _ : state) {
    if (Status s = body(); !s) {
      state.SkipWithError(s.error().Message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  state.counters["peak_growth_MiB"] = static_cast<double>(PeakRssKiB() - before) / 1024.0;
}

void BM_Backup500MB(benchmark::State& state) {
  World& w = TheWorld();
  Measure(state, [&]() -> Status {
    CountingSink sink;
    return w.e->Backup(sink, kCode, store::kBackupCode, "");
  });
}
BENCHMARK(BM_Backup500MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Restore500MB(benchmark::State& state) {
  World& w = TheWorld();
  const std::filesystem::path into = w.dir / "restored";
  Measure(state, [&]() -> Status {
    state.PauseTiming();
    std::filesystem::remove_all(into);
    std::filesystem::create_directory(into);
    store::testkit::MemVault vault;
    state.ResumeTiming();
    File in(w.BackupFile(), "rb");
    return w.e->RestoreTo(in, kCode, "", store::FileDisk(into), vault);
  });
}
BENCHMARK(BM_Restore500MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chunk stream alone over the same 500 MB, written in the media's
// pieces, and read back from a file as a restore reads the backup.
void BM_StreamWrite500MB(benchmark::State& state) {
  World& w = TheWorld();
  const BareStream& bare = TheStream();
  Measure(state, [&]() -> Status {
    CountingSink sink;
    store::StreamWriter body = bare.Writer(sink);
    for (size_t i = 0; i < kMediaCount; ++i) {
      if (Status s = body.Write(w.piece); !s) return s;
    }
    return body.Close();
  });
}
BENCHMARK(BM_StreamWrite500MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamRead500MB(benchmark::State& state) {
  const BareStream& bare = TheStream();
  Bytes buf(1 << 20);
  Measure(state, [&]() -> Status {
    File in(bare.path, "rb");
    store::StreamReader r = bare.Reader(in);
    for (;;) {
      Result<size_t> n = r.Read(buf);
      if (!n) return Fail(n.error());
      if (*n == 0) return {};
      benchmark::DoNotOptimize(buf.data());
    }
  });
}
BENCHMARK(BM_StreamRead500MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stream written from the media as the store gives them: each record
// read from the disk and opened, then sealed into the stream and wiped.
void BM_StreamWriteFromStore500MB(benchmark::State& state) {
  World& w = TheWorld();
  const BareStream& bare = TheStream();
  Measure(state, [&]() -> Status {
    CountingSink sink;
    store::StreamWriter body = bare.Writer(sink);
    for (const std::string& name : w.media) {
      Result<std::optional<Bytes>> raw = w.account->GetRaw(name);
      if (!raw) return Fail(raw.error());
      if (!raw->has_value()) return Fail(Error::New("backup bench: media gone"));
      Status put = body.Write(**raw);
      SecureWipe(**raw);
      if (!put) return put;
    }
    return body.Close();
  });
}
BENCHMARK(BM_StreamWriteFromStore500MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stream read back into a new store on the disk, one media piece a
// record, each sealed and written as the store writes (atomic and flushed).
void BM_StreamReadIntoStore500MB(benchmark::State& state) {
  World& w = TheWorld();
  const BareStream& bare = TheStream();
  const std::filesystem::path into = w.dir / "stream-store";
  Secret piece(kMediaSize);
  Measure(state, [&]() -> Status {
    state.PauseTiming();
    std::filesystem::remove_all(into);
    std::filesystem::create_directory(into);
    store::testkit::MemVault vault;
    state.ResumeTiming();
    Result<std::shared_ptr<store::Store>> st = store::OpenStoreOn(store::FileDisk(into), vault);
    if (!st) return Fail(st.error());
    File in(bare.path, "rb");
    store::StreamReader r = bare.Reader(in);
    for (size_t i = 0; i < kMediaCount; ++i) {
      Result<size_t> n = store::ReadFull(r, piece.span());
      if (!n) return Fail(n.error());
      Status put = (*st)->PutRaw("media-" + std::to_string(i), piece.view().first(*n));
      SecureWipe(piece.span());
      if (!put) return put;
    }
    return {};
  });
}
BENCHMARK(BM_StreamReadIntoStore500MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The disk's own share of a restore: the same 500 MB as files of the media
// pieces' size, each written atomically and flushed (base/atomic_file.h),
// as many at once as a restore writes records. Nothing is sealed or read.
void BM_FlushedFiles500MB(benchmark::State& state) {
  World& w = TheWorld();
  const std::filesystem::path into = w.dir / "flushed";
  Measure(state, [&]() -> Status {
    state.PauseTiming();
    std::filesystem::remove_all(into);
    std::filesystem::create_directory(into);
    state.ResumeTiming();
    std::atomic<size_t> next = 0;
    std::atomic<bool> failed = false;
    {
      std::vector<std::jthread> writers;
      for (size_t k = 0; k < store::PutBehind::kWriters; ++k) {
        writers.emplace_back([&] {
          for (size_t i = next++; i < kMediaCount; i = next++) {
            if (!WriteFileAtomic(into / ("media-" + std::to_string(i) + ".bin"), w.piece)) failed = true;
          }
        });
      }
    }
    if (failed) return Fail(Error::New("backup bench: flushed write failed"));
    return {};
  });
}
BENCHMARK(BM_FlushedFiles500MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The record file over the media pieces, into a sink that keeps nothing:
// its SHA-256 of every byte is the part of a backup's and a restore's work
// that neither the stream nor the store does.
void BM_RecordFile500MB(benchmark::State& state) {
  World& w = TheWorld();
  Measure(state, [&]() -> Status {
    CountingSink sink;
    store::RecWriter file(sink);
    for (const std::string& name : w.media) {
      if (Status s = file.Put(name, w.piece); !s) return s;
    }
    return file.Close();
  });
}
BENCHMARK(BM_RecordFile500MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The key derivation a backup made at the desktop's default cost pays once.
void BM_BackupKeyAtDefaultCost(benchmark::State& state) {
  store::BackupHeader header;
  header.Kind = store::kBackupCode;
  header.Cost = DefaultBackupCost();
  for (auto _ : state) {
    if (!store::BackupKey(AsBytes(std::string_view(kCode)), header)) state.SkipWithError("derivation failed");
  }
}
BENCHMARK(BM_BackupKeyAtDefaultCost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelvo::engine

/*
 * Finds a newer release, downloads it and keeps it in the update folder until it is applied.
 * Fetch() reads and checks the release list, then returns the copy already waiting or calls
 * download(). The bytes go to a part file, through size and digest checks, to the final name; the
 * record is written last, so its presence marks a finished download. Pending() still checks record
 * and file afresh on every call. There is no lock here: Fetch(), Pending() and Clean() must not
 * overlap, and UpdateRunner holds its updateMu_ around them.
 */
#include "desktop/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>
#include <cerrno>
#include <system_error>

#include "base/encoding.h"
#include "base/log.h"
#include "crypto/hash.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;

constexpr char kPart[] = "zelvo.new.part";
constexpr char kNew[] = "zelvo.new";
constexpr char kRecord[] = "update.json";
// Bytes received between two requests to start write-back: 8 MiB, so a 20 MiB file makes two.
constexpr int64_t kWriteBackStep = 8 << 20;

Error sysError(const fs::path& p, std::string_view what, int err) {
  return Error::New("update: " + std::string(what) + " " + p.string() + ": " +
                    std::error_code(err, std::generic_category()).message());
}

// Reads at most `cap` bytes of the stream.
Result<std::string> readUpTo(store::ReplyStream& s, size_t cap) {
  std::string out;
  std::array<uint8_t, 16384> buf;
  while (out.size() < cap) {
    Result<size_t> n = s.Read(std::span<uint8_t>(buf.data(), std::min(buf.size(), cap - out.size())));
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

Status renameRetry(const AtomicWriteOptions& o, const fs::path& from, const fs::path& to) {
  std::error_code last;
  // The maximum guarantees one attempt even when the option is zero. No pause follows the last
  // attempt, so three attempts pause at most twice.
  for (int i = 0; i < std::max(1, o.rename_attempts); ++i) {
    last = o.rename(from, to);
    if (!last) return {};
    if (i + 1 < o.rename_attempts) o.pause(o.rename_pause);
  }
  return Fail(Error::New("update: rename " + from.string() + ": " + last.message()));
}

}  // namespace

bool Updater::dueAfter(std::chrono::seconds interval) const {
  if (prefs == nullptr) return true;
  int64_t at = prefs->Snap().UpdAt;
  if (at == 0) return true;
  int64_t now = clock().NowSeconds().count();
  // A stored time in the future gives a negative age and lands here too. For the six-hour
  // interval, a check 100 seconds ago is not due, one stamped 600 seconds ahead is not due, and
  // one stamped 4000 seconds ahead is.
  if (now - at < interval.count()) return at - now > 3600;
  return true;
}

bool Updater::Due() const { return dueAfter(std::chrono::hours(6)); }
bool Updater::DueOpen() const { return dueAfter(std::chrono::seconds(60)); }

void Updater::Clean() {
  std::error_code ec;
  // The error_code overload keeps a filesystem error from throwing, and a folder that does not
  // exist is no error.
  fs::remove_all(Dir, ec);
}

Result<std::optional<PendingUpdate>> Updater::Fetch(std::stop_token stop) {
  if (prefs != nullptr) {
    // Before the request, so that a failed check counts as a check too.
    int64_t now = clock().NowSeconds().count();
    if (Status s = prefs->Update([now](PrefsFields& p) { p.UpdAt = now; }); !s) {
      Log("обновление: время проверки не сохранено: " + s.error().Message());
    }
  }
  if (Pub.empty()) return Fail(ErrNoUpdateKey());
  auto stream = Get(stop, Base + "/download/versions.json");
  if (!stream) return Fail(stream.error());
  // One byte over the limit is asked for, so that a list of exactly 65536 bytes passes while a
  // longer one shows itself by reaching 65537.
  Result<std::string> text = readUpTo(**stream, kMaxReleaseList + 1);
  stream->reset();
  if (!text) return Fail(text.error());
  if (text->size() > kMaxReleaseList) return Fail(ErrListNotRead());
  Result<ReleaseList> list = json::Decode<ReleaseList>(*text);
  if (!list) return Fail(ErrListNotRead());
  if (!list->Linux) return std::optional<PendingUpdate>();
  const Update& u = *list->Linux;
  if (Status s = u.Check(Pub, Cur); !s) {
    if (s.error().Is(ErrNotNewer())) return std::optional<PendingUpdate>();
    Clean();
    return Fail(s.error());
  }
  // The comparison covers every field, so a record that differs only in its signature, say, is
  // downloaded again. Pending() has hashed the waiting file by this point.
  if (std::optional<PendingUpdate> waiting = Pending(); waiting && waiting->record == u) return waiting;
  Result<fs::path> file = download(stop, u);
  if (!file) {
    Clean();
    return Fail(file.error());
  }
  return std::optional<PendingUpdate>(PendingUpdate{u, *file});
}

Result<fs::path> Updater::download(std::stop_token stop, const Update& u) {
  // Removing the earlier download first keeps an old record from standing beside a new file.
  Clean();
  std::error_code ec;
  fs::create_directories(Dir, ec);
  if (ec) return Fail(Error::New("update: " + Dir.string() + ": " + ec.message()));
  ::chmod(Dir.c_str(), 0700);

  auto stream = Get(stop, Base + "/download/" + kReleaseFile);
  if (!stream) return Fail(stream.error());
  fs::path part = Dir / kPart;
  // The owner's execute bit is set at creation and stays with the file through the rename below.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return Fail(sysError(part, "create", errno));
  // Streamed to disk, never more than one byte past the promised size.
  int64_t got = 0;
  // With a Size of 1000, an over-long body stops at 1001 and fails the count below, while an exact
  // one ends on a read of zero bytes.
  const int64_t limit = u.Size + 1;
  std::vector<uint8_t> buf(1 << 20);
  // Hashed as it arrives, so the hash runs beside the network rather than
  // after it; the bytes hashed are exactly the bytes written.
  crypto::Sha256Hasher hasher;
  Status copied;
  int64_t flushedTo = 0;
  while (got < limit) {
    Result<size_t> n = (*stream)->Read(std::span<uint8_t>(buf.data(), static_cast<size_t>(std::min<int64_t>(
                                                                          buf.size(), limit - got))));
    if (!n) {
      copied = Fail(n.error());
      break;
    }
    if (*n == 0) break;
    size_t done = 0;
    // write() may accept fewer bytes than offered, so the block is written in as many pieces as it
    // takes before it is hashed and counted.
    while (done < *n) {
      ssize_t w = ::write(fd, buf.data() + done, *n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        copied = Fail(sysError(part, "write", errno));
        break;
      }
      done += static_cast<size_t>(w);
    }
    // The break above leaves only the inner loop; this one ends the download, so a block that
    // failed to write is neither hashed nor counted.
    if (!copied) break;
    hasher.Update(ByteView(buf.data(), *n));
    got += static_cast<int64_t>(*n);
    // Start writing back as the file grows, so the flush at the end does
    // not find 200 MiB of dirty pages waiting.
    if (got - flushedTo >= kWriteBackStep) {
      ::sync_file_range(fd, flushedTo, got - flushedTo, SYNC_FILE_RANGE_WRITE);
      flushedTo = got;
    }
  }
  // On stable storage before it is renamed and recorded, so that a power cut
  // never leaves a "zelvo.new" with a record but not all of its bytes.
  if (copied) {
    if (std::error_code ec = writes.flush(fd, part)) copied = Fail(sysError(part, "flush", ec.value()));
  }
  // The descriptor is closed on every path, but a close error is kept only if nothing failed
  // earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && copied) copied = Fail(sysError(part, "close", errno));
  stream->reset();
  if (!copied) return Fail(copied.error());
  // Tested before the digest, so a body cut short or too long is reported by its length and not as
  // a hash mismatch.
  if (got != u.Size) {
    return Fail(FileMismatch(": got " + std::to_string(got) + " bytes, want " + std::to_string(u.Size)));
  }
  if (Status s = u.CheckFileDigest(part, Hex(hasher.Finish())); !s) return Fail(s.error());
  fs::path file = Dir / kNew;
  if (Status s = renameRetry(writes, part, file); !s) return Fail(s.error());
  std::string record = json::Encode(u);
  if (Status s = WriteFileAtomic(Dir / kRecord, ByteView(reinterpret_cast<const uint8_t*>(record.data()), record.size()),
                                 writes);
      !s) {
    return Fail(s.error());
  }
  return file;
}

std::optional<PendingUpdate> Updater::Pending() {
  std::error_code ec;
  Result<std::optional<Bytes>> read = ReadFileIfPresent(Dir / kRecord);
  // Without a readable record, whatever the folder holds is a leftover, such as the part file of
  // an interrupted download, and is removed.
  if (!read || !*read) {
    if (fs::exists(Dir, ec)) Clean();
    return std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>((*read)->data()), (*read)->size());
  Result<Update> u = json::Decode<Update>(text);
  // The checks run left to right, so the file is hashed only once the record holds. A record for
  // the build now running, 42 against a Cur of 42, fails as not newer, which also clears a folder
  // left over from an update already applied.
  if (!u || !u->Check(Pub, Cur) || !u->CheckFile(Dir / kNew)) {
    Clean();
    return std::nullopt;
  }
  return PendingUpdate{*u, Dir / kNew};
}

}  // namespace zelvo::desktop

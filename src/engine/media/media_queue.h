// The media queues and the media loop. The upload queue ("uploads") holds
// the outgoing photos and recordings whose files still have to be sealed,
// put on the relay and announced; the download queue ("downloads") the
// received references whose files still have to be fetched, checked,
// opened and kept. The queue owns both and the loop that works them off;
// the rest of the engine adds and forgets rows through it.
//
// It also keeps the media records (media_store.cc): the plain bytes of
// each photo and recording, and queues what the user sends
// (media_send.cc).
//
// Locking: the loop takes the engine lock itself, never across sealing or
// a transfer, and works on copies of the rows; every other call expects
// the lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/groups/chat.h"
#include "core/groups/group.h"
#include "engine/chats/send_opt.h"
#include "engine/life/signal.h"
#include "engine/media/media_rows.h"

namespace zelvo::engine {

struct Context;

class MediaQueue {
 public:
  explicit MediaQueue(Context& e) : e_(e) {}
  MediaQueue(const MediaQueue&) = delete;
  MediaQueue& operator=(const MediaQueue&) = delete;

  // Reads both queues when the engine opens; an unreadable one reads as
  // empty.
  void Load();
  // Queues an upload row, writes the queue and wakes the loop.
  void AddUpload(Upload row);
  // Queues the download of the file a received body refers to, writes the
  // queue and wakes the loop.
  void AddDownload(const core::Contact& c, const core::Body& b);
  // Drops the rows of these messages of the chat from both queues.
  void Forget(const std::string& chat, const std::vector<std::string>& ids);

  // Media records (media_store.cc).
  std::optional<Bytes> getMedia(const std::string& chat, std::string_view msg);
  Status putMedia(std::string_view chat, std::string_view msg, ByteView data);
  void delMedia(std::string_view chat, std::string_view msg);
  // Drops the stored media and queued transfers of these messages.
  void forgetMedia(const std::string& chat, const std::vector<std::string>& ids);
  // The line loses its photo or recording and shows the label that says
  // its file did not arrive.
  static void markUnavailable(core::Msg& m);

  // Sending photos and recordings (media_send.cc).
  Result<Upload> newUpload(const std::string& chat, const std::string& re, bool quiet, bool fwd);
  Status queuePhoto(const std::string& chat, ByteView data, int64_t w, int64_t h, bool once, const SendOpt& opt);
  Status queueMedia(const std::string& chat, ByteView data, const core::MediaRef& ref, const SendOpt& opt);
  Status queueSelfMedia(ByteView data, const std::string& re, bool quiet, bool fwd, core::MediaRef ref);
  // Keeps a file line in the notes-to-self chat: its bytes, then the line
  // stamped by selfMsg; the store's error.
  Status keepSelf(core::Msg line, ByteView data);
  // Adds the line, queues the row, wakes the media loop and tells the pages.
  void queueUpload(const std::string& chat, core::Msg line, Upload row);

  // Runs the upload and download passes until `stop`: a pass after a
  // failed one waits out a back-off that doubles up to kMediaBackoffMax,
  // unless its queue got a row since. Takes the engine lock itself.
  void Loop(std::stop_token stop);

 private:
  friend struct EngineInternals;  // tests

  void save(bool uploads);
  // Wakes the loop for a new row of the upload or download queue.
  void kick(bool upload);
  // Each pass gives false when a transfer failed; rows of a host that
  // failed wait for the next pass, rows of other hosts go on.
  bool upPass(std::stop_token stop);
  bool upGroup(std::stop_token stop, const Upload& row, std::set<std::string>& failed);
  bool downPass(std::stop_token stop);
  // False when the fetched bytes could not be kept: the row stays queued.
  bool finishDown(const std::optional<Bytes>& plain, const Download& row);
  // How many copies the relay is to hand out of a file.
  int64_t copies(const core::Contact& c, bool once) const;
  int64_t ownCopies(const std::string& chat, bool once) const;
  int64_t fileCopies(const core::GroupState& g, std::string_view kind) const;
  // Takes the engine lock: the line goes, with its media and its row.
  void failUpload(const std::string& chat, const std::string& msg);
  // Removes the first upload row of the message and writes the queue.
  void dropUpload(const std::string& msg);
  // The chat holds the line and it is no tombstone.
  bool msgAlive(const std::string& chat, const std::string& msg) const;
  // A recording sent as the text notice stays playable: its line loses the
  // view-once mark.
  void notOnce(const std::string& chat, const std::string& msg);

  Context& e_;
  std::vector<Upload> ups_;
  std::vector<Download> downs_;
  bool upNew_ = false;    // rows queued since the upload pass copied the queue
  bool downNew_ = false;  // the same for downloads
  std::atomic<int64_t> turns_{0};  // turns of the loop, for tests
  // Sealed files fetched for download rows whose bytes could not be kept,
  // by row (chat key + "/" + message ID). The relay counted the fetch and
  // allows only one per device, so the next try opens these instead of
  // fetching again. Memory only; touched by the loop alone.
  std::map<std::string, Bytes> fetchedKept_;
  Signal kick_;
};

}  // namespace zelvo::engine

// Backup files of the account and their restore onto a new store: the
// pieces that work on records and disks rather than on a running engine.
// Engine::Backup and Engine::RestoreTo (engine.h) are built on them.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "engine/engine.h"
#include "i18n/text.h"
#include "store/byte_stream.h"
#include "store/disk.h"
#include "store/record_file.h"
#include "store/store.h"
#include "store/vault.h"

namespace zelvo::engine {

// A chat record (`name` is "chat-" and the chat key) without the view-once
// lines the peer sent: `data` itself when there is none, else the chat
// encoded anew (and `data` wiped). The media record names of each dropped
// line (MediaKey of the chat and line, and the older "media-" and the line
// ID) are added to `skip`. The chat's decoding error.
Result<Bytes> dropOnce(std::string_view name, Bytes data, std::set<std::string>& skip);

// Appends each named record to `file`, read from `st` only now (a record
// gone meanwhile is left out) and wiped once written: how the large media
// records follow the records gathered under the lock. Each record is read
// and opened on a task of its own while the one before it is written, so at
// most two are in memory. The first read or write error, in name order.
Status PutEach(store::RecWriter& file, const store::Store& st, const std::vector<std::string>& names);

// Whether a restore takes a backup record of this name: "account",
// "prefs", "creqs", "gseen" and the "chat-" and "media-" records.
bool restoreTakes(std::string_view name);
// Whether a taken record reads as its kind: an account record, the
// preferences, a list of contact requests, the group seen marks (group →
// message → who saw it, each a JSON object), a chat. True for media and for
// names a restore does not take.
bool recordOK(std::string_view name, ByteView data);

// Removes every record `disk` lists; its errors are not reported.
void dropRecords(store::Disk& disk);

// The warning line for a contact whose version may not take the restore's
// reset: by name, or without one.
i18n::Text restoredOldPeer(std::string_view name);

// Restores the backup file read from `r` onto `disk`, which must be empty,
// as the store of the account it holds (a new master key wrapped by
// `vault`), then starts the account over on it (AfterRestore with
// the web flag `web`, on an engine opened with relay base `base` and the
// clock `now`, closed again before returning). Records other than those
// restoreTakes names are skipped. Errors: err.core.backupBad (a header
// that is short or wrong, a stream cut or damaged after its first chunk, a
// broken record file, a record that fails recordOK, no "account");
// err.core.backupSecret (a secret that does not fit the header's kind);
// err.restore.busy (the disk lists a record or cannot list: it is left as
// it was); err.core.backupCode (the first chunk does not open: wrong code
// or passphrase, or damage there); the store's, the opening's and the
// restart's errors. After any error but err.restore.busy the disk lists no
// record.
Status StageRestore(store::ByteSource& r, std::string_view secret, std::shared_ptr<store::Disk> disk,
                    store::Vault& vault, bool web, std::string_view base, const Clock& now,
                    EngineOptions options = {});

}  // namespace zelvo::engine

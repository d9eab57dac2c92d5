// The link pack: the account as the main device hands it to a newly linked
// device, in one encrypted blob that travels through the relay's file store.
//
// A pack is a 12-byte header ("ZLLP", version "1", a random 7-byte stream
// prefix) followed by an unframed chunk stream under a fresh 32-byte pack
// key, with that prefix as nonce prefix and the 12 header bytes as
// associated data, so that a changed header byte makes the body fail to
// open. Inside the stream lies a record file whose first record, "link",
// is the account copy (core/link/link_account.h); the engine's records
// follow: "chat-" and a chat key, "lprefs", "media-" and a media key.
//
// The file uploaded to the relay is the pack filled with zero bytes up to
// a whole number of 256 KiB units; the "pack" link message carries the
// pack's own length and SHA-256, which the new device checks before it
// opens anything.
//
// Writers and readers here are used by one task at a time; the functions
// keep no state of their own.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "core/link/link_account.h"
#include "store/byte_stream.h"
#include "store/chunk_stream.h"
#include "store/record_file.h"

namespace zelvo::store {

inline constexpr size_t kLinkPackHeaderSize = 12;
inline constexpr size_t kLinkPackKeySize = 32;

// Starts a pack on `sink` (which must outlive the writer): writes the header
// with a fresh prefix and returns the stream into which the caller writes
// the record file (a RecWriter over it, WriteLinkAccount first), then closes
// the RecWriter and the stream, in that order. err.core.link, with nothing
// written, for a key that is not 32 bytes; the sink's error when the header
// cannot be written.
Result<StreamWriter> NewLinkPackWriter(ByteSink& sink, ByteView key);

// Puts the account copy as the record "link"; the JSON is wiped after the
// write. RecWriter::Put's errors come back unchanged.
Status WriteLinkAccount(RecWriter& records, const core::LinkAccount& copy);

// Reads the header from `source` (which must outlive the reader) and returns
// the reader of the record file inside. err.core.link for a key that is not
// 32 bytes, an input that ends (or fails) within the 12 header bytes, or a
// header of another magic or version. A wrong key, a changed header or a
// damaged or cut body shows up as err.core.stream at the first Read that
// meets it.
Result<StreamReader> OpenLinkPack(ByteSource& source, ByteView key);

// Opens a pack and reads its record file to the end: the first record must
// be "link", read by ReadLinkAccount; every later record must be "lprefs",
// or "chat-" or "media-" followed by a key, and goes to `rest`, whose error
// stops the reading and is returned unchanged. A pack without "link", with
// another record first, a second "link" or a record of another name is
// err.core.link; the stream's and the record file's own errors
// (err.core.stream, err.core.records) come back as they are. The caller
// keeps what `rest` received only when this succeeds: the closing digest
// is checked last.
Result<core::LinkAccount> ReadLinkPack(ByteSource& source, ByteView key, const RecordHandler& rest);

// Fills a written pack with zero bytes up to a whole number of 256 KiB
// units (one unit at least), the form in which it is uploaded.
void PadLinkPack(Bytes& pack);

// The pack inside a downloaded file, as the "pack" message announced it:
// taken only when `size` is above 0, the file is a whole number of 256 KiB
// units and less than one unit longer than `size`, every byte after the
// first `size` is zero and `sha` (32 bytes) is the SHA-256 of those first
// bytes, compared in constant time. A view into `file`; err.core.link
// otherwise.
Result<ByteView> UnpadLinkPack(ByteView file, int64_t size, ByteView sha);

}  // namespace zelvo::store

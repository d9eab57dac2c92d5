// Metadata cleaning of photos and recordings before they are stored and
// sent: everything a decoder or player does not need goes — EXIF and XMP
// blocks, colour profiles, comments, embedded thumbnails, creation times,
// handler and encoder names, titles, tags, chapters and attachments.
//
// The cleaners look at structure only (they never decode pictures or
// sound) and work on the bytes alone. A failure is one of two plain errors
// (errors.h), never a half-cleaned result. The given bytes are never
// changed. Pure functions; safe for concurrent use.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::pic::clean {

// A new JPEG holding only the segments needed to decode it, in their input
// order: frame headers, tables, scans with their entropy-coded data, and
// minimal JFIF and Adobe headers (identifier, version, densities or colour
// transform; no thumbnail). Anything after the end-of-image marker is
// dropped. A photo whose EXIF orientation is not upright keeps a minimal
// EXIF block holding that orientation alone, so it is still shown the right
// way up. Fails with ErrNotJPEG.
Result<Bytes> JPEG(ByteView data);

// A cleaned copy of an MP4 recording of the same length: boxes a player
// does not need become "free" boxes with zeroed bodies (so every chunk
// offset stays valid), as do tracks that are neither sound nor video;
// creation and modification times, handler names and compressor names are
// zeroed and data references point into the file itself. Fails with
// ErrRecording.
Result<Bytes> MP4(ByteView data);

// A cleaned copy of a WebM recording of the same length: elements a player
// does not need (tags, chapters, attachments, titles, muxing and writing
// application names, ...) become Void elements of the same size. Live
// recordings with open-size segments and clusters are accepted. Fails with
// ErrRecording.
Result<Bytes> WebM(ByteView data);

// MP4 for "audio/mp4" and "video/mp4", WebM for "audio/webm" and
// "video/webm"; any other MIME type fails with ErrRecording.
Result<Bytes> Media(std::string_view mime, ByteView data);

}  // namespace zelvo::pic::clean

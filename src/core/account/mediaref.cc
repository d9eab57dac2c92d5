/*
 * Judges whether a file ID and a recording's reference are well formed, changing neither.
 */
#include "core/account/mediaref.h"

#include "base/encoding.h"
#include "core/tables.h"

namespace zelvo::core {

bool FileIDOK(std::string_view file) {
  Result<Bytes> id = Unbase64Url(file, Base64Mode::kStrict);
  return id && id->size() == 16;
}

bool mediaOK(std::string_view kind, const MediaRef* ref) {
  // The null test stands first because the later operands read through `ref`.
  if (ref == nullptr || kind.empty() || MediaKindOf(ref->Mime) != kind) return false;
  if (!FileIDOK(ref->File) || ref->Key.size() != 32 || ref->SHA.size() != 32 || !BlobSizeOK(ref->Size)) return false;
  return ref->Dur > 0 && ref->Dur <= MaxDur(kind) && ref->Wave.size() <= 64;
}

}  // namespace zelvo::core

/*
 * Converts store records to their folder form and back. sealRec derives the hidden name with hid
 * and puts the sealed store name in front of the data; openRec undoes this and runs hid again to
 * check what it found. Both directions need the same names key.
 */
#include "webhost/sealed_rec.h"

#include "base/encoding.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/random.h"

namespace zelvo::webhost {
namespace {

constexpr size_t kMinHeader = crypto::kAeadNonceSize + crypto::kAeadTagSize;

}  // namespace

std::string hid(const Secret& names_key, std::string_view name) {
  Secret mac = crypto::hmacSHA256(names_key, ToBytes(std::string("zelvo-idb-name/") + std::string(name)));
  // 16 bytes give 32 hex digits, so a hidden name has 34 characters.
  return "x." + Hex(mac.view().first(16));
}

FolderRec sealRec(const Secret& names_key, std::string_view name, ByteView data, bool removal) {
  if (plainRec(name)) return {std::string(name), removal ? Bytes() : ToBytes(data)};
  FolderRec out{hid(names_key, name), {}};
  // A removal needs only the name to find the file, so nothing is sealed.
  if (removal) return out;
  Bytes nonce = crypto::Rand(crypto::kAeadNonceSize);
  Bytes sealed = crypto::Seal(names_key, nonce, AsBytes(name), AsBytes(out.name));
  const size_t header = nonce.size() + sealed.size();
  out.data.reserve(2 + header + data.size());
  // The length does not count its own two bytes: a 10-byte name gives 12 + 10 + 16 = 38, and the
  // record starts at offset 40.
  AppendBigEndian(out.data, static_cast<uint16_t>(header));
  out.data.insert(out.data.end(), nonce.begin(), nonce.end());
  out.data.insert(out.data.end(), sealed.begin(), sealed.end());
  out.data.insert(out.data.end(), data.begin(), data.end());
  return out;
}

std::optional<OpenedRec> openRec(const Secret& names_key, std::string_view hidden, ByteView sealed) {
  if (sealed.size() < 2) return std::nullopt;
  const size_t header = ReadBigEndian<uint16_t>(sealed);
  // Keeps the subspans below inside the record and leaves at least a whole tag for name_ct.
  if (header < kMinHeader || sealed.size() < 2 + header) return std::nullopt;
  ByteView nonce = sealed.subspan(2, crypto::kAeadNonceSize);
  ByteView name_ct = sealed.subspan(2 + crypto::kAeadNonceSize, header - crypto::kAeadNonceSize);
  Result<Bytes> name = crypto::Open(names_key, nonce, name_ct, AsBytes(hidden));
  if (!name) return std::nullopt;
  OpenedRec out{AsString(*name), {}};
  // The name authenticated under this hidden name; its own hidden name must
  // be that one too, or a record could answer for another.
  if (hid(names_key, out.name) != hidden) return std::nullopt;
  out.data.assign(sealed.begin() + 2 + header, sealed.end());
  return out;
}

}  // namespace zelvo::webhost

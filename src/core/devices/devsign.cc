/*
 * Binds a device list to the account that issues it. signDevices and Check both hash the list
 * through devListTranscript, so changing the field order or encoding there invalidates existing
 * signatures. Sig itself is not hashed; the other fields must be final before signing.
 */
#include "core/devices/devsign.h"

#include <string_view>

#include "core/errors.h"
#include "core/session/sig.h"
#include "crypto/hash.h"

namespace zelvo::core {

namespace {

constexpr std::string_view kListLabel = "zelvo-devices-v1";
constexpr std::string_view kListContext = "devices";

}  // namespace

std::array<uint8_t, 32> devListTranscript(const Bundle& signer, const DeviceList& list) {
  Bytes t;
  Append(t, AsBytes(kListLabel));
  Append(t, signer.Sign);
  Append(t, signer.DH);
  AppendBigEndian(t, static_cast<uint64_t>(list.Ver));
  AppendBigEndian(t, static_cast<uint64_t>(list.At));
  t.push_back(static_cast<uint8_t>(list.Devs.size()));
  for (const Device& d : list.Devs) {
    AppendBigEndian(t, d.ID.v);
    t.push_back(static_cast<uint8_t>(d.Kind));
    Append(t, d.DH);
    Append(t, crypto::Sha256(d.KEM));
    Append(t, d.Box);
    Append(t, d.Notify);
    AppendBigEndian(t, static_cast<uint64_t>(d.At));
    // The name is the one field of varying length in a well-formed list, so its length goes first:
    // "ab" is written as 00 02 61 62.
    AppendBigEndian(t, static_cast<uint16_t>(d.Name.size()));
    Append(t, AsBytes(d.Name));
  }
  return crypto::Sha256(t);
}

void signDevices(const Identity& id, DeviceList& list) {
  list.Sig = HybridSign(id, kListContext, devListTranscript(id.Bundle(), list));
}

Status Check(const std::optional<DeviceList>& list, const Bundle& signer) {
  if (!list || !wellFormed(&*list)) return Fail(ErrDevList());
  // Devs[0] exists because wellFormed has already refused an empty list.
  const Bytes& main = list->Devs[0].DH;
  if (signer.DH.size() != 32 || main != signer.DH) return Fail(ErrDevList());
  if (!HybridVerify(signer, kListContext, devListTranscript(signer, *list), list->Sig)) return Fail(ErrDevList());
  return {};
}

}  // namespace zelvo::core

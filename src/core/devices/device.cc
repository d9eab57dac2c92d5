/*
 * Converts device numbers to and from hex text and decides whether device records and lists are
 * well formed. The JSON codec reads through DevID::FromText, so it accepts the same texts. The
 * list check builds on Device::wellFormed. The lookups scan in list order and return pointers into
 * the list, which last only as long as its Devs stay unchanged.
 */
#include "core/devices/device.h"

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "core/names.h"

namespace zelvo::core {

std::string DevID::ToText() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  // The lowest four bits land in the last character: v = 0x2a puts 'a' at index 15, '2' at index
  // 14 and zeros before them.
  for (int i = 15; i >= 0; --i) s[static_cast<size_t>(i)] = kDigits[(v >> (4 * (15 - i))) & 0xF];
  return s;
}

Result<DevID> DevID::FromText(std::string_view text) {
  if (text.size() != 16) return Fail(ErrDevList());
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return Fail(ErrDevList());
    }
    // Sixteen digits of four bits fill the 64 bits exactly, so no shift loses a digit.
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return DevID{v};
}

bool Device::wellFormed() const {
  if (DH.size() != 32 || KEM.size() != kDevKEMSize || Box.size() != 32 || Notify.size() != 32 || At <= 0) {
    return false;
  }
  // Both comparisons must agree: ID 0 with kind 1 is refused, and so is ID 5 with kind 0.
  if (Kind < 0 || Kind > 2 || (ID.v == 0) != (Kind == 0)) return false;
  if (!nameOK(Name)) return false;
  return mlkeminc::ParseEncapsulationKey(KEM).has_value();
}

bool wellFormed(const DeviceList* list) {
  if (list == nullptr) return false;
  if (list->Ver < 1 || list->Ver > kMaxListVer || list->At <= 0) return false;
  if (list->Devs.empty() || list->Devs.size() > kMaxDevices || list->Devs[0].ID.v != 0) return false;
  if (list->Sig.size() != kDevListSigSize) return false;
  std::set<uint64_t> ids;
  std::set<Bytes> keys;
  for (const Device& d : list->Devs) {
    // insert reports false for a value already present. As the first ID is 0, this leaves exactly
    // one main device.
    if (!ids.insert(d.ID.v).second || !keys.insert(d.DH).second) return false;
    if (!d.wellFormed()) return false;
  }
  return true;
}

const Device* Find(const DeviceList& list, DevID id) {
  for (const Device& d : list.Devs) {
    if (d.ID == id) return &d;
  }
  return nullptr;
}

const Device* Find(const std::optional<DeviceList>& list, DevID id) { return list ? Find(*list, id) : nullptr; }

const Device* ByDH(const DeviceList& list, ByteView dh) {
  for (const Device& d : list.Devs) {
    if (d.DH.size() == dh.size() && std::equal(d.DH.begin(), d.DH.end(), dh.begin())) return &d;
  }
  return nullptr;
}

const Device* ByDH(const std::optional<DeviceList>& list, ByteView dh) { return list ? ByDH(*list, dh) : nullptr; }

}  // namespace zelvo::core

namespace zelvo::json {

Status Codec<core::DevID>::Read(const Value& v, core::DevID& out, unsigned) {
  if (!v.is_string()) return Fail(detail::TypeError("string", v));
  Result<core::DevID> id = core::DevID::FromText(v.as_string());
  if (!id) return Fail(id.error());
  out = *id;
  return {};
}

}  // namespace zelvo::json

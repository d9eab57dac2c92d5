#include "core/session/ratchet_header.h"

namespace zelvo::core {

Bytes Header::bytes() const {
  Bytes out;
  out.reserve(DH.size() + 8 + (PQ.empty() ? 0 : 17 + PQ.size()));
  out.insert(out.end(), DH.begin(), DH.end());
  AppendBigEndian(out, PN);
  AppendBigEndian(out, N);
  if (!PQ.empty()) {
    out.push_back(0x02);
    AppendBigEndian(out, PE);
    AppendBigEndian(out, PN2);
    AppendBigEndian(out, static_cast<uint32_t>(PQ.size()));
    out.insert(out.end(), PQ.begin(), PQ.end());
  }
  return out;
}

}  // namespace zelvo::core

#include "core/session/sig.h"

#include "base/fatal.h"
namespace zelvo::core {
namespace {

Bytes sigMsg(std::string_view context, ByteView message) {
  Bytes m;
  m.reserve(13 + context.size() + 1 + message.size());
  for (std::string_view part : {std::string_view("zelvo-sig-v1:"), context}) m.insert(m.end(), part.begin(), part.end());
  m.push_back(0);
  m.insert(m.end(), message.begin(), message.end());
  return m;
}

}  // namespace

Bytes HybridSign(const Identity& id, std::string_view context, ByteView message) {
  if (context.find('\0') != std::string_view::npos) Fatal("контекст подписи с нулевым байтом");
  Bytes msg = sigMsg(context, message);
  Bytes pq = id.PQKey().Sign(msg);
  return Concat(id.SignKey().Sign(msg), pq);
}

bool HybridVerify(const Bundle& signer, std::string_view context, ByteView message, ByteView signature) {
  if (signer.Sign.size() != 32 || signer.PQ.size() != crypto::kMldsa65PublicKeySize ||
      signature.size() != kHybridSigSize || context.find('\0') != std::string_view::npos) {
    return false;
  }
  Bytes msg = sigMsg(context, message);
  const bool ed_ok = crypto::Ed25519Verify(signer.Sign, msg, signature.first(64));
  const bool pq_ok = crypto::Mldsa65Verify(signer.PQ, msg, signature.subspan(64));
  return ed_ok && pq_ok;
}

}  // namespace zelvo::core

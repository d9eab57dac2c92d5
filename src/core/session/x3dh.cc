#include "core/session/x3dh.h"

#include <tuple>
#include <utility>

#include "core/session/kdf.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/encapsulation_key.h"

namespace zelvo::core {
namespace {

struct Terms {
  Secret dh1, dh2, dh3;
};

// `x3dhB`: the initiator's three terms.
Result<Terms> x3dhB(const Identity& own, const crypto::X25519PrivateKey& ephemeral, ByteView one_time_public,
                    const Bundle& responder) {
  Terms t;
  for (auto [out, key, peer] : {std::tuple{&t.dh1, &own.DHKey(), one_time_public},
                                std::tuple{&t.dh2, &ephemeral, ByteView(responder.DH)},
                                std::tuple{&t.dh3, &ephemeral, one_time_public}}) {
    Result<Secret> dh = crypto::DH(*key, peer);
    if (!dh) return Fail(dh.error());
    *out = std::move(*dh);
  }
  return t;
}

// `x3dhA`: the responder's three terms, in the same order.
Result<Terms> x3dhA(const Identity& own, const crypto::X25519PrivateKey& one_time, ByteView ephemeral_public,
                    const Bundle& initiator) {
  Terms t;
  for (auto [out, key, peer] : {std::tuple{&t.dh1, &one_time, ByteView(initiator.DH)},
                                std::tuple{&t.dh2, &own.DHKey(), ephemeral_public},
                                std::tuple{&t.dh3, &one_time, ephemeral_public}}) {
    Result<Secret> dh = crypto::DH(*key, peer);
    if (!dh) return Fail(dh.error());
    *out = std::move(*dh);
  }
  return t;
}

Bytes associatedData(ByteView initiator_sign, ByteView initiator_dh, ByteView responder_sign,
                     ByteView responder_dh) {
  return Concat(initiator_sign, initiator_dh, responder_sign, responder_dh);
}

Bytes ownAsInitiator(const Identity& own, const Bundle& responder) {
  return associatedData(own.SignKey().PublicKey(), own.DHKey().PublicKey(), responder.Sign, responder.DH);
}

Bytes ownAsResponder(const Identity& own, const Bundle& initiator) {
  return associatedData(initiator.Sign, initiator.DH, own.SignKey().PublicKey(), own.DHKey().PublicKey());
}

}  // namespace

Result<Agreement> X3DHInitiate(const Identity& own, ByteView one_time_public, const Bundle& responder,
                               EphemeralSource new_ephemeral) {
  crypto::X25519PrivateKey ephemeral = new_ephemeral();
  Result<Terms> t = x3dhB(own, ephemeral, one_time_public, responder);
  if (!t) return Fail(t.error());
  Agreement a;
  a.SK = ikdf(kX3DHLabel, {t->dh1.span(), t->dh2.span(), t->dh3.span()});
  a.AD = ownAsInitiator(own, responder);
  a.Ephemeral = ToBytes(ephemeral.PublicKey());
  return a;
}

Result<Agreement> X3DHRespond(const Identity& own, const crypto::X25519PrivateKey& one_time,
                              ByteView ephemeral_public, const Bundle& initiator) {
  Result<Terms> t = x3dhA(own, one_time, ephemeral_public, initiator);
  if (!t) return Fail(t.error());
  Agreement a;
  a.SK = ikdf(kX3DHLabel, {t->dh1.span(), t->dh2.span(), t->dh3.span()});
  a.AD = ownAsResponder(own, initiator);
  return a;
}

Result<Agreement> PQXDHInitiate(const Identity& own, ByteView one_time_public, ByteView encapsulation_key,
                                const Bundle& responder, EphemeralSource new_ephemeral) {
  Result<mlkeminc::EncapsulationKey768> ek = mlkeminc::ParseEncapsulationKey(encapsulation_key);
  if (!ek) return Fail(ek.error());
  crypto::X25519PrivateKey ephemeral = new_ephemeral();
  Result<Terms> t = x3dhB(own, ephemeral, one_time_public, responder);
  if (!t) return Fail(t.error());
  mlkeminc::Encapsulation enc = ek->Encapsulate();
  Agreement a;
  a.SK = ikdf(kPQXDHLabel, {t->dh1.span(), t->dh2.span(), t->dh3.span(), enc.sharedSecret.span()});
  a.AD = ownAsInitiator(own, responder);
  a.Ephemeral = ToBytes(ephemeral.PublicKey());
  a.KEMCiphertext = std::move(enc.ciphertext);
  return a;
}

Result<Agreement> PQXDHRespond(const Identity& own, const crypto::X25519PrivateKey& one_time,
                               ByteView decapsulation_seed, ByteView ephemeral_public,
                               const Bundle& initiator, ByteView kem_ciphertext) {
  Result<mlkeminc::DecapsKey> dk = mlkeminc::NewDecapsKey(decapsulation_seed);
  if (!dk) return Fail(dk.error());
  Result<Terms> t = x3dhA(own, one_time, ephemeral_public, initiator);
  if (!t) return Fail(t.error());
  Result<Secret> ss = dk->Decaps(kem_ciphertext);
  if (!ss) {
    for (Secret* dh : {&t->dh1, &t->dh2, &t->dh3}) dh->Wipe();
    return Fail(ss.error());
  }
  Agreement a;
  a.SK = ikdf(kPQXDHLabel, {t->dh1.span(), t->dh2.span(), t->dh3.span(), ss->span()});
  a.AD = ownAsResponder(own, initiator);
  return a;
}

}  // namespace zelvo::core

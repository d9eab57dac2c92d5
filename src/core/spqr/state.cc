#include "core/spqr/state.h"

#include <array>
#include <limits>

#include "base/fatal.h"
#include "core/spqr/errors.h"
#include "core/spqr/sizes.h"
#include "core/spqr/steps.h"

namespace zelvo::core::spqr {
namespace {

using detail::StateFields;

// The fields a state must hold.
enum Hold : unsigned {
  kDK = 1u << 0,
  kHdr = 1u << 1,
  kEKV = 1u << 2,
  kM = 1u << 3,
  kCT1 = 1u << 4,
};

// Per state: its name, what it must hold, and the payload lengths of its
// encoder and decoder (0 for none).
struct Need {
  std::string_view name;
  unsigned hold;
  size_t enc;
  size_t dec;
};

constexpr std::array<Need, 12> kNeed = {{
    {"", 0, 0, 0},
    {"KeysUnsampled", 0, 0, 0},
    {"KeysSampled", kDK, 96, 0},
    {"HeaderSent", kDK, 1152, 960},
    {"Ct1Received", kDK | kCT1, 1152, 0},
    {"EkSentCt1Received", kDK | kCT1, 0, 160},
    {"NoHeaderReceived", 0, 0, 96},
    {"HeaderReceived", kHdr, 0, 1152},
    {"Ct1Sampled", kHdr | kM | kCT1, 960, 1152},
    {"EkReceivedCt1Sampled", kHdr | kEKV | kM | kCT1, 960, 0},
    {"Ct1Acknowledged", kHdr | kM | kCT1, 0, 1152},
    {"Ct2Sampled", 0, 160, 0},
}};

const Need& need(StateName s) { return kNeed[static_cast<size_t>(s)]; }

bool validate(const StateFields& f) {
  if (f.st == StateName::kNone || static_cast<size_t>(f.st) >= kNeed.size()) return false;
  // The last epoch of the range has no next one to move on to.
  if (f.ep == 0 || f.ep == std::numeric_limits<Epoch>::max() || (f.w != 32 && f.w != 192)) return false;
  if (f.auth.root.size() != kAuthBytes || f.auth.mac.size() != kAuthBytes) return false;
  const Need& n = need(f.st);
  if ((n.hold & kDK) && f.dk.size() != kDKBytes) return false;
  if ((n.hold & kHdr) && f.hdr.size() != kHdrBytes) return false;
  if ((n.hold & kEKV) && f.ekv.size() != kEKVBytes) return false;
  if ((n.hold & kM) && f.m.size() != kMBytes) return false;
  if ((n.hold & kCT1) && f.ct1.size() != kCT1Bytes) return false;
  if (n.enc != 0 && (!f.enc || f.enc->W() != f.w || f.enc->Msg().size() != n.enc)) return false;
  if (n.dec != 0 && (!f.dec || f.dec->W() != f.w || f.dec->Need() != n.dec / 2)) return false;
  return true;
}

StateFields cloneFields(const StateFields& f) {
  StateFields c;
  c.w = f.w;
  c.st = f.st;
  c.ep = f.ep;
  c.auth.root = f.auth.root;
  c.auth.mac = f.auth.mac;
  c.dk = f.dk;
  c.hdr = f.hdr;
  c.ekv = f.ekv;
  c.m = f.m;
  c.ct1 = f.ct1;
  if (f.enc) c.enc = f.enc->Clone();
  if (f.dec) c.dec = f.dec->Clone();
  return c;
}

// Runs one step on a copy of `f` and lets the copy replace `f` only when the
// step succeeds. On failure the copy goes out of scope and its secrets wipe
// themselves; on success moving over the fields wipes the old ones. The
// encoder's caches (no part of the state) are shared by the copy, so that a
// redundancy chunk does not rebuild every lane's interpolator each step; a
// failed step's caches are kept too.
template <class R, class Step>
Result<R> onCopy(StateFields& f, Step&& step) {
  StateFields c = cloneFields(f);
  Result<R> r = step(c);
  if (!r) {
    if (c.enc && f.enc) f.enc->TakeCaches(*c.enc);
    return r;
  }
  f = std::move(c);
  return r;
}

}  // namespace

std::string_view Name(StateName s) {
  size_t i = static_cast<size_t>(s);
  return i < kNeed.size() ? kNeed[i].name : std::string_view();
}

Result<SendResult> State::Send(const RandomSource& random) {
  if (!validate(f_)) return Fail(ErrCorruptState());
  return onCopy<SendResult>(f_, [&](StateFields& c) { return sendStep(c, random); });
}

Result<RecvResult> State::Recv(ByteView msg) {
  if (!validate(f_)) return Fail(ErrCorruptState());
  Result<Message> m = parseMsg(msg, static_cast<int>(f_.w));
  if (!m) return Fail(m.error());
  return onCopy<RecvResult>(f_, [&](StateFields& c) { return recvStep(c, *m); });
}

Result<SendResult> State::SendInPlace(const RandomSource& random) {
  if (!validate(f_)) return Fail(ErrCorruptState());
  return sendStep(f_, random);
}

Result<RecvResult> State::RecvInPlace(ByteView msg) {
  if (!validate(f_)) return Fail(ErrCorruptState());
  Result<Message> m = parseMsg(msg, static_cast<int>(f_.w));
  if (!m) return Fail(m.error());
  return recvStep(f_, *m);
}

State::State(const State& other) : f_(cloneFields(other.f_)) {}

State& State::operator=(const State& other) {
  if (this != &other) f_ = cloneFields(other.f_);
  return *this;
}

State State::Clone() const { return State(*this); }

Result<State> initW(bool responder, ByteView authKey, int width) {
  if (authKey.size() != kAuthBytes) Fatal("spqr: authKey должен быть 32 байта");
  State s;
  s.f_.w = width;
  s.f_.ep = 1;
  s.f_.auth = newAuth(authKey);
  if (responder) {
    Result<Decoder> dec = NewDecoder(width, 96);
    if (!dec) return Fail(dec.error());
    s.f_.dec = std::move(*dec);
    s.f_.st = StateName::kNoHeaderReceived;
  } else {
    s.f_.st = StateName::kKeysUnsampled;
  }
  return s;
}

Result<State> Init(bool responder, ByteView authKey) { return initW(responder, authKey, 192); }

}  // namespace zelvo::core::spqr

namespace zelvo::json {

using core::spqr::State;
using core::spqr::StateName;
using core::spqr::detail::StateFields;

void Codec<StateName>::Write(Writer& w, StateName s, unsigned) { w.String(core::spqr::Name(s)); }

namespace {

std::optional<StateName> nameOf(std::string_view text) {
  for (size_t i = 1; i < core::spqr::kNeed.size(); ++i) {
    if (text == core::spqr::kNeed[i].name) return static_cast<StateName>(i);
  }
  return std::nullopt;
}

}  // namespace

bool Codec<StateName>::Scan(Reader& r, StateName& out, unsigned) {
  std::string_view text;
  if (!r.Str(text)) return false;
  std::optional<StateName> name = nameOf(text);
  if (!name) return false;
  out = *name;
  return true;
}

Status Codec<StateName>::Read(const Value& v, StateName& out, unsigned) {
  if (!v.is_string()) return Fail(detail::TypeError("string", v));
  std::optional<StateName> name = nameOf(v.as_string());
  if (!name) return Fail(core::spqr::ErrCorruptState());
  out = *name;
  return {};
}

void Codec<State>::Write(Writer& w, const State& s, unsigned) { Codec<StateFields>::Write(w, s.f_, 0); }

bool Codec<State>::Scan(Reader& r, State& out, unsigned) {
  StateFields f;
  if (!ScanValue(r, f, 0) || !core::spqr::validate(f)) return false;
  out.f_ = std::move(f);
  return true;
}

Status Codec<State>::Read(const Value& v, State& out, unsigned) {
  if (!v.is_object()) return Fail(detail::TypeError("object", v));
  StateFields f;
  if (Status s = Codec<StateFields>::Read(v, f, 0); !s) return s;
  if (!core::spqr::validate(f)) return Fail(core::spqr::ErrCorruptState());
  out.f_ = std::move(f);
  return {};
}

}  // namespace zelvo::json

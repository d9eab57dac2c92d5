// The conversation pages' methods: reading a chat, sending texts, photos
// and recordings, reacting, editing, deleting, forwarding, planned
// messages, polls, and fetching, blurring, exporting and closing photos and
// recordings. Each checks what the page sent, calls one engine operation
// (or the photo blur) and shapes its reply.
#include "webhost/message_methods.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "i18n/err.h"
#include "pic/blur.h"
#include "pic/errors.h"
#include "webhost/args.h"
#include "webhost/errors.h"
#include "webhost/line_memo.h"
#include "webhost/method_kit.h"

namespace zelvo::webhost {
namespace {

using json::RawJson;

// Like the accessors below, it builds the error on first use and keeps it, so the reference stays
// good and nothing depends on the order in which statics are set up.
const Error& ErrNoPhotoBytes() {
  static const Error e = i18n::E("err.web.noPhotoBytes");
  return e;
}
const Error& ErrNoRecBytes() {
  static const Error e = i18n::E("err.web.noRecBytes");
  return e;
}
// Given by sendMedia when a wave value does not fit in a byte.
const Error& ErrRecPrepFail() {
  static const Error e = i18n::E("err.web.recPrepFail");
  return e;
}
// Covers both a failed blur and a rectangle whose far corner overflows; the blur's own error is
// not passed to the page.
const Error& ErrPhotoPrepFail() {
  static const Error e = i18n::E("err.web.photoPrepFail");
  return e;
}
const Error& ErrNoChoice() {
  static const Error e = i18n::E("err.web.noChoice");
  return e;
}

// Used by plan and createPoll, where the engine returns the ID of what it made.
RawJson idReply(const std::string& id) {
  json::Writer w;
  w.BeginObject();
  w.Key("id");
  w.String(id);
  w.EndObject();
  return RawJson{w.Take()};
}

// Lenient: a `since` that is no integer counts as absent.
struct LinesArgs {
  std::string cid;
  // Optional because 0 is a token too: with 0 the page gets an object holding all lines, with no
  // `since` the bare list.
  std::optional<int64_t> since;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &LinesArgs::cid), json::F("since", &LinesArgs::since)};
  }
};

// Shared by the methods that need nothing beyond one message in one chat, such as cancelPlan,
// closePoll and photo.
struct MsgArg {
  std::string cid;
  std::string msg;
  static constexpr auto JsonFields() { return std::tuple{json::F("cid", &MsgArg::cid), json::F("msg", &MsgArg::msg)}; }
};

// Read with args, which returns no error: a field left out keeps its default here, and it is for
// the engine to refuse an empty chat or text.
struct SendArgs {
  std::string cid;
  std::string text;
  std::string re;
  bool quiet = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &SendArgs::cid), json::F("text", &SendArgs::text), json::F("re", &SendArgs::re),
                      json::F("quiet", &SendArgs::quiet)};
  }
};

struct PhotoArgs {
  std::string cid;
  Bytes jpeg;
  int64_t w = 0;
  int64_t h = 0;
  bool once = false;
  std::string re;
  bool quiet = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &PhotoArgs::cid),    json::F("jpeg", &PhotoArgs::jpeg),
                      json::F("w", &PhotoArgs::w),        json::F("h", &PhotoArgs::h),
                      json::F("once", &PhotoArgs::once),  json::F("re", &PhotoArgs::re),
                      json::F("quiet", &PhotoArgs::quiet)};
  }
};

// Strict: the first four are required.
struct MediaArgs {
  // Optional so that a missing field can be told from an empty one: no `jpeg` gives ErrBadArgs, an
  // empty one ErrNoRecBytes. A `dur` of 0 counts as present.
  std::optional<std::string> cid;
  std::optional<Bytes> jpeg;
  std::optional<std::string> mime;
  std::optional<int64_t> dur;
  // Wider than the bytes it ends up as, so that a value out of range is seen: 300 is refused
  // instead of turning into 44.
  std::vector<int64_t> wave;
  bool once = false;
  std::string re;
  bool quiet = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &MediaArgs::cid),   json::F("jpeg", &MediaArgs::jpeg),
                      json::F("mime", &MediaArgs::mime), json::F("dur", &MediaArgs::dur),
                      json::F("wave", &MediaArgs::wave), json::F("once", &MediaArgs::once),
                      json::F("re", &MediaArgs::re),     json::F("quiet", &MediaArgs::quiet)};
  }
};

struct ForwardArgs {
  std::string cid;
  std::string msg;
  std::vector<std::string> to;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &ForwardArgs::cid), json::F("msg", &ForwardArgs::msg),
                      json::F("to", &ForwardArgs::to)};
  }
};

struct ReactArgs {
  std::string cid;
  std::string msg;
  std::string emo;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &ReactArgs::cid), json::F("msg", &ReactArgs::msg),
                      json::F("emo", &ReactArgs::emo)};
  }
};

struct EditArgs {
  std::string cid;
  std::string msg;
  std::string text;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &EditArgs::cid), json::F("msg", &EditArgs::msg), json::F("text", &EditArgs::text)};
  }
};

// `all` chooses between DeleteAll and DeleteMine. It does not mean every message: `ids` names the
// messages in both cases.
struct DelArgs {
  std::string cid;
  std::vector<std::string> ids;
  bool all = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &DelArgs::cid), json::F("ids", &DelArgs::ids), json::F("all", &DelArgs::all)};
  }
};

struct PlanArgs {
  std::string cid;
  std::string text;
  std::string re;
  int64_t at = 0;
  bool quiet = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &PlanArgs::cid), json::F("text", &PlanArgs::text), json::F("re", &PlanArgs::re),
                      json::F("at", &PlanArgs::at), json::F("quiet", &PlanArgs::quiet)};
  }
};

struct ReplanArgs {
  std::string cid;
  std::string msg;
  std::string text;
  int64_t at = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &ReplanArgs::cid), json::F("msg", &ReplanArgs::msg),
                      json::F("text", &ReplanArgs::text), json::F("at", &ReplanArgs::at)};
  }
};

// Neither the question nor the number of options is checked here; they go to CreatePoll as sent,
// and its error is returned.
struct PollArgs {
  std::string cid;
  std::string q;
  std::vector<std::string> opts;
  bool multi = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &PollArgs::cid), json::F("q", &PollArgs::q), json::F("opts", &PollArgs::opts),
                      json::F("multi", &PollArgs::multi)};
  }
};

// `ch` stays absent when the page sent none, or null: that is no choice,
// while an empty list takes the vote back.
struct VoteArgs {
  std::string cid;
  std::string msg;
  std::optional<std::vector<int64_t>> ch;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &VoteArgs::cid), json::F("msg", &VoteArgs::msg), json::F("ch", &VoteArgs::ch)};
  }
};

// Strict: both required.
struct MediaWant {
  // Only presence is required: an empty string passes and is looked up like another ID.
  std::optional<std::string> cid;
  std::optional<std::string> msg;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("cid", &MediaWant::cid), json::F("msg", &MediaWant::msg)};
  }
};

// Strict: both required.
struct BlurArgs {
  std::optional<Bytes> jpeg;
  // Each inner list is x, y, width, height; blurRegions refuses one of another length.
  std::optional<std::vector<std::vector<int64_t>>> rects;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("jpeg", &BlurArgs::jpeg), json::F("rects", &BlurArgs::rects)};
  }
};

// What a page may see of a message: its photo and recording references
// without the relay file ID, the file key and the digest.
core::Msg forPage(core::Msg m) {
  if (m.Photo) {
    m.Photo->File.clear();
    m.Photo->Key.clear();
    m.Photo->SHA.clear();
  }
  if (m.Media) {
    m.Media->File.clear();
    m.Media->Key.clear();
    m.Media->SHA.clear();
  }
  return m;
}

// Without `since` the reply is the list itself; with it (an integer), the
// changes since the lines of that token (see line_memo.h).
Result<RawJson> messages(Sess& s, const RawJson& a) {
  const LinesArgs in = args<LinesArgs>(a);
  std::vector<core::Msg> lines = s.e->Messages(in.cid);
  for (core::Msg& m : lines) {
    // The message is moved out and the result assigned back, which is well defined because
    // forPage's parameter is a separate object. Lines with neither reference skip the moves.
    if (m.Photo || m.Media) m = forPage(std::move(m));
  }
  if (!in.since) return replyOf(lines);
  std::vector<SentLine> sent;
  sent.reserve(lines.size());
  // Encoded after the references were stripped, so the memo keeps and compares only text that a
  // page may see.
  for (const core::Msg& m : lines) sent.push_back(SentLine{m.ID, json::Encode(m)});
  // A session without a memo answers token 0, which stands for nothing kept, so a page that sends
  // it back gets the whole list again.
  if (!s.lines) return RawJson{R"({"token":0,"all":)" + linesArray(sent) + "}"};
  return RawJson{s.lines->Reply(in.cid, *in.since, std::move(sent))};
}

Result<RawJson> send(Sess& s, const RawJson& a) {
  const SendArgs p = args<SendArgs>(a);
  return soft(s.e->SendTextOpt(p.cid, p.text, engine::SendOpt{.Re = p.re, .Quiet = p.quiet}));
}

Result<RawJson> sendPhoto(Sess& s, const RawJson& a) {
  const PhotoArgs p = args<PhotoArgs>(a);
  // Also catches a request without `jpeg`, which leaves the bytes empty.
  if (p.jpeg.empty()) return Fail(ErrNoPhotoBytes());
  // Width and height are passed on as the page gave them; they are not compared with the JPEG
  // here.
  return doneOr(s.e->SendPhotoOpt(p.cid, p.jpeg, p.w, p.h, p.once, engine::SendOpt{.Re = p.re, .Quiet = p.quiet}));
}

Result<RawJson> sendMedia(Sess& s, const RawJson& a) {
  Result<MediaArgs> p = need<MediaArgs>(a);
  if (!p) return Fail(p.error());
  // Presence is tested before the bytes are looked at, since reading an absent optional is
  // undefined.
  if (!p->cid || !p->jpeg || !p->mime || !p->dur) return Fail(ErrBadArgs());
  if (p->jpeg->empty()) return Fail(ErrNoRecBytes());
  Bytes wave;
  wave.reserve(p->wave.size());
  // One bad value refuses the whole recording: nothing is clamped, and the engine is not called.
  // Both 0 and 255 are accepted.
  for (int64_t v : p->wave) {
    if (v < 0 || v > 255) return Fail(ErrRecPrepFail());
    wave.push_back(static_cast<uint8_t>(v));
  }
  // The recording is moved rather than copied, so p->jpeg must not be read after this.
  engine::MediaIn in{
      .Data = std::move(*p->jpeg), .Mime = *p->mime, .Dur = *p->dur, .Wave = std::move(wave), .Once = p->once};
  return doneOr(s.e->SendMedia(*p->cid, in, engine::SendOpt{.Re = p->re, .Quiet = p->quiet}));
}

Result<RawJson> forward(Sess& s, const RawJson& a) {
  const ForwardArgs p = args<ForwardArgs>(a);
  return soft(s.e->Forward(p.cid, p.msg, p.to));
}

Result<RawJson> react(Sess& s, const RawJson& a) {
  const ReactArgs p = args<ReactArgs>(a);
  return soft(s.e->React(p.cid, p.msg, p.emo));
}

Result<RawJson> edit(Sess& s, const RawJson& a) {
  const EditArgs p = args<EditArgs>(a);
  return soft(s.e->Edit(p.cid, p.msg, p.text));
}

// Deleting on this device only never holds anyone back, so it has no
// notice to give.
Result<RawJson> del(Sess& s, const RawJson& a) {
  const DelArgs p = args<DelArgs>(a);
  // DeleteAll goes through soft because it can carry a notice back; DeleteMine only succeeds or
  // fails.
  if (p.all) return soft(s.e->DeleteAll(p.cid, p.ids));
  return doneOr(s.e->DeleteMine(p.cid, p.ids));
}

// Whatever the page sent is ignored.
Result<RawJson> self(Sess& s, const RawJson&) { return replyOf(s.e->Self()); }

Result<RawJson> plan(Sess& s, const RawJson& a) {
  const PlanArgs p = args<PlanArgs>(a);
  // The page needs the returned ID to name the planned message later, in replan, cancelPlan or
  // planNow.
  Result<std::string> id = s.e->PlanText(p.cid, p.text, p.at, engine::SendOpt{.Re = p.re, .Quiet = p.quiet});
  if (!id) return Fail(id.error());
  return idReply(*id);
}

// The page should send both text and time: one left out reaches the engine as an empty text or as
// 0, and this method cannot tell that from a value sent on purpose.
Result<RawJson> replan(Sess& s, const RawJson& a) {
  const ReplanArgs p = args<ReplanArgs>(a);
  return doneOr(s.e->Replan(p.cid, p.msg, p.text, p.at));
}

Result<RawJson> cancelPlan(Sess& s, const RawJson& a) {
  const MsgArg p = args<MsgArg>(a);
  return doneOr(s.e->CancelPlan(p.cid, p.msg));
}

Result<RawJson> planNow(Sess& s, const RawJson& a) {
  const MsgArg p = args<MsgArg>(a);
  return doneOr(s.e->SendPlanNow(p.cid, p.msg));
}

Result<RawJson> createPoll(Sess& s, const RawJson& a) {
  const PollArgs p = args<PollArgs>(a);
  Result<std::string> id = s.e->CreatePoll(p.cid, p.q, p.opts, p.multi);
  if (!id) return Fail(id.error());
  return idReply(*id);
}

Result<RawJson> vote(Sess& s, const RawJson& a) {
  const VoteArgs p = args<VoteArgs>(a);
  // Tests presence, not size, so that an empty list still reaches the engine.
  if (!p.ch) return Fail(ErrNoChoice());
  return soft(s.e->Vote(p.cid, p.msg, *p.ch));
}

Result<RawJson> closePoll(Sess& s, const RawJson& a) {
  const MsgArg p = args<MsgArg>(a);
  return soft(s.e->ClosePoll(p.cid, p.msg));
}

Result<RawJson> photo(Sess& s, const RawJson& a) {
  const MsgArg p = args<MsgArg>(a);
  return bytesReply(s.e->PhotoData(p.cid, p.msg));
}

Result<RawJson> media(Sess& s, const RawJson& a) {
  Result<MediaWant> p = need<MediaWant>(a);
  if (!p) return Fail(p.error());
  if (!p->cid || !p->msg) return Fail(ErrBadArgs());
  engine::MediaBytes got = s.e->MediaData(*p->cid, *p->msg);
  // Passing nullopt keeps "nothing found" apart from bytes that were found but are empty.
  if (!got.Found) return bytesReply(std::nullopt);
  return bytesReply(std::move(got.Data));
}

// Unlike photo, this can fail with an error of the engine's, which goes to the page unchanged.
Result<RawJson> exportPhoto(Sess& s, const RawJson& a) {
  const MsgArg p = args<MsgArg>(a);
  Result<Bytes> got = s.e->ExportPhoto(p.cid, p.msg);
  if (!got) return Fail(got.error());
  return bytesReply(std::move(*got));
}

// A notice to the engine with no result to check, so the reply is the same whether or not the
// message exists.
Result<RawJson> photoClosed(Sess& s, const RawJson& a) {
  const MsgArg p = args<MsgArg>(a);
  s.e->PhotoClosed(p.cid, p.msg);
  return emptyReply();
}

// Needs no session: it works only on the bytes in the request and hands the new JPEG straight
// back. The cheap checks on count and rectangles come first, so a bad request is refused before
// the image is processed.
Result<RawJson> blur(Sess&, const RawJson& a) {
  Result<BlurArgs> p = need<BlurArgs>(a);
  if (!p) return Fail(p.error());
  if (!p->jpeg || !p->rects) return Fail(ErrBadArgs());
  // Exactly kMostRegions rectangles are still accepted. Testing before the conversion also bounds
  // what blurRegions reserves.
  if (p->rects->size() > pic::kMostRegions) return Fail(pic::ErrTooManyRegions());
  Result<std::vector<pic::Region>> regions = blurRegions(*p->rects);
  if (!regions) return Fail(regions.error());
  Result<Bytes> out = pic::BlurJPEG(*p->jpeg, *regions);
  if (!out) return Fail(ErrPhotoPrepFail());
  return bytesReply(std::move(*out));
}

}  // namespace

// Turns each x, y, width, height into two corners. For example {50, 40, -20, 10} has its far
// corner at (30, 50), which gives min (30, 40) and max (50, 50). The first bad rectangle refuses
// the whole list, so a photo is never blurred in part; an empty list gives an empty result.
Result<std::vector<pic::Region>> blurRegions(const std::vector<std::vector<int64_t>>& rects) {
  std::vector<pic::Region> out;
  out.reserve(rects.size());
  for (const std::vector<int64_t>& r : rects) {
    // Must come before the reads below, which index four elements without a check.
    if (r.size() != 4) return Fail(ErrBadArgs());
    const int64_t x = r[0], y = r[1], w = r[2], h = r[3];
    // The page's numbers are any 64-bit values: a far corner that does not
    // fit is refused rather than wrapped.
    int64_t x2 = 0;
    int64_t y2 = 0;
    // Signed overflow is undefined in C++, so the sum is tested while it is made. With x at the
    // largest 64-bit value, a width of 1 is refused, while a width of -1 fits and passes.
    if (__builtin_add_overflow(x, w, &x2) || __builtin_add_overflow(y, h, &y2)) return Fail(ErrPhotoPrepFail());
    // Negative widths and heights select the same area; the blur cuts
    // whatever lies outside the photo.
    out.push_back(pic::Region{
        .min_x = std::min(x, x2), .min_y = std::min(y, y2), .max_x = std::max(x, x2), .max_y = std::max(y, y2)});
  }
  return out;
}

// The handlers are local to this file's unnamed namespace, so pages reach them only through the
// names given here: a new method needs its own entry, and renaming one breaks the pages that call
// it.
void addMessageMethods(MethodTable& t) {
  t.emplace("messages", messages);
  t.emplace("send", send);
  t.emplace("sendPhoto", sendPhoto);
  t.emplace("sendMedia", sendMedia);
  t.emplace("forward", forward);
  t.emplace("react", react);
  t.emplace("edit", edit);
  t.emplace("del", del);
  t.emplace("self", self);
  t.emplace("plan", plan);
  t.emplace("replan", replan);
  t.emplace("cancelPlan", cancelPlan);
  t.emplace("planNow", planNow);
  t.emplace("createPoll", createPoll);
  t.emplace("vote", vote);
  t.emplace("closePoll", closePoll);
  t.emplace("photo", photo);
  t.emplace("media", media);
  t.emplace("exportPhoto", exportPhoto);
  t.emplace("photoClosed", photoClosed);
  t.emplace("blur", blur);
}

}  // namespace zelvo::webhost

// The conversation pages' methods against a real engine: what each checks
// before the engine, the engine operation it reaches and the reply it
// shapes (notices of partial sends, references without their secrets,
// bytes, the blur's rectangles).
#include "webhost/message_methods.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"
#include "engine/life/coded_errors.h"
#include "page_methods.h"
#include "pic/codec.h"
#include "pic_fixtures.h"

namespace zelvo::webhost {
namespace {

using engine::EngineInternals;
using engine::testing::kBob;
using engine::testing::kCarol;

// The ends of the 64-bit range, used to push a rectangle's origin plus size past either limit.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Message IDs here are 32 characters long. kBobLine is given to stored lines, while kAbsent is
// never stored and so stands for an unknown message.
const std::string kBobLine(32, 'a');
const std::string kAbsent(32, '9');

class MessageMethods : public testing::PageMethods {
 protected:
  // What the refusals must leave alone: Bob's chat, the notes, the outbox.
  std::string Snapshot() {
    // Joining both chats' JSON and the outbox row count gives one string, so a single comparison
    // catches a changed line or a queued send.
    return json::Encode(EngineInternals::Messages(*e_, kBob)) + json::Encode(EngineInternals::Messages(*e_, "self")) +
           std::to_string(EngineInternals::OutboxRows(*e_));
  }
  // A JSON text member of a reply, parsed.
  static json::Value Member(const json::RawJson& reply, std::string_view name) {
    // The parsed document is local, so the member is returned by value. An absent member comes
    // back as a null value, which is why callers test is_null() to learn whether a reply has it.
    Result<json::Value> doc = json::Parse(reply.text);
    EXPECT_TRUE(doc && doc->is_object()) << reply.text;
    if (!doc || !doc->is_object()) return json::Value();
    for (const json::Member& m : doc->as_object()) {
      if (m.name == name) return m.value;
    }
    return json::Value();
  }
};

// Every check made before the engine answers without changing anything;
// the rows whose check passes reach the engine and give its answer.
TEST_F(MessageMethods, ArgumentChecksAnswerBeforeTheEngine) {
  // Gives the rows a real message to name, so their errors are not merely about a missing line.
  FromBob(kBobLine);
  struct Row {
    std::string method;
    std::string args;
    std::string want;
  };
  const std::string bob = std::string("\"") + kBob + "\"";
  // The braces are left off so that rows can append members. A repeated name overrides the earlier
  // one: adding an empty "jpeg" to this turns the three bytes of "AQID" into no recording, hence
  // err.web.noRecBytes.
  const std::string rec = "\"cid\":" + bob + ",\"jpeg\":\"AQID\",\"mime\":\"audio/webm\",\"dur\":1000";
  // Shape is checked first, then content. A wave level must fit in a byte, so 0 and 255 pass and
  // reach the engine while 256 and -1 stop before it. A vote with "ch" absent or null is refused,
  // but an empty list is a valid choice. In the blur rows, [1,2,3,4] is well formed and fails
  // because three bytes are no JPEG, whereas the kMax and kMin rows would also overflow when the
  // size is added to the origin.
  const std::vector<Row> rows = {
      // sendMedia is strict.
      {"sendMedia", "{}", "error err.web.badArgs"},
      {"sendMedia", "[]", "error err.web.badArgs"},
      {"sendMedia", "1", "error err.web.badArgs"},
      {"sendMedia", "", "error err.web.badArgs"},
      {"sendMedia", "{\"cid\":" + bob + ",\"mime\":\"audio/webm\",\"dur\":1000}", "error err.web.badArgs"},
      {"sendMedia", "{" + rec + ",\"cid\":null}", "error err.web.badArgs"},
      {"sendMedia", "{" + rec + ",\"dur\":\"long\"}", "error err.web.badArgs"},
      {"sendMedia", "{" + rec + ",\"wave\":[1,1.5]}", "error err.web.badArgs"},
      {"sendMedia", "{" + rec + ",\"jpeg\":\"\"}", "error err.web.noRecBytes"},
      {"sendMedia", "{" + rec + ",\"wave\":[0,255,256]}", "error err.web.recPrepFail"},
      {"sendMedia", "{" + rec + ",\"wave\":[-1]}", "error err.web.recPrepFail"},
      // Past the checks: three bytes are no recording for the engine.
      {"sendMedia", "{" + rec + ",\"wave\":[0,255]}", "error err.media.prep"},
      {"sendPhoto", "{}", "error err.web.noPhotoBytes"},
      {"sendPhoto", "[]", "error err.web.noPhotoBytes"},
      {"sendPhoto", "{\"cid\":" + bob + ",\"jpeg\":\"\"}", "error err.web.noPhotoBytes"},
      {"sendPhoto", "{\"cid\":" + bob + ",\"jpeg\":\"AQID\"}", "error err.photo.prep"},
      {"media", "{}", "error err.web.badArgs"},
      {"media", "{\"cid\":" + bob + "}", "error err.web.badArgs"},
      {"media", "{\"cid\":" + bob + ",\"msg\":null}", "error err.web.badArgs"},
      {"media", "{\"cid\":" + bob + ",\"msg\":7}", "error err.web.badArgs"},
      {"media", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\"}", "null"},
      {"photo", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\"}", "null"},
      {"photo", "[]", "null"},
      {"exportPhoto", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\"}", "error err.photo.none"},
      {"vote", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\"}", "error err.web.noChoice"},
      {"vote", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\",\"ch\":null}", "error err.web.noChoice"},
      {"vote", "{\"ch\":\"one\"}", "error err.web.noChoice"},
      // An empty list is a vote taken back: the engine answers.
      {"vote", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\",\"ch\":[]}", "error err.poll.group"},
      {"closePoll", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\"}", "error err.poll.group"},
      {"createPoll", "{}", "error err.poll.group"},
      {"blur", "{}", "error err.web.badArgs"},
      {"blur", "{\"jpeg\":\"AQID\"}", "error err.web.badArgs"},
      {"blur", "{\"jpeg\":\"AQID\",\"rects\":null}", "error err.web.badArgs"},
      {"blur", "{\"jpeg\":\"AQID\",\"rects\":[[1,2,3]]}", "error err.web.badArgs"},
      {"blur", "{\"jpeg\":\"AQID\",\"rects\":[\"a\"]}", "error err.web.badArgs"},
      {"blur", "{\"jpeg\":\"AQID\",\"rects\":[[1,2,3,4]]}", "error err.web.photoPrepFail"},
      {"blur", "{\"jpeg\":\"AQID\",\"rects\":[[" + std::to_string(kMax) + ",0,1,1]]}", "error err.web.photoPrepFail"},
      {"blur", "{\"jpeg\":\"AQID\",\"rects\":[[0," + std::to_string(kMin) + ",1,-1]]}", "error err.web.photoPrepFail"},
      {"edit", "{}", "error err.contact.none"},
      {"react", "{\"cid\":" + bob + ",\"msg\":\"" + kAbsent + "\",\"emo\":\"👍\"}", "error err.msg.none"},
      {"del", "{\"cid\":" + bob + ",\"ids\":[\"" + kAbsent + "\"]}", "error err.msg.none"},
      {"del", "{\"cid\":" + bob + ",\"ids\":[],\"all\":true}", "error err.edit.delMax"},
      {"replan", "{\"cid\":" + bob + ",\"msg\":\"" + kAbsent + "\",\"text\":\"x\",\"at\":1}", "error err.plan.none"},
      {"plan", "{\"cid\":" + bob + ",\"text\":\"позже\",\"at\":1}", "error err.plan.time"},
      {"forward", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\",\"to\":[]}", "error err.fwd.to"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.args);
    // Taken anew for each row, so a change is blamed on the row that made it and not on those
    // after it.
    const std::string before = Snapshot();
    EXPECT_EQ(Outcome(Run(row.method, row.args)), row.want);
    EXPECT_EQ(Snapshot(), before) << "a refused call changed the engine";
  }
}

TEST_F(MessageMethods, TwentyOneRectanglesAnswerThePlainBlurError) {
  std::string rects = "[";
  for (int i = 0; i < 21; ++i) rects += std::string(i ? "," : "") + "[0,0,1,1]";
  rects += "]";
  // A real JPEG, so that the number of rectangles is the only thing left to refuse.
  const Bytes jpeg = pic::testing::PatternJPEG(32, 24);
  Result<json::RawJson> r = Run("blur", "{\"jpeg\":\"" + Base64(jpeg) + "\",\"rects\":" + rects + "}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "pic: слишком много областей");
  // Unlike the other blur refusals, this one carries message text alone, so a page cannot look it
  // up by code.
  EXPECT_FALSE(i18n::Code(r.error()).has_value()) << "the page gets no code for it";
  // Twenty are taken.
  rects = "[";
  // The same rectangles with one fewer succeed, which puts the limit at exactly twenty.
  for (int i = 0; i < 20; ++i) rects += std::string(i ? "," : "") + "[0,0,1,1]";
  rects += "]";
  EXPECT_TRUE(Run("blur", "{\"jpeg\":\"" + Base64(jpeg) + "\",\"rects\":" + rects + "}"));
}

// A rectangle is x, y, width and height, and either size may be negative. Adding it to the origin
// gives the opposite corner, and the smaller coordinates come first: 100 - 20 = 80 and 50 - 10 =
// 40, so {100, 50, -20, -10} becomes (80, 40)-(100, 50).
TEST_F(MessageMethods, RectanglesBecomeTheirCornersInCheckedArithmetic) {
  struct Row {
    std::vector<int64_t> rect;
    std::optional<pic::Region> want;  // none: err.web.photoPrepFail
  };
  // Extreme values are fine as long as the sum fits: kMin + kMax is -1, and kMax plus a width of 0
  // stays kMax. One step further on either axis, such as kMax + 1 or kMin - 1, must be refused,
  // because signed overflow is undefined in C++ and could not be detected after the fact.
  const std::vector<Row> rows = {
      {{100, 50, -20, -10}, pic::Region{80, 40, 100, 50}},
      {{80, 40, 20, 10}, pic::Region{80, 40, 100, 50}},
      {{-5, -5, 3, 3}, pic::Region{-5, -5, -2, -2}},
      {{kMax, 0, 0, 0}, pic::Region{kMax, 0, kMax, 0}},
      {{kMax, 0, -1, 1}, pic::Region{kMax - 1, 0, kMax, 1}},
      {{kMin, 0, kMax, 1}, pic::Region{kMin, 0, -1, 1}},
      {{kMax, 0, 1, 1}, std::nullopt},
      {{0, kMax, 1, 1}, std::nullopt},
      {{kMin, 0, -1, 1}, std::nullopt},
      {{0, kMin, 0, kMin}, std::nullopt},
      {{kMax, kMin, kMax, kMin}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(json::Encode(row.rect));
    Result<std::vector<pic::Region>> got = blurRegions({row.rect});
    if (!row.want) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(i18n::E("err.web.photoPrepFail"))) << got.error().Message();
      // A refused row has no regions to read, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0], *row.want);
  }
}

// The blurred photo differs inside (80, 40)-(100, 50) from the same photo
// encoded again without a region, and matches it away from that area.
TEST_F(MessageMethods, BlurChangesOnlyTheSelectedArea) {
  const std::string jpeg = Base64(pic::testing::PatternJPEG(160, 120, 95));
  // Sends the photo through the page method and decodes the reply. ASSERT macros need a void
  // function, so failures here are recorded with EXPECT and give an empty image, which the size
  // checks below then stop on.
  auto blurred = [&](const std::string& rects) -> pic::Image {
    Result<json::RawJson> r = Run("blur", "{\"jpeg\":\"" + jpeg + "\",\"rects\":" + rects + "}");
    EXPECT_TRUE(r) << r.error().Message();
    if (!r) return {};
    Result<Bytes> out = json::Decode<Bytes>(r->text);
    EXPECT_TRUE(out);
    Result<pic::Image> img = pic::DecodeJPEG(out ? *out : Bytes());
    EXPECT_TRUE(img);
    return img ? *img : pic::Image();
  };
  // Taking the reference through the same call gives it the same re-encoding, so JPEG loss does
  // not show up as blur.
  const pic::Image plain = blurred("[[5,5,0,0]]");  // an empty region: nothing blurred
  const pic::Image b = blurred("[[100,50,-20,-10]]");
  // meanDiff reads fixed coordinates up to 160 by 120, so a smaller image has to end the test
  // before it is indexed.
  ASSERT_EQ(b.width, 160);
  ASSERT_EQ(b.height, 120);
  ASSERT_EQ(plain.width, 160);
  // Averages the absolute difference over the three colour channels, with the right and bottom
  // bounds excluded. For the inner area that is 16 by 6 pixels, or 288 samples.
  auto meanDiff = [&](int x0, int y0, int x1, int y1) {
    int64_t sum = 0, n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        for (int c = 0; c < 3; ++c) sum += std::abs(int(plain.At(x, y)[c]) - int(b.At(x, y)[c]));
        n += 3;
      }
    }
    return static_cast<double>(sum) / static_cast<double>(n);
  };
  // Two pixels inside each edge of the region, so the border does not weaken the average.
  const double inside = meanDiff(82, 42, 98, 48);
  // Both areas keep at least ten pixels away from the region, because JPEG codes pixels in blocks
  // and a change near the edge spreads through its block. The two means are added, so a sum below
  // 1 bounds each of them.
  const double outside = meanDiff(0, 0, 60, 30) + meanDiff(120, 70, 160, 120);
  EXPECT_GT(inside, 8.0);
  EXPECT_LT(outside, 1.0) << "inside " << inside;
}

TEST_F(MessageMethods, SendAnswersTheNoticeOfMembersHeldBack) {
  // Pages name a group as "g" plus its ID. Lines() takes the bare ID, hence the substr(1) calls
  // below.
  const std::string g = "g" + AliceGroup({kBob});
  EXPECT_EQ(Outcome(Run("send", std::string("{\"cid\":\"") + kBob + "\",\"text\":\"привет\"}")), "{}");
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).back().Text, "привет");

  AsDesktop();
  Result<json::RawJson> r = Run("send", "{\"cid\":\"" + g + "\",\"text\":\"всем\",\"quiet\":true}");
  ASSERT_TRUE(r) << r.error().Message();
  // A partial send is still a success: the line is stored and the reply adds a notice, once as a
  // key with parameters for translation and once as finished text.
  EXPECT_EQ(json::Serialize(Member(*r, "noticeCode")), R"({"k":"err.someOld","p":{"n":"1"}})");
  EXPECT_EQ(Member(*r, "notice").as_string(), engine::ErrSomeOld::Make(1).Message());
  const std::vector<core::Msg> lines = Lines(g.substr(1));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().Text, "всем");
  EXPECT_TRUE(lines.back().Quiet);
  // The queue entry refers to the line by ID, which ties the member held back to this very
  // message.
  std::vector<engine::GroupPending> held = EngineInternals::OldQ(*e_);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Msg, lines.back().ID) << "kept for the member on the old version";

  // Deleting for everyone holds the member back too; deleting here never does.
  const std::string id = lines.back().ID;
  r = Run("del", "{\"cid\":\"" + g + "\",\"ids\":[\"" + id + "\"],\"all\":true}");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(json::Serialize(Member(*r, "noticeCode")), R"({"k":"err.someOld","p":{"n":"1"}})");
  // The line deleted for everyone can still be named here, and this second call is what takes it
  // out of the local list, as the loop below checks.
  EXPECT_EQ(Outcome(Run("del", "{\"cid\":\"" + g + "\",\"ids\":[\"" + id + "\"]}")), "{}");
  for (const core::Msg& m : Lines(g.substr(1))) EXPECT_NE(m.ID, id);
}

TEST_F(MessageMethods, ForwardReachingTwoOfThreeChatsAnswersANotice) {
  constexpr char kKeyless[] = "00000000000000d0";
  KeylessContact(kKeyless);
  FromBob(kBobLine);
  // The contact without a key stands between two that work, so forwarding has to carry on after a
  // failure. Two of three succeed, and Carol's chat shows that the one after the failure was
  // served.
  Result<json::RawJson> r = Run("forward", std::string("{\"cid\":\"") + kBob + "\",\"msg\":\"" + kBobLine +
                                               "\",\"to\":[\"self\",\"" + kKeyless + "\",\"" + kCarol + "\"]}");
  ASSERT_TRUE(r) << r.error().Message();
  // Serialised and decoded again to get a typed text, whose parameters are strings even when they
  // hold numbers.
  Result<i18n::Text> code = json::Decode<i18n::Text>(json::Serialize(Member(*r, "noticeCode")));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->k, "err.fwdPartial");
  EXPECT_EQ(code->p["done"], "2");
  EXPECT_EQ(code->p["of"], "3");
  EXPECT_FALSE(Member(*r, "notice").as_string().empty());
  EXPECT_EQ(EngineInternals::Messages(*e_, "self").size(), 1u);
  EXPECT_EQ(EngineInternals::Messages(*e_, kCarol).size(), 1u);
}

// The page never gets the relay file ID, the file key or the digest; the
// stored line keeps them.
TEST_F(MessageMethods, MessagesHideTheFileReferences) {
  // Each value has its own fill byte, so the encoded forms differ and a leak shows which reference
  // it came from.
  const Bytes key(32, 0x5a), sha(32, 0x6b), mkey(32, 0x7c), msha(32, 0x8d);
  const std::string file = "Zm6xCtZbXxD6cZQ9E56fX4A", mfile = "bWVkaWFmaWxlbmFtZWlkeHk";
  core::Msg photo{.ID = std::string(32, 'b'), .At = clock_.Now().count()};
  photo.Photo = core::PhotoRef{.File = file, .Key = key, .SHA = sha, .Size = 900, .W = 8, .H = 6};
  core::Msg voice{.ID = std::string(32, 'c'), .At = clock_.Now().count()};
  voice.Media = core::MediaRef{.File = mfile, .Key = mkey, .SHA = msha, .Size = 700, .Dur = 1500, .Mime = "audio/webm"};
  // Added straight to the chat rather than sent, so the references are known values the reply can
  // be searched for.
  ASSERT_TRUE(EngineInternals::AddLine(*e_, kBob, photo));
  ASSERT_TRUE(EngineInternals::AddLine(*e_, kBob, voice));
  FromBob(kBobLine);

  Result<json::RawJson> r = Run("messages", std::string("{\"cid\":\"") + kBob + "\"}");
  ASSERT_TRUE(r) << r.error().Message();
  for (const std::string& secret : {Base64(key), Base64(sha), Base64(mkey), Base64(msha), file, mfile}) {
    EXPECT_EQ(r->text.find(secret), std::string::npos) << secret << " in " << r->text;
  }
  Result<std::vector<core::Msg>> lines = json::Decode<std::vector<core::Msg>>(r->text);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  // Only the secret parts are blanked. The page still needs the size and duration to lay out a
  // line before loading its file.
  EXPECT_EQ((*lines)[0].Photo->W, 8) << "the rest of the reference stays";
  EXPECT_EQ((*lines)[1].Media->Dur, 1500);
  EXPECT_EQ((*lines)[2].ID, kBobLine);
  // Blanking has to happen on a copy. If it reached the stored line, the key needed to open the
  // file would be lost.
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob)[0].Photo->Key, key) << "the stored line is unchanged";

  // An unknown chat, or arguments that are no object, give an empty list and not an error.
  EXPECT_EQ(Outcome(Run("messages", "{\"cid\":\"nobody\"}")), "[]");
  EXPECT_EQ(Outcome(Run("messages", "7")), "[]");
}

// "messages" with `since`: the first reply holds every line, each later one
// only what changed, and a page that applies it holds what a full read
// gives; no reply carries a file reference.
TEST_F(MessageMethods, MessagesSinceATokenCarryOnlyTheChanges) {
  const std::string cid = std::string("\"cid\":\"") + kBob + "\"";
  auto line = [&](char fill, std::string text) {
    core::Msg m{.ID = std::string(32, fill), .At = clock_.Now().count(), .Text = std::move(text)};
    // Inside a lambda this leaves only the lambda; the test itself goes on.
    ASSERT_TRUE(EngineInternals::AddLine(*e_, kBob, m));
  };
  line('1', "one");
  line('2', "two");
  line('3', "three");
  // The page's copy: line texts by position, and how it applies a reply.
  std::vector<std::string> page;
  // Zero stands for a page that holds nothing yet, so the first request gets the whole list.
  int64_t token = 0;
  auto texts = [](const json::Value& list) {
    std::vector<std::string> out;
    for (const json::Value& v : list.as_array()) out.push_back(json::Serialize(v));
    return out;
  };
  auto apply = [&](const json::RawJson& r) {
    token = Member(r, "token").as_int();
    if (json::Value all = Member(r, "all"); !all.is_null()) {
      page = texts(all);
      return;
    }
    std::set<std::string> gone;
    // Kept in a named value because a range-for may not extend the life of a temporary that
    // as_array() is called on. The same goes for the changed lines below.
    const json::Value gone_ids = Member(r, "gone");
    for (const json::Value& id : gone_ids.as_array()) gone.insert(id.as_string());
    std::map<std::string, std::string> upd;
    const json::Value changed = Member(r, "upd");
    // Relies on the ID being the first member of a line's JSON.
    for (const json::Value& v : changed.as_array()) upd[v.as_object()[0].value.as_string()] = json::Serialize(v);
    std::vector<std::string> next;
    for (const std::string& l : page) {
      const std::string id = json::Parse(l)->as_object()[0].value.as_string();
      if (gone.contains(id)) continue;
      next.push_back(upd.contains(id) ? upd[id] : l);
    }
    for (const std::string& l : texts(Member(r, "add"))) next.push_back(l);
    page = next;
  };
  // A plain read uses up no token: one happens between two requests with `since` below, and their
  // tokens still differ by one.
  auto full = [&] { return texts(*json::Parse(Run("messages", "{" + cid + "}")->text)); };
  auto since = [&] { return Run("messages", "{" + cid + ",\"since\":" + std::to_string(token) + "}"); };

  Result<json::RawJson> first = since();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_FALSE(Member(*first, "all").is_null());
  apply(*first);
  EXPECT_EQ(page, full());

  // A line gone, one edited in place, one photo added.
  EngineInternals::Chat(*e_, kBob).Remove({std::string(32, '1')});
  EngineInternals::Chat(*e_, kBob).Find(std::string(32, '2'))->Text = "two, edited";
  const Bytes key(32, 0x5a);
  core::Msg photo{.ID = std::string(32, '4'), .At = clock_.Now().count()};
  photo.Photo = core::PhotoRef{.File = "Zm6xCtZbXxD6cZQ9E56fX4A", .Key = key, .SHA = key, .Size = 900, .W = 8, .H = 6};
  ASSERT_TRUE(EngineInternals::AddLine(*e_, kBob, photo));

  Result<json::RawJson> next = since();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_TRUE(Member(*next, "all").is_null()) << next->text;
  EXPECT_EQ(json::Serialize(Member(*next, "gone")), "[\"" + std::string(32, '1') + "\"]");
  EXPECT_EQ(Member(*next, "upd").as_array().size(), 1u);
  EXPECT_EQ(Member(*next, "add").as_array().size(), 1u);
  for (const std::string& secret : {Base64(key), std::string("Zm6xCtZbXxD6cZQ9E56fX4A")}) {
    EXPECT_EQ(next->text.find(secret), std::string::npos) << next->text;
  }
  apply(*next);
  EXPECT_EQ(page, full());

  // Nothing changed: empty lists. An old token: every line again.
  const int64_t old = token;
  Result<json::RawJson> same = since();
  ASSERT_TRUE(same);
  // The token rises by one even when nothing changed, so a page that ignored an empty reply would
  // be sent the whole list next time.
  EXPECT_EQ(same->text, R"({"token":)" + std::to_string(token + 1) + R"(,"add":[],"upd":[],"gone":[]})");
  apply(*same);
  Result<json::RawJson> stale = Run("messages", "{" + cid + ",\"since\":" + std::to_string(old) + "}");
  ASSERT_TRUE(stale);
  EXPECT_FALSE(Member(*stale, "all").is_null());
  // A `since` that is no integer is absent: the plain list.
  EXPECT_EQ(Outcome(Run("messages", "{" + cid + ",\"since\":\"7\"}")), Outcome(Run("messages", "{" + cid + "}")));
}

TEST_F(MessageMethods, PlannedMessagesPollsAndPhotosReachTheEngine) {
  const std::string g = "g" + AliceGroup({kBob, kCarol});
  const std::string bob = std::string("\"") + kBob + "\"";
  // One minute ahead of the test clock, because a plan for a time already past is refused with
  // err.plan.time.
  const int64_t at = clock_.Now().count() + 60'000;

  Result<json::RawJson> r = Run("plan", "{\"cid\":" + bob + ",\"text\":\"позже\",\"at\":" + std::to_string(at) + "}");
  ASSERT_TRUE(r) << r.error().Message();
  const std::string planned = Member(*r, "id").as_string();
  ASSERT_EQ(planned.size(), 32u);
  EXPECT_EQ(Outcome(Run("replan", "{\"cid\":" + bob + ",\"msg\":\"" + planned +
                                      "\",\"text\":\"ещё позже\",\"at\":" + std::to_string(at + 1000) + "}")),
            "{}");
  // Replanning keeps the message's ID and place and changes its text and time.
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).back().Text, "ещё позже");
  EXPECT_EQ(Outcome(Run("planNow", "{\"cid\":" + bob + ",\"msg\":\"" + planned + "\"}")), "{}");
  EXPECT_NE(EngineInternals::Messages(*e_, kBob).back().State, core::kPlanned);
  r = Run("plan", "{\"cid\":" + bob + ",\"text\":\"отменю\",\"at\":" + std::to_string(at) + "}");
  ASSERT_TRUE(r);
  // Counted with the second plan already in the chat, so cancelling it must leave exactly one line
  // fewer.
  const size_t lines = EngineInternals::Messages(*e_, kBob).size();
  EXPECT_EQ(Outcome(Run("cancelPlan", "{\"cid\":" + bob + ",\"msg\":\"" + Member(*r, "id").as_string() + "\"}")), "{}");
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).size(), lines - 1);

  r = Run("createPoll", "{\"cid\":\"" + g + "\",\"q\":\" Куда? \",\"opts\":[\"кино\",\"парк\"],\"multi\":false}");
  ASSERT_TRUE(r) << r.error().Message();
  const std::string poll = Member(*r, "id").as_string();
  // The poll allows a single choice, so two are refused. One is taken, an empty list withdraws it,
  // and once the poll is closed even a valid choice fails.
  EXPECT_EQ(Outcome(Run("vote", "{\"cid\":\"" + g + "\",\"msg\":\"" + poll + "\",\"ch\":[0,1]}")),
            "error err.poll.vote");
  EXPECT_EQ(Outcome(Run("vote", "{\"cid\":\"" + g + "\",\"msg\":\"" + poll + "\",\"ch\":[1]}")), "{}");
  EXPECT_EQ(Outcome(Run("vote", "{\"cid\":\"" + g + "\",\"msg\":\"" + poll + "\",\"ch\":[]}")), "{}");
  EXPECT_EQ(Outcome(Run("closePoll", "{\"cid\":\"" + g + "\",\"msg\":\"" + poll + "\"}")), "{}");
  EXPECT_EQ(Outcome(Run("vote", "{\"cid\":\"" + g + "\",\"msg\":\"" + poll + "\",\"ch\":[0]}")),
            "error err.poll.closed");

  // The engine prepares the picture before storing it, so it has to be decodable; three arbitrary
  // bytes would end in err.photo.prep.
  const Bytes jpeg = pic::testing::PatternJPEG(64, 48);
  EXPECT_EQ(Outcome(Run("sendPhoto", "{\"cid\":\"self\",\"jpeg\":\"" + Base64(jpeg) + "\",\"w\":64,\"h\":48}")), "{}");
  const std::vector<core::Msg> notes = EngineInternals::Messages(*e_, "self");
  ASSERT_EQ(notes.size(), 1u);
  ASSERT_TRUE(notes[0].Photo);
  r = Run("photo", "{\"cid\":\"self\",\"msg\":\"" + notes[0].ID.str() + "\"}");
  ASSERT_TRUE(r);
  Result<Bytes> got = json::Decode<Bytes>(r->text);
  ASSERT_TRUE(got);
  EXPECT_TRUE(pic::DecodeJPEG(*got)) << "the stored photo comes back as a JPEG";
  // Exporting gives the same encoded bytes as viewing, so the two replies can be compared as text.
  EXPECT_EQ(Outcome(Run("exportPhoto", "{\"cid\":\"self\",\"msg\":\"" + notes[0].ID.str() + "\"}")), r->text);
  EXPECT_EQ(Outcome(Run("photoClosed", "{\"cid\":\"self\",\"msg\":\"" + notes[0].ID.str() + "\"}")), "{}");

  // The method takes no arguments, so an array serves as well as an object.
  EXPECT_EQ(Outcome(Run("self", "[]")), json::Encode(e_->Self()));
  Result<engine::SelfInfo> self = json::Decode<engine::SelfInfo>(Run("self", "{}")->text);
  ASSERT_TRUE(self);
  EXPECT_GT(self->Last, 0);
}

TEST_F(MessageMethods, ReactAndEditGoThroughToTheChat) {
  FromBob(kBobLine);
  const std::string bob = std::string("\"") + kBob + "\"";
  // Reacting to someone else's message is allowed, while editing it below is not.
  EXPECT_EQ(Outcome(Run("react", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\",\"emo\":\"👍\"}")), "{}");
  EXPECT_EQ(Outcome(Run("react", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\",\"emo\":\"nope\"}")),
            "error err.edit.emoji");
  EXPECT_EQ(Outcome(Run("edit", "{\"cid\":" + bob + ",\"msg\":\"" + kBobLine + "\",\"text\":\"моё\"}")),
            "error err.edit.notMine");
  ASSERT_TRUE(Run("send", "{\"cid\":" + bob + ",\"text\":\"первое\"}"));
  // The line just sent is the last in the chat, which is how the test learns its ID: the reply to
  // "send" does not carry one.
  const std::string mine = EngineInternals::Messages(*e_, kBob).back().ID;
  EXPECT_EQ(Outcome(Run("edit", "{\"cid\":" + bob + ",\"msg\":\"" + mine + "\",\"text\":\"второе\"}")), "{}");
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).back().Text, "второе");
}

}  // namespace
}  // namespace zelvo::webhost

// The account pack between a phone and a new desktop: what it carries and
// leaves out, the history windows and thumbnail limits, and the checks of
// the downloaded file and of the pack's records.
#include <gtest/gtest.h>

#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/seal_fixture.h"
#include "crypto/hash.h"
#include "engine/errors.h"
#include "engine/devices/link_pack.h"
#include "engine/peer_world.h"
#include "store/chunk_stream.h"
#include "store/link_pack.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

using testing::ExpectErr;
using testing::kAlice;
using testing::kBob;
using testing::kDay;

// The phone with Bob as its contact, and a blank desktop engine that the
// phone has put into its device list as device 8.
class LinkPackTest : public testing::EngineWorld {
 protected:
  void SetUp() override {
    phone_ = Open();
    ASSERT_TRUE(phone_);
    auto desk = Engine::OpenOn(desk_disk_, desk_vault_, relay_.Base(), clock_, Options());
    ASSERT_TRUE(desk.has_value());
    desk_ = std::move(*desk);
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      core::testing::Connect(a, bob_, kBob, kAlice);
      EngineInternals::With(*desk_, [&](core::Account& d, State&, Prefs&) {
        d.DevID = core::DevID{8};
        const UnixMillis now = clock_.Now();
        core::EnsureDevices(a, now);
        auto list = core::LinkDevice(a, core::ThisDevice(d, "Компьютер", core::kKindDesktop, now), d.BoxSecret, now);
        ASSERT_TRUE(list.has_value()) << list.error().Message();
      });
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
    EngineInternals::SetThumb(*phone_, [](ByteView photo) -> Result<Bytes> { return Bytes(photo.begin(), photo.end()); });
  }

  core::Msg Line(const std::string& id, int64_t ago, bool mine = false, int64_t state = 0) {
    core::Msg m;
    m.ID = id;
    m.At = clock_.Now().count() - ago;
    m.Mine = mine;
    m.State = state;
    m.Text = id;
    return m;
  }
  core::Msg Photo(const std::string& id, int64_t ago, bool once = false) {
    core::Msg m = Line(id, ago);
    m.Photo = core::PhotoRef{.File = "f", .Key = Bytes(32, 1), .SHA = Bytes(32, 2), .Size = 900, .W = 4, .H = 3, .Once = once};
    return m;
  }
  void Add(const std::string& chat, core::Msg m) { ASSERT_TRUE(EngineInternals::AddLine(*phone_, chat, std::move(m))); }

  // Builds on the phone and adopts on the desktop.
  int64_t Carry() {
    auto built = EngineInternals::BuildLink(*phone_, key_);
    EXPECT_TRUE(built) << built.error().Message();
    if (!built) return -1;
    Status adopted = EngineInternals::AdoptLink(*desk_, built->pack, key_);
    EXPECT_TRUE(adopted) << adopted.error().Message();
    return built->days;
  }
  const core::Msg* Find(const std::vector<core::Msg>& msgs, const std::string& id) {
    for (const core::Msg& m : msgs) {
      if (m.ID == id) return &m;
    }
    return nullptr;
  }
  bool DeskLinked() {
    bool linked = false;
    EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) { linked = a.Owner.has_value(); });
    return linked;
  }
  // The record names of a pack, in order.
  std::vector<std::string> Names(ByteView pack) {
    std::vector<std::string> names;
    store::ViewSource src(pack);
    auto read = store::ReadLinkPack(src, key_, [&](std::string_view name, ByteView) -> Status {
      names.emplace_back(name);
      return {};
    });
    EXPECT_TRUE(read) << read.error().Message();
    return names;
  }

  Bytes key_ = Bytes(32, 7);
  core::Account bob_ = core::NewAccount();
  std::unique_ptr<Engine> phone_;
  std::shared_ptr<store::testkit::FaultDisk> desk_disk_ =
      std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault desk_vault_;
  std::unique_ptr<Engine> desk_;
};

TEST_F(LinkPackTest, CarriesTheVisibleHistoryAsTheNewDeviceMayShowIt) {
  Add(kBob, Line("pending", 3 * kDay, true, core::kQueued));
  Add(kBob, Line("planned", 0, true, core::kPlanned));
  Add(kBob, Photo("once", kDay, true));
  Add(kBob, Photo("thumbed", kDay));
  ASSERT_TRUE(EngineInternals::PutMedia(*phone_, kBob, "thumbed", ToBytes("jpeg")));
  Add(kBob, Photo("nofile", kDay));
  core::Msg voice = Line("voice", kDay);
  voice.Media = core::MediaRef{.File = "v", .Key = Bytes(32, 1), .SHA = Bytes(32, 2), .Size = 700, .Dur = 1500,
                               .Mime = "audio/ogg", .Wave = Bytes{1, 2, 3}};
  Add(kBob, voice);
  Add(kBob, Line("old", 91 * kDay));
  EngineInternals::With(*phone_, [&](core::Account&, State&, Prefs& p) {
    p.DefaultTimer = 3600;
    p.SelfTimer = 300;
    p.Chats[kBob] = ChatPrefs{.Pin = 5, .Archived = false, .MuteUntil = 9, .Color = 2, .Wall = 3, .Sound = "bell",
                              .Draft = "черновик"};
    p.Chats["0000000000000bad"] = ChatPrefs{.Pin = 7};  // no such chat
    p.Chats["self"] = ChatPrefs{.Sound = "bell"};     // nothing carried is set
    p.Folders = {Folder{"Работа", {kBob}}, Folder{"Пусто", {"0000000000000bad"}}};
  });

  EXPECT_EQ(Carry(), 90);
  auto lines = EngineInternals::Messages(*desk_, kBob);
  std::vector<std::string> ids;
  for (const core::Msg& m : lines) ids.push_back(m.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"pending", "thumbed", "nofile", "voice"}));
  EXPECT_EQ(Find(lines, "pending")->State, core::kSent);
  EXPECT_EQ(*Find(lines, "thumbed")->Photo, (core::PhotoRef{.Size = 0, .W = 4, .H = 3}));
  EXPECT_EQ(EngineInternals::Media(*desk_, kBob, "thumbed"), ToBytes("jpeg"));
  EXPECT_EQ(Find(lines, "nofile")->Photo->Size, -1);
  EXPECT_EQ(*Find(lines, "voice")->Media,
            (core::MediaRef{.Size = -1, .Dur = 1500, .Mime = "audio/ogg", .Wave = Bytes{1, 2, 3}}));

  Prefs p;
  int64_t acc_timer = -1;
  EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs& got) {
    p = got;
    acc_timer = a.DefaultTimer;
  });
  EXPECT_EQ(p.DefaultTimer, 3600);
  EXPECT_EQ(acc_timer, 3600);
  EXPECT_EQ(p.SelfTimer, 300);
  EXPECT_EQ(p.LinkDays, 90);
  EXPECT_EQ(p.Chats, (std::map<std::string, ChatPrefs>{{kBob, ChatPrefs{.Pin = 5, .MuteUntil = 9, .Color = 2, .Wall = 3}}}));
  EXPECT_EQ(p.Folders, (std::vector<Folder>{Folder{"Работа", {kBob}}, Folder{"Пусто", {}}}));
  EXPECT_TRUE(DeskLinked());
}

TEST_F(LinkPackTest, HistoryShrinksUntilThePackFits) {
  // 16 MiB of text 60 days ago, a small line today.
  for (int i = 0; i < 16; ++i) {
    core::Msg m = Line("big" + std::to_string(i), 60 * kDay);
    m.Text = std::string(1 << 20, 'a');
    Add(kBob, std::move(m));
  }
  Add(kBob, Line("today", 0));
  EXPECT_EQ(Carry(), 30);
  int64_t days = -1;
  EngineInternals::With(*desk_, [&](core::Account&, State&, Prefs& p) { days = p.LinkDays; });
  EXPECT_EQ(days, 30);
  EXPECT_EQ(EngineInternals::Messages(*desk_, kBob).size(), 1u);
  // The same today: nothing fits any more.
  for (int i = 0; i < 16; ++i) {
    core::Msg m = Line("now" + std::to_string(i), 0);
    m.Text = std::string(1 << 20, 'b');
    Add(kBob, std::move(m));
  }
  ExpectErr(EngineInternals::BuildLink(*phone_, key_), ErrLinkTooBig());
}

// Sizes of a pack of `plain` record-file bytes, as the chunk stream makes
// them: the header, the plaintext and a tag for each sealed chunk. While
// packing, a full chunk is sealed only once more bytes follow it.
constexpr size_t kTag = store::kStreamSealedChunk - store::kStreamChunk;
constexpr size_t kRecordsEnd = 1 + 32;  // the record file's terminator and digest
size_t SizeWhilePacking(size_t plain) {
  return store::kLinkPackHeaderSize + plain + kTag * ((plain - 1) / store::kStreamChunk);
}
// The finished pack: the record file's end appended, every chunk sealed,
// the final (shorter) one too.
size_t FinishedSize(size_t plain) {
  const size_t all = plain + kRecordsEnd;
  return store::kLinkPackHeaderSize + all + kTag * (all / store::kStreamChunk + 1);
}
// The record bytes before the end of a finished pack of `size` bytes.
std::optional<size_t> PlainOf(size_t size) {
  for (size_t chunks = 1; chunks < 32; ++chunks) {
    const size_t all = size - store::kLinkPackHeaderSize - kTag * chunks;
    if (all >= kRecordsEnd && all / store::kStreamChunk + 1 == chunks) return all - kRecordsEnd;
  }
  return std::nullopt;
}

TEST_F(LinkPackTest, PackOfExactlyTheLimitFitsWithoutThumbnailsOneByteMoreDoesNot) {
  // A photo today whose thumbnail would go in if there were room, and a
  // long text 60 days ago whose length sets the pack's size.
  Add(kBob, Photo("pic", 0));
  ASSERT_TRUE(EngineInternals::PutMedia(*phone_, kBob, "pic", ToBytes("pic")));
  core::Msg big = Line("big", 60 * kDay);
  big.Text = std::string(14 << 20, 'a');
  Add(kBob, std::move(big));
  auto resize = [&](std::ptrdiff_t by) {
    EngineInternals::EditLine(*phone_, kBob, "big", [&](core::Msg& m) {
      std::string t = m.Text.str();
      t.resize(t.size() + by, 'a');
      m.Text = t;
    });
  };

  // The record bytes of this history, measured without a thumbnail.
  EngineInternals::SetThumb(*phone_, [](ByteView) -> Result<Bytes> { return Fail(core::ErrLink()); });
  auto measured = EngineInternals::BuildLink(*phone_, key_);
  ASSERT_TRUE(measured) << measured.error().Message();
  ASSERT_EQ(measured->days, 90);
  const std::optional<size_t> plain = PlainOf(measured->pack.size());
  ASSERT_TRUE(plain);
  // The record bytes that make the pack exactly the limit before thumbnails.
  const size_t at_limit = kLinkPackMax - store::kLinkPackHeaderSize - kTag * 14;
  ASSERT_EQ(SizeWhilePacking(at_limit), kLinkPackMax);
  resize(static_cast<std::ptrdiff_t>(at_limit) - static_cast<std::ptrdiff_t>(*plain));

  EngineInternals::SetThumb(*phone_, [](ByteView photo) -> Result<Bytes> { return Bytes(photo.begin(), photo.end()); });
  auto built = EngineInternals::BuildLink(*phone_, key_);
  ASSERT_TRUE(built) << built.error().Message();
  EXPECT_EQ(built->days, 90);
  // No thumbnail went in: the pack is the records at the limit and their end.
  EXPECT_EQ(built->pack.size(), FinishedSize(at_limit));
  for (const std::string& n : Names(built->pack)) EXPECT_FALSE(n.starts_with("media-")) << n;
  ASSERT_TRUE(EngineInternals::AdoptLink(*desk_, built->pack, key_));
  const std::vector<core::Msg> lines = EngineInternals::Messages(*desk_, kBob);
  const core::Msg* pic = Find(lines, "pic");
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->Photo->Size, -1);  // on the phone only
  ASSERT_NE(Find(lines, "big"), nullptr);

  // One byte more: the 90 days do not fit, the 30 do, with the thumbnail.
  resize(1);
  built = EngineInternals::BuildLink(*phone_, key_);
  ASSERT_TRUE(built) << built.error().Message();
  EXPECT_EQ(built->days, 30);
  const std::vector<std::string> names = Names(built->pack);
  EXPECT_NE(std::find(names.begin(), names.end(), EngineInternals::MediaKey(kBob, "pic")), names.end());
}

TEST_F(LinkPackTest, ThumbnailsStopAtTheirLimitsNewestFirst) {
  for (int i = 0; i < 302; ++i) {
    const std::string id = "p" + std::to_string(1000 + i);
    Add(kBob, Photo(id, kDay - i));  // later photos are newer
    ASSERT_TRUE(EngineInternals::PutMedia(*phone_, kBob, id, ToBytes(id)));
  }
  // The newest photo's thumbnail is one byte too large and is skipped.
  EngineInternals::SetThumb(*phone_, [](ByteView photo) -> Result<Bytes> {
    if (AsString(photo) == "p1301") return Bytes(kLinkThumbMax + 1, 0);
    return Bytes(photo.begin(), photo.end());
  });
  auto built = EngineInternals::BuildLink(*phone_, key_);
  ASSERT_TRUE(built) << built.error().Message();
  std::vector<std::string> media;
  for (const std::string& n : Names(built->pack)) {
    if (n.starts_with("media-")) media.push_back(n);
  }
  ASSERT_EQ(media.size(), 300u);
  EXPECT_EQ(media.front(), EngineInternals::MediaKey(kBob, "p1300"));
  EXPECT_EQ(media.back(), EngineInternals::MediaKey(kBob, "p1001"));
}

TEST_F(LinkPackTest, AllThumbnailsTogetherStayWithinFourMebibytes) {
  for (int i = 0; i < 70; ++i) {
    const std::string id = "q" + std::to_string(100 + i);
    Add(kBob, Photo(id, kDay - i));
    ASSERT_TRUE(EngineInternals::PutMedia(*phone_, kBob, id, ToBytes(id)));
  }
  EngineInternals::SetThumb(*phone_, [](ByteView) -> Result<Bytes> { return Bytes(kLinkThumbMax, 9); });
  auto built = EngineInternals::BuildLink(*phone_, key_);
  ASSERT_TRUE(built);
  size_t n = 0;
  for (const std::string& name : Names(built->pack)) n += name.starts_with("media-");
  EXPECT_EQ(n, kLinkThumbsMax / kLinkThumbMax);
}

// Packs written by hand: what the new device refuses or ignores.
TEST_F(LinkPackTest, AdoptingChecksTheRecords) {
  auto built = EngineInternals::BuildLink(*phone_, key_);
  ASSERT_TRUE(built);
  core::LinkAccount copy;
  {
    store::ViewSource src(built->pack);
    auto read = store::ReadLinkPack(src, key_, [](std::string_view, ByteView) -> Status { return {}; });
    ASSERT_TRUE(read);
    copy = std::move(*read);
  }
  using Records = std::vector<std::pair<std::string, std::string>>;
  auto pack = [&](const Records& records) {
    store::BytesSink sink;
    auto stream = store::NewLinkPackWriter(sink, key_);
    EXPECT_TRUE(stream);
    store::RecWriter w(*stream);
    EXPECT_TRUE(store::WriteLinkAccount(w, copy));
    for (const auto& [name, data] : records) EXPECT_TRUE(w.Put(name, AsBytes(data)));
    EXPECT_TRUE(w.Close());
    EXPECT_TRUE(stream->Close());
    return sink.bytes();
  };
  const std::string big(kLinkThumbMax + 1, 'x');
  struct Case {
    const char* what;
    Records records;
  };
  const std::string good_self = R"({"msgs":[{"id":"n","at":1,"text":"заметка"}]})";
  const Case refused[] = {
      {"undecodable chat", {{"chat-self", "{"}}},
      {"undecodable lprefs", {{"lprefs", "[]"}}},
      {"media record over 64 KiB", {{"media-" + std::string(64, 'a'), big}}},
      // The fault comes after a chat that would be taken: nothing is written.
      {"good chat, then an undecodable one", {{"chat-self", good_self}, {std::string("chat-") + kBob, "{"}}},
      {"good chat, then a record of another name", {{"chat-self", good_self}, {"lprefs", "{}"}, {"other", "x"}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    ExpectErr(EngineInternals::AdoptLink(*desk_, pack(c.records), key_), core::ErrLink());
    EXPECT_FALSE(EngineInternals::Raw(*desk_, "chat-self"));
    EXPECT_FALSE(DeskLinked());
  }
  // A chat of nobody the account knows is dropped; a stray thumbnail too;
  // a thumbnail that comes before its chat is still the photo's.
  core::Chat with_photo;
  with_photo.Msgs.push_back(Photo("early", 0));
  const std::string stranger = "chat-00000000000000ee";
  ASSERT_TRUE(EngineInternals::AdoptLink(*desk_,
                                         pack({{EngineInternals::MediaKey(kBob, "early"), "jpeg"},
                                               {stranger, R"({"msgs":[{"id":"x","at":1,"text":"x"}]})"},
                                               {"media-" + std::string(64, 'b'), "j"},
                                               {std::string("chat-") + kBob, json::Encode(with_photo)}}),
                                         key_));
  const std::vector<core::Msg> lines = EngineInternals::Messages(*desk_, kBob);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(*lines[0].Photo, (core::PhotoRef{.Size = 0, .W = 4, .H = 3}));
  EXPECT_EQ(EngineInternals::Media(*desk_, kBob, "early"), ToBytes("jpeg"));
  EXPECT_FALSE(EngineInternals::Raw(*desk_, "media-" + std::string(64, 'b')));
  EXPECT_TRUE(EngineInternals::Messages(*desk_, "00000000000000ee").empty());
  EXPECT_FALSE(EngineInternals::Raw(*desk_, "chat-00000000000000ee"));
  Prefs p;
  EngineInternals::With(*desk_, [&](core::Account&, State&, Prefs& got) { p = got; });
  EXPECT_EQ(p.LinkDays, 0);  // no "lprefs": zero days, no folders
  EXPECT_TRUE(p.Folders.empty());
}

TEST_F(LinkPackTest, DamagedPackOrWrongKeyIsRefused) {
  auto built = EngineInternals::BuildLink(*phone_, key_);
  ASSERT_TRUE(built);
  EXPECT_FALSE(EngineInternals::AdoptLink(*desk_, built->pack, Bytes(32, 8)));
  Bytes cut(built->pack.begin(), built->pack.end() - 1);
  EXPECT_FALSE(EngineInternals::AdoptLink(*desk_, cut, key_));
  EXPECT_FALSE(DeskLinked());
}

TEST(UnpadLinkTest, AcceptsOnlyTheExactPaddedPack) {
  const size_t unit = 262'144;
  Bytes pack(1000, 0x5a);
  const auto digest = crypto::Sha256(pack);
  const Bytes sha(digest.begin(), digest.end());
  auto padded = [&](size_t len) {
    Bytes file = pack;
    file.resize(len, 0);
    return file;
  };
  Bytes dirty = padded(unit);
  dirty[unit - 1] = 1;
  Bytes sha_off = sha;
  sha_off[31] ^= 1;
  struct Case {
    const char* what;
    Bytes file;
    int64_t size;
    Bytes sha;
    bool ok;
  };
  const Case cases[] = {
      {"one unit", padded(unit), 1000, sha, true},
      {"length not a multiple", padded(unit + 1), 1000, sha, false},
      {"a non-zero padding byte", dirty, 1000, sha, false},
      {"padding of a whole unit", padded(2 * unit), 1000, sha, false},
      {"size 0", padded(unit), 0, sha, false},
      {"digest off by one bit", padded(unit), 1000, sha_off, false},
      {"short digest", padded(unit), 1000, Bytes(sha.begin(), sha.end() - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Bytes> got = unpadLink(c.file, c.size, c.sha);
    if (c.ok) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, pack);
    } else {
      ExpectErr(got, core::ErrLink());
    }
  }
}

TEST(ValidGroupIDsTest, KeepsAtMostAThousandUniqueHexIDs) {
  const std::string a(32, 'a'), b(32, '0');
  EXPECT_EQ(validGroupIDs({a, "A" + std::string(31, 'a'), std::string(31, 'a'), a, b, std::string(33, 'b'),
                           std::string(31, 'a') + "g"}),
            (std::vector<std::string>{a, b}));
  std::vector<std::string> many;
  for (int i = 0; i < 1005; ++i) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", i);
    many.emplace_back(hex);
  }
  std::vector<std::string> got = validGroupIDs(many);
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.back(), many[999]);
}

}  // namespace
}  // namespace zelvo::engine

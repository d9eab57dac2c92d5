// Device lists, group states and the small records bodies carry.
#include <gtest/gtest.h>

#include <functional>

#include "core/account_fixtures.h"
#include "core/devices/device.h"
#include "core/errors.h"
#include "core/groups/gcall.h"
#include "core/groups/group.h"
#include "core/account/invite.h"
#include "core/account/mediaref.h"
#include "core/tables.h"

namespace zelvo::core {
namespace {

using namespace testing;

// The text form is 16 hex digits, padded with zeros on the left, so 0x1234abcd becomes
// 000000001234abcd. Writing gives lower case, while reading takes either case, so 00000000000000FF
// reads as 255.
TEST(DevID, TextForm) {
  EXPECT_EQ(DevID{0}.ToText(), "0000000000000000");
  EXPECT_EQ(DevID{UINT64_MAX}.ToText(), "ffffffffffffffff");
  EXPECT_EQ(DevID{0x1234abcd}.ToText(), "000000001234abcd");
  EXPECT_EQ(DevID::FromText("00000000000000FF").value().v, 255u);
  EXPECT_EQ(DevID::FromText("ffffffffffffffff").value().v, UINT64_MAX);
  // One digit too few, one too many, a letter outside hex and a leading plus sign are each
  // refused. The plus sign matters because general number parsers such as strtoull accept it, so a
  // parser built on one needs its own check of the characters.
  for (std::string_view bad : {"", "000000000000000", "00000000000000000", "000000000000000g", "+00000000000000f"}) {
    Result<DevID> r = DevID::FromText(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrDevList()));
  }
  // As a JSON value and as a map key.
  std::map<DevID, int> m{{DevID{0}, 1}, {DevID{255}, 2}};
  // Map keys use the same padded text as values. The fixed width also makes the order of the texts
  // match the numeric order, which holds for lower-case hex only while the zeros are kept.
  EXPECT_EQ(json::Encode(m), R"({"0000000000000000":1,"00000000000000ff":2})");
  using DevMap = std::map<DevID, int>;
  // Reading a key accepts upper case just as FromText does. The two-digit ID on the next line has
  // to fail the whole Device, not be padded to 16 digits.
  EXPECT_EQ(json::Decode<DevMap>(R"({"00000000000000FF":2})").value().begin()->first.v, 255u);
  EXPECT_FALSE(json::Decode<Device>(R"({"id":"12"})"));
}

// Each case makes a small change to a list that passes, so a failure points at one rule. Limits
// are tested from both sides where they have two: nine devices pass and ten fail, version 2^52
// passes and 2^52 + 1 fails, and a signature one byte shorter or longer than 3373 fails.
TEST(DeviceList, WellFormed) {
  struct Case {
    const char* name;
    std::function<void(DeviceList&)> change;
    bool ok;
  };
  // ID 0 and kind 0 belong together: ID 0 with kind 1 and ID 7 with kind 0 both fail, and the
  // first device must be the one with ID 0. Length alone is not enough for KEM, since 1184 bytes
  // of 0xFF have the right size and are still refused. Names may not end in a space, yet a
  // zero-width space inside one passes.
  const Case cases[] = {
      {"as made", [](DeviceList&) {}, true},
      {"nine devices", [](DeviceList& l) { l = List(9); }, true},
      {"ten devices", [](DeviceList& l) { l = List(10); }, false},
      {"no device", [](DeviceList& l) { l.Devs.clear(); }, false},
      {"version 0", [](DeviceList& l) { l.Ver = 0; }, false},
      {"version 2^52", [](DeviceList& l) { l.Ver = int64_t{1} << 52; }, true},
      {"version above 2^52", [](DeviceList& l) { l.Ver = (int64_t{1} << 52) + 1; }, false},
      {"time 0", [](DeviceList& l) { l.At = 0; }, false},
      {"signature 3372 bytes", [](DeviceList& l) { l.Sig.pop_back(); }, false},
      {"signature 3374 bytes", [](DeviceList& l) { l.Sig.push_back(0); }, false},
      {"first device ID 5", [](DeviceList& l) { l.Devs[0].ID = DevID{5}; }, false},
      {"ID 0 of kind 1", [](DeviceList& l) { l.Devs[1].ID = DevID{0}, l.Devs[1].Kind = 1; }, false},
      {"ID 7 of kind 0", [](DeviceList& l) { l.Devs[1].ID = DevID{7}, l.Devs[1].Kind = 0; }, false},
      {"kind 3", [](DeviceList& l) { l.Devs[1].Kind = 3; }, false},
      {"kind -1", [](DeviceList& l) { l.Devs[1].Kind = -1; }, false},
      {"browser device", [](DeviceList& l) { l.Devs[1].Kind = 1; }, true},
      {"same DH twice", [](DeviceList& l) { l.Devs[1].DH = l.Devs[0].DH; }, false},
      {"same ID twice", [](DeviceList& l) { l.Devs.push_back(Dev(1, 2, 0x70)); }, false},
      {"name with trailing space", [](DeviceList& l) { l.Devs[1].Name = "Laptop "; }, false},
      {"name of 65 characters", [](DeviceList& l) { l.Devs[1].Name = std::string(65, 'n'); }, false},
      {"name with zero-width space", [](DeviceList& l) { l.Devs[1].Name = "Lap\u200btop"; }, true},
      {"KEM key not a key", [](DeviceList& l) { l.Devs[1].KEM = Fill(0xFF, 1184); }, false},
      {"KEM key short", [](DeviceList& l) { l.Devs[1].KEM.pop_back(); }, false},
      {"DH 31 bytes", [](DeviceList& l) { l.Devs[1].DH.pop_back(); }, false},
      {"box 33 bytes", [](DeviceList& l) { l.Devs[1].Box.push_back(0); }, false},
      {"notify empty", [](DeviceList& l) { l.Devs[1].Notify.clear(); }, false},
      {"device time 0", [](DeviceList& l) { l.Devs[1].At = 0; }, false},
  };
  for (const Case& c : cases) {
    // The list is built anew for every case because the change edits it in place; sharing one
    // would carry an earlier case's damage into the next.
    DeviceList l = List();
    c.change(l);
    EXPECT_EQ(wellFormed(&l), c.ok) << c.name;
  }
  // A null list is answered with false, so callers may pass an absent list without testing the
  // pointer first.
  EXPECT_FALSE(wellFormed(nullptr));
}

// Pins the exact JSON, including the order of the fields, the padded standard base64 and the empty
// name that is still written. Renaming or reordering a field breaks this test even when a round
// trip would still work.
TEST(DeviceList, Json) {
  DeviceList l = List(1);
  // Three bytes keep the expected text short: three bytes of 1 become AQEB. Such a list fails
  // wellFormed, yet it encodes and decodes here, so the JSON code does not check lengths and a
  // caller that needs a valid list has to call wellFormed itself.
  l.Devs[0].KEM = Fill(1, 3);
  l.Sig = Fill(2, 3);
  const std::string want =
      R"({"ver":3,"at":1700000000000,"devs":[{"id":"0000000000000000","kind":0,)"
      R"("dh":"EBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBA=","kem":"AQEB",)"
      R"("box":"ERERERERERERERERERERERERERERERERERERERERERE=","notify":"EhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhI=",)"
      R"("name":"","at":1700000000000}],"sig":"AgIC"})";
  EXPECT_EQ(json::Encode(l), want);
  // Decoding and encoding again must give the same text, which shows that reading drops none of
  // the fields present here.
  EXPECT_EQ(json::Encode(json::Decode<DeviceList>(want).value()), want);
}

TEST(GroupState, Validity) {
  struct Case {
    const char* name;
    std::function<void(GroupState&)> change;
    bool ok;
  };
  // Builds n members with the first as admin, since a state without an admin is refused. The seed
  // bytes are four apart and stay distinct for up to 64 members: the 51st gets 200, but a 65th
  // would wrap round to 0 and repeat the first.
  auto members = [](size_t n) {
    std::vector<Member> m;
    for (size_t i = 0; i < n; ++i) m.push_back(Mem(static_cast<uint8_t>(i * 4), i == 0));
    return m;
  };
  // The pairs show where the rules are looser than one might guess. A group needs a name but a
  // member does not; two members may share Sign but not DH; Added may be 0 but not negative; a
  // host may carry a port but no path or space; the ID may be upper case but must have 32 hex
  // digits. The timer of 60 fails although it is positive, while 604800 passes.
  const Case cases[] = {
      {"as made", [](GroupState&) {}, true},
      {"50 members", [&](GroupState& s) { s.Members = members(50); }, true},
      {"51 members", [&](GroupState& s) { s.Members = members(51); }, false},
      {"no members", [](GroupState& s) { s.Members.clear(); }, false},
      {"version 2^52", [](GroupState& s) { s.Ver = int64_t{1} << 52; }, true},
      {"version above 2^52", [](GroupState& s) { s.Ver = (int64_t{1} << 52) + 1; }, false},
      {"version 0", [](GroupState& s) { s.Ver = 0; }, false},
      {"negative version", [](GroupState& s) { s.Ver = -1; }, false},
      {"empty name", [](GroupState& s) { s.Name.clear(); }, false},
      {"name with leading space", [](GroupState& s) { s.Name = " Friends"; }, false},
      {"empty member name", [](GroupState& s) { s.Members[1].Name.clear(); }, true},
      {"member name with line feed", [](GroupState& s) { s.Members[1].Name = "a\n"; }, false},
      {"timer 60", [](GroupState& s) { s.Timer = 60; }, false},
      {"timer 604800", [](GroupState& s) { s.Timer = 604800; }, true},
      {"upper-case ID", [](GroupState& s) { s.ID = "00112233445566778899AABBCCDDEEFF"; }, true},
      {"ID of 31 digits", [](GroupState& s) { s.ID.pop_back(); }, false},
      {"ID of 33 digits", [](GroupState& s) { s.ID += "0"; }, false},
      {"ID not hex", [](GroupState& s) { s.ID[0] = 'x'; }, false},
      {"same DH twice", [](GroupState& s) { s.Members[1].DH = s.Members[0].DH; }, false},
      {"same Sign twice", [](GroupState& s) { s.Members[1].Sign = s.Members[0].Sign; }, true},
      {"added 0", [](GroupState& s) { s.Members[1].Added = 0; }, true},
      {"added -1", [](GroupState& s) { s.Members[1].Added = -1; }, false},
      {"host with port", [](GroupState& s) { s.Members[1].Host = "relay.example:8443"; }, true},
      {"host with path", [](GroupState& s) { s.Members[1].Host = "relay.example/x"; }, false},
      {"host with space", [](GroupState& s) { s.Members[1].Host = "relay example"; }, false},
      {"no admin", [](GroupState& s) { s.Members[0].Admin = false; }, false},
      {"box of 31 bytes", [](GroupState& s) { s.Members[1].Box.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    // A fresh state for each case keeps one edit from hiding or causing the result of another.
    GroupState s = State();
    c.change(s);
    Status st = ValidState(&s);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    // Whichever rule fails, the error is ErrBadGroup, so a caller learns that the state is bad but
    // not from the error which rule it broke.
    if (!st) {
      EXPECT_TRUE(st.error().SameAs(ErrBadGroup())) << c.name;
    }
  }
  EXPECT_FALSE(ValidState(nullptr));
}

TEST(Records, SeatsAndMedia) {
  // A seat is 32 lower-case hex digits. This is stricter than a group ID, which may be upper case.
  EXPECT_TRUE(SeatOK("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(SeatOK("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(SeatOK("0123456789abcdef0123456789abcde"));
  // The accepted range is 1 to 65535, so a valid number fits 16 bits and 0 is never one.
  EXPECT_TRUE(kidOK(1));
  EXPECT_TRUE(kidOK(65535));
  EXPECT_FALSE(kidOK(0));
  EXPECT_FALSE(kidOK(65536));
  MediaRef m = Media();
  // The kind and the reference are checked against each other: the same record passes as voice and
  // fails as round. A null reference gives false.
  EXPECT_TRUE(mediaOK("voice", &m));
  EXPECT_FALSE(mediaOK("round", &m));
  EXPECT_FALSE(mediaOK("voice", nullptr));
}

// The kind is handed over beside the record because the allowed types and the longest duration
// depend on it: 60,001 ms is too long for a round video but well within the 900,000 ms of a voice
// note.
TEST(Records, MediaRefChecks) {
  struct Case {
    const char* name;
    std::string kind;
    std::function<void(MediaRef&)> change;
    // Being in range does not make a size valid: 300,000 lies between 262,144 and 16,777,216,
    // which both pass, and is refused. The file name is base64url without padding for exactly 16
    // bytes, which is 22 characters; 15 bytes give 20 characters and 17 give 23. Wave may be
    // empty, but the sample's wave may not grow by one byte.
    bool ok;
  } cases[] = {
      {"voice note", "voice", [](MediaRef&) {}, true},
      {"voice note as a round video", "round", [](MediaRef&) {}, false},
      {"no kind", "", [](MediaRef&) {}, false},
      {"audio/mp4", "voice", [](MediaRef& m) { m.Mime = "audio/mp4"; }, true},
      {"video/webm round", "round", [](MediaRef& m) { m.Mime = "video/webm"; }, true},
      {"video/mp4 as voice", "voice", [](MediaRef& m) { m.Mime = "video/mp4"; }, false},
      {"audio/ogg", "voice", [](MediaRef& m) { m.Mime = "audio/ogg"; }, false},
      {"round of 60,000 ms", "round", [](MediaRef& m) { m.Mime = "video/mp4", m.Dur = 60000; }, true},
      {"round of 60,001 ms", "round", [](MediaRef& m) { m.Mime = "video/mp4", m.Dur = 60001; }, false},
      {"voice of 900,000 ms", "voice", [](MediaRef& m) { m.Dur = 900000; }, true},
      {"voice of 900,001 ms", "voice", [](MediaRef& m) { m.Dur = 900001; }, false},
      {"duration 0", "voice", [](MediaRef& m) { m.Dur = 0; }, false},
      {"wave of 65 bytes", "voice", [](MediaRef& m) { m.Wave.push_back(0); }, false},
      {"no wave", "voice", [](MediaRef& m) { m.Wave.clear(); }, true},
      {"size 300,000", "voice", [](MediaRef& m) { m.Size = 300000; }, false},
      {"size 0", "voice", [](MediaRef& m) { m.Size = 0; }, false},
      {"size -1", "voice", [](MediaRef& m) { m.Size = -1; }, false},
      {"size 256 KiB", "voice", [](MediaRef& m) { m.Size = 262144; }, true},
      {"size 16 MiB", "voice", [](MediaRef& m) { m.Size = 16777216; }, true},
      {"size 16 MiB + 256 KiB", "voice", [](MediaRef& m) { m.Size = 16777216 + 262144; }, false},
      {"file of 22 characters", "voice", [](MediaRef& m) { m.File = Base64Url(Fill(9, 16)); }, true},
      {"file with padding", "voice", [](MediaRef& m) { m.File += "=="; }, false},
      {"file of 15 bytes", "voice", [](MediaRef& m) { m.File = Base64Url(Fill(9, 15)); }, false},
      {"file of 17 bytes", "voice", [](MediaRef& m) { m.File = Base64Url(Fill(9, 17)); }, false},
      {"key of 31 bytes", "voice", [](MediaRef& m) { m.Key.pop_back(); }, false},
      {"hash of 33 bytes", "voice", [](MediaRef& m) { m.SHA.push_back(0); }, false},
  };
  for (const Case& c : cases) {
    MediaRef m = Media();
    c.change(m);
    EXPECT_EQ(mediaOK(c.kind, &m), c.ok) << c.name;
  }
  // Only round has the shorter limit in these three; a kind that is neither, such as photo, gets
  // the 900,000 ms of voice. MaxDur therefore does not tell whether a kind is valid.
  EXPECT_EQ(MaxDur("round"), 60000);
  EXPECT_EQ(MaxDur("voice"), 900000);
  EXPECT_EQ(MaxDur("photo"), 900000);
  // Round() follows the MIME type: both video types count as round, audio does not.
  EXPECT_TRUE(Media("video/mp4").Round());
  EXPECT_TRUE(Media("video/webm").Round());
  EXPECT_FALSE(Media("audio/mp4").Round());
}

// Stored messages keep references to files that were never on the relay
// (-1) or only kept locally (0); reading and writing them loses nothing.
TEST(Records, StoredMediaSizesBelowOneSurvive) {
  // mediaOK refuses both of these sizes, so its check must stay out of the JSON decoder. If
  // decoding applied it, stored messages with such references could no longer be read.
  for (int64_t size : {int64_t{-1}, int64_t{0}}) {
    PhotoRef p{Base64Url(Fill(1, 16)), Fill(2, 32), Fill(3, 32), size, 640, 480, true};
    Result<PhotoRef> photo = json::Decode<PhotoRef>(json::Encode(p));
    ASSERT_TRUE(photo) << size;
    // The whole record is compared, not just the size, so a field lost on the way would show as
    // well.
    EXPECT_EQ(*photo, p);
    MediaRef m = Media();
    m.Size = size;
    Result<MediaRef> media = json::Decode<MediaRef>(json::Encode(m));
    ASSERT_TRUE(media) << size;
    EXPECT_EQ(*media, m);
  }
}

TEST(Invite, Decode) {
  // The invite is found after the # of a link, with spaces before it and a line feed after it, as
  // text pasted by a user may have.
  Result<Invite> inv = DecodeInvite("  https://relay.example/i#" + InviteText("relay.example:443") + "\n", RelayHosts{});
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->Host, "relay.example:443");
  // The expected time is 29,000,000 minutes in seconds: 29,000,000 * 60 = 1,740,000,000. The
  // int64_t keeps the product in 64 bits.
  EXPECT_EQ(inv->Expires, int64_t{29000000} * 60);
  EXPECT_EQ(inv->Peer.Sign, Fill(1, 32));
  EXPECT_EQ(inv->Pass.size(), 16u);
  EXPECT_EQ(inv->KEM, KEMKey(7));

  std::string good = InviteText();
  // One extra character, two missing, another prefix in the first four characters, trailing words
  // and plain text must all end in ErrBadInvite. White space at the end is tolerated above, but a
  // space followed by more text is not.
  for (const std::string& bad : {good + "A", good.substr(0, good.size() - 2), "ZL1:" + good.substr(4),
                                 good + " x", std::string("no invite")}) {
    Result<Invite> r = DecodeInvite(bad, RelayHosts{});
    ASSERT_FALSE(r) << bad.substr(0, 12);
    EXPECT_TRUE(r.error().SameAs(ErrBadInvite()));
  }
}

}  // namespace
}  // namespace zelvo::core

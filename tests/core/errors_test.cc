/*
 * Pins down the core's error values and the small tables and text patterns that other code matches
 * against. The error tests walk one hand-kept list of getters and check identity, key, wording and
 * how values match each other; a joined error and one with parameters are tested apart, since they
 * follow other rules. The table and pattern tests feed literal samples to each check, pairing
 * accepted input with near misses at the limits. The tests share no changing state, so their order
 * does not matter.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/patterns.h"
#include "core/tables.h"
#include "crypto/errors.h"
#include "i18n/err.h"
#include "i18n/render.h"

namespace zelvo::core {
namespace {

// Holds the getter and not the error, so that filling the global list calls nothing during static
// initialization; the test makes the calls.
struct Named {
  const Error& (*get)();
  const char* key;
};

// Every package value, by the key it must carry.
const std::vector<Named> kAll = {
    {ErrUnknownSender, "err.core.unknownSender"}, {ErrAlreadyContact, "err.core.alreadyContact"},
    {ErrOwnInvite, "err.core.ownInvite"},         {ErrGroupOnly, "err.core.groupOnly"},
    {ErrStaleSeed, "err.core.staleSeed"},         {ErrSigKey, "err.core.sigKey"},
    {ErrNoBox, "err.core.noBox"},                 {ErrServerReply, "err.core.serverReply"},
    {ErrRate, "err.core.rate"},                   {ErrSize, "err.core.size"},
    {ErrNoMany, "err.core.noMany"},               {ErrBackupBad, "err.core.backupBad"},
    {ErrBackupCode, "err.core.backupCode"},       {ErrBackupSecret, "err.core.backupSecret"},
    {ErrPeerOld, "err.core.peerOld"},             {ErrBody, "err.core.body"},
    {ErrCallV1, "err.core.callV1"},               {ErrBusy, "err.core.busy"},
    {ErrDevList, "err.core.devList"},             {ErrDevStale, "err.core.devStale"},
    {ErrNotPrimary, "err.core.notPrimary"},       {ErrDevFull, "err.core.devFull"},
    {ErrNoDevice, "err.core.noDevice"},           {ErrUnknownDevice, "err.core.unknownDevice"},
    {ErrUseSealTo, "err.core.useSealTo"},         {ErrTooBig, "err.core.tooBig"},
    {ErrBadCall, "err.core.badCall"},             {ErrBadGroup, "err.core.badGroup"},
    {ErrHiddenGroup, "err.core.hiddenGroup"},     {ErrReqText, "err.core.reqText"},
    {ErrNotAdmin, "err.core.notAdmin"},           {ErrNotMember, "err.core.notMember"},
    {ErrGroupFull, "err.core.groupFull"},         {ErrStaleGroup, "err.core.staleGroup"},
    {ErrLastAdmin, "err.core.lastAdmin"},         {ErrNoGroup, "err.core.noGroup"},
    {ErrBadInvite, "err.core.badInvite"},         {ErrInviteUnknown, "err.core.inviteUnknown"},
    {ErrInviteUsed, "err.core.inviteUsed"},       {ErrInviteExpired, "err.core.inviteExpired"},
    {ErrInviteGone, "err.core.inviteGone"},       {ErrDecrypt, "err.core.decrypt"},
    {ErrLinkCode, "err.core.linkCode"},           {ErrLinkExpired, "err.core.linkExpired"},
    {ErrLink, "err.core.link"},                   {ErrMediaSize, "err.core.mediaSize"},
    {ErrTooManySkipped, "err.core.tooManySkipped"}, {ErrRecords, "err.core.records"},
    {ErrResetStale, "err.core.resetStale"},       {ErrVault, "err.core.vault"},
    {ErrStoreBusy, "err.core.storeBusy"},         {ErrStoreFrozen, "err.core.storeFrozen"},
    {ErrStoreClosed, "err.core.storeClosed"},     {ErrChunk, "err.core.chunk"},
    {ErrStream, "err.core.stream"},               {ErrTransfer, "err.core.transfer"},
    {ErrTransferCode, "err.core.transferCode"},   {ErrTransferOld, "err.core.transferOld"},
    {ErrPQState, "err.core.pqState"},
};

// ErrBoxGone is not in the list, because it joins two values and has no key of its own.
TEST(CoreErrors, EachIsOneValueWithItsKeyAndTranslatedWords) {
  // A new entry in the list must raise this count as well.
  ASSERT_EQ(kAll.size(), 59u);
  for (const Named& n : kAll) {
    SCOPED_TRACE(n.key);
    // Two calls must give the same value, not two equal ones made afresh.
    EXPECT_TRUE(n.get().SameAs(n.get()));
    std::optional<i18n::Text> code = i18n::Code(n.get());
    // Has to be an ASSERT, since the lines below dereference the code.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->k, n.key);
    EXPECT_TRUE(code->p.empty());
    // Both tables word the key: a missing entry renders as the key itself.
    EXPECT_NE(i18n::Render("ru", *code), n.key);
    EXPECT_NE(i18n::Render("en", *code), n.key);
    // Message uses the Russian wording, whatever language a caller renders the code in.
    EXPECT_EQ(n.get().Message(), i18n::Render("ru", *code));
    // No two values share a key.
    for (const Named& other : kAll) {
      // Compares the getters' addresses to skip the value itself. Both loops run over the full
      // list, so each pair is tried in both directions: 59 × 58 = 3422 checks.
      if (other.get != n.get) {
        EXPECT_FALSE(n.get().Is(other.get())) << other.key;
      }
    }
  }
}

// An error with extra parameters still counts as the plain package value, but the plain value does
// not count as the more detailed one. Code that tests with Is should therefore pass the package
// value as the argument.
TEST(CoreErrors, FreshErrorWithParametersMatchesThePackageValueOneWay) {
  Error fresh = i18n::E("err.core.decrypt", "why", "tag");
  EXPECT_TRUE(fresh.Is(ErrDecrypt()));
  EXPECT_FALSE(ErrDecrypt().Is(fresh));
  // The core's value is the crypto library's own, so a failure from there matches without being
  // translated.
  EXPECT_TRUE(ErrDecrypt().SameAs(crypto::ErrDecrypt()));
}

// The joined error matches either of its parts, while a part does not match the whole. Its message
// is the first part's with the second's in brackets, and Code finds no single key for it.
TEST(CoreErrors, BoxGoneJoinsNoBoxAndServerReply) {
  const Error& gone = ErrBoxGone();
  EXPECT_TRUE(gone.SameAs(ErrBoxGone()));
  EXPECT_TRUE(gone.Is(ErrNoBox()));
  EXPECT_TRUE(gone.Is(ErrServerReply()));
  EXPECT_FALSE(ErrNoBox().Is(gone));
  EXPECT_EQ(gone.Message(), ErrNoBox().Message() + " (" + ErrServerReply().Message() + ")");
  EXPECT_FALSE(i18n::Code(gone).has_value());
}

// Each table is tried with its members and one kind outside it. The tables differ in small ways: a
// poll can be answered but not forwarded. MediaKindOf compares exactly, so an unlisted type or one
// in capitals gives an empty string.
TEST(KindTables, Members) {
  for (const char* k : {"text", "photo", "poll", "voice", "round"}) EXPECT_TRUE(AnswerKind(k)) << k;
  EXPECT_FALSE(AnswerKind("edit"));
  for (const char* k : {"text", "photo", "voice", "round"}) EXPECT_TRUE(ForwardKind(k)) << k;
  EXPECT_FALSE(ForwardKind("poll"));
  for (const char* k : {"react", "edit", "vote", "pclose"}) EXPECT_TRUE(RefKind(k)) << k;
  EXPECT_FALSE(RefKind("del"));
  for (const char* k : {"hello", "reset", "sigkey", "pqinit"}) EXPECT_TRUE(SessionOnlyKind(k)) << k;
  EXPECT_FALSE(SessionOnlyKind("cacc"));
  for (const char* k : {"sync", "devices", "box"}) EXPECT_TRUE(OwnDeviceKind(k)) << k;
  EXPECT_FALSE(OwnDeviceKind("text"));
  for (const char* k : {"alive", "bye", "trust"}) EXPECT_TRUE(PrimaryAcceptsOnlyOp(k)) << k;
  EXPECT_FALSE(PrimaryAcceptsOnlyOp("contact"));
  EXPECT_EQ(MediaKindOf("audio/webm"), "voice");
  EXPECT_EQ(MediaKindOf("audio/mp4"), "voice");
  EXPECT_EQ(MediaKindOf("video/webm"), "round");
  EXPECT_EQ(MediaKindOf("video/mp4"), "round");
  EXPECT_EQ(MediaKindOf("audio/ogg"), "");
  EXPECT_EQ(MediaKindOf("AUDIO/WEBM"), "");
}

// An empty host is accepted. A name may have 253 characters but not 254, and a port, if there is a
// colon, needs one to five digits. The trailing newline checks that the whole string is matched.
TEST(Patterns, Host) {
  struct Case {
    std::string host;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"relay.example.org", true},
      {"relay.example.org:8443", true},
      {"10.0.0.1:1", true},
      {"a:12345", true},
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"a:123456", false},
      {"a:", false},
      {":443", false},
      {"host/path", false},
      {"ho st", false},
      {"my_host", false},
      {"host:44a", false},
      {"host:1:2", false},
      {"host\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostOK(c.host), c.ok) << c.host;
}

// This is a search, not a full match: it skips a prefix with no code behind it, as in the second
// sample, and stops at the first character that cannot belong to a code.
TEST(Patterns, ShortInviteInsideText) {
  EXPECT_EQ(FindShortInvite("look: ZL3:ab-_Z9 there").value(), "ZL3:ab-_Z9");
  EXPECT_EQ(FindShortInvite("ZL3: ZL3:x").value(), "ZL3:x");
  EXPECT_EQ(FindShortInvite("https://h/i#ZL3:abc").value(), "ZL3:abc");
  EXPECT_FALSE(FindShortInvite("ZL3:").has_value());
  EXPECT_FALSE(FindShortInvite("ZL2:abc").has_value());
}

// Unlike the invite search, the whole string must match, so a leading "x" or a trailing space is
// refused. The parsed host keeps its port and the code keeps its prefix. An empty host fails here,
// although HostOK accepts one.
TEST(Patterns, LinkCodesAndAddresses) {
  EXPECT_TRUE(LinkCodeOK("ZLL2:abc_-"));
  EXPECT_TRUE(LinkCodeOK("ZLL1:a"));
  EXPECT_FALSE(LinkCodeOK("ZLL3:abc"));
  EXPECT_FALSE(LinkCodeOK("ZLL2:"));
  EXPECT_FALSE(LinkCodeOK("ZLL2:ab=c"));
  EXPECT_FALSE(LinkCodeOK("xZLL2:abc"));

  auto a = ParseLinkAddress("https://relay.example:8443/l#ZLL2:abc");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->host, "relay.example:8443");
  EXPECT_EQ(a->code, "ZLL2:abc");
  EXPECT_FALSE(ParseLinkAddress("http://relay.example/l#ZLL2:abc"));
  EXPECT_FALSE(ParseLinkAddress("https:///l#ZLL2:abc"));
  EXPECT_FALSE(ParseLinkAddress("https://relay.example/x/l#ZLL2:abc"));
  EXPECT_FALSE(ParseLinkAddress("https://relay.example/l#ZLL2:abc "));
}

// Record names are limited to 80 characters and cannot start with a hyphen. Chat keys have a fixed
// length: 64 characters after "p", 32 after "g", and capitals are refused.
TEST(Patterns, RecordNamesAndChatKeys) {
  EXPECT_TRUE(RecordNameOK("account"));
  EXPECT_TRUE(RecordNameOK("chat-p0a"));
  EXPECT_TRUE(RecordNameOK(std::string(80, 'a')));
  EXPECT_FALSE(RecordNameOK(std::string(81, 'a')));
  EXPECT_FALSE(RecordNameOK("Account"));
  EXPECT_FALSE(RecordNameOK("-chat"));
  EXPECT_FALSE(RecordNameOK(""));
  EXPECT_FALSE(RecordNameOK("a.b"));

  EXPECT_TRUE(ChatKeyOK("self"));
  EXPECT_TRUE(ChatKeyOK("p" + std::string(64, 'a')));
  EXPECT_TRUE(ChatKeyOK("g" + std::string(32, '0')));
  EXPECT_FALSE(ChatKeyOK("p" + std::string(64, 'A')));
  EXPECT_FALSE(ChatKeyOK("p" + std::string(63, 'a')));
  EXPECT_FALSE(ChatKeyOK("g" + std::string(33, 'a')));
  EXPECT_FALSE(ChatKeyOK("selfx"));
  EXPECT_FALSE(ChatKeyOK("x" + std::string(32, 'a')));
}

}  // namespace
}  // namespace zelvo::core

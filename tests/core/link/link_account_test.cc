// The account copy: what the phone leaves out of it, and the new device's
// checks before it adopts the copy and becomes a linked device.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/encoding.h"
#include "core/account_fixtures.h"
#include "core/devices/devices_fixture.h"
#include "core/devices/devsign.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/link/link_account.h"

namespace zelvo::core {
namespace {

using testing::Fill;
using testing::kT;

// A full contact with a session and handshake leftovers; its signing key is
// Fill(tag) like the group member testing::Mem(tag).
std::shared_ptr<Contact> Peer(uint8_t tag, std::string name) {
  // The keys and addresses are built from tag to tag + 3, so tags 0x10 apart never meet: Bob at
  // 0x40 uses 0x40 to 0x43, Carol starts at 0x50. Keep that spacing for new contacts, because
  // AdoptLink refuses a copy in which two contacts share a key.
  auto c = std::make_shared<Contact>();
  c->ID = Hex(Fill(tag, 8));
  c->Name = std::move(name);
  c->Peer = Bundle{Fill(tag, 32), Fill(tag + 1, 32), {}};
  c->Box = Fill(tag + 2, 32);
  c->Notify = Fill(tag + 3, 32);
  c->Timer = 3600;
  // The ratchet, the session and SignTr are filled in so that the copy test can see them
  // disappear. On a contact without them its checks would pass whatever LinkCopy did.
  c->R = testing::AnyRatchet();
  c->Sess[DevID{4}].BoxSec = Secret(Fill(9, 32));
  c->SignTr = Fill(5, 32);
  return c;
}

// The member is tied to a contact by its tag, which gives both the same signing key, and not by
// its name. That lets a group call the contact "Carol from work" while the contact itself is
// "Carol".
std::shared_ptr<GroupState> Group(const char* id, uint8_t member_tag, const char* member_name) {
  auto g = std::make_shared<GroupState>(testing::State(id));
  g->Members.push_back(testing::Mem(member_tag, false));
  g->Members.back().Name = member_name;
  return g;
}

constexpr const char* kVisible = "11111111111111111111111111111111";
constexpr const char* kHidden = "22222222222222222222222222222222";
constexpr const char* kLeft = "33333333333333333333333333333333";

// A phone with contacts Bob (visible), Carol (hidden, in a visible group),
// Dave (hidden, only in a hidden group), Erin (still pending) and Frank
// (hidden, only in a group the phone left); groups visible, hidden and left;
// and a desktop it has just linked.
struct Linking : ::testing::Test {
  Account phone = NewAccount();
  Account desktop = NewAccount();
  HiddenChats hidden;

  void SetUp() override {
    phone.Name = "Alice";
    phone.Contacts = {Peer(0x40, "Bob"), Peer(0x50, "Carol"), Peer(0x60, "Dave"), Peer(0x70, "Erin"),
                      Peer(0x80, "Frank")};
    // Erin is neither hidden nor in a group, so this non-empty WaitTr is the one thing that keeps
    // her out of the copy.
    phone.Contacts[3]->WaitTr = Fill(6, 32);
    phone.Groups = {Group(kHidden, 0x60, "Dave in hiding"), Group(kLeft, 0x80, "Frank"),
                    Group(kVisible, 0x50, "Carol from work")};
    // A group the phone left stays in Groups and is only marked here. It is still copied, but its
    // members give no reason to copy a contact.
    phone.Left[kLeft] = true;
    phone.GroupMeta[kVisible] = GroupMeta{Fill(1, 32), std::nullopt};
    phone.GroupMeta[kHidden] = GroupMeta{Fill(2, 32), std::nullopt};
    // Contacts are listed by their bare ID, groups by "g" and the ID, so kHidden goes in as
    // "g2222...". Indexes 1, 2 and 4 are Carol, Dave and Frank and must follow any change in the
    // order of Contacts.
    hidden = {phone.Contacts[1]->ID, phone.Contacts[2]->ID, phone.Contacts[4]->ID, Cat("g", kHidden)};
    // LinkCopy needs the device list made here; CopyRefusals shows an account without one being
    // refused with ErrDevList.
    EnsureDevices(phone, kT);
    // The ID has to be set before ThisDevice describes the desktop, since AdoptLink later looks
    // for this device in the signed list. Changing it to 8 afterwards is one of the refusals
    // below.
    desktop.DevID = DevID{7};
    ASSERT_TRUE(LinkDevice(phone, ThisDevice(desktop, "Desktop", kKindDesktop, kT), desktop.BoxSecret, kT));
  }

  // Builds a new copy on each call, so a test can damage one and start again from an intact one.
  LinkAccount Copy() { return LinkCopy(phone, hidden).value(); }

  static std::string Cat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }
};

TEST_F(Linking, CopyLeavesOutWhatTheNewDeviceMustNotSee) {
  LinkAccount c = Copy();
  EXPECT_EQ(c.Owner, IDBundle(phone));
  EXPECT_EQ(c.Name, "Alice");
  ASSERT_TRUE(c.Devs);
  EXPECT_EQ(*c.Devs, *MyDevices(phone));

  ASSERT_EQ(c.Contacts.size(), 2u) << "Dave, Erin and Frank stay behind";
  EXPECT_EQ(c.Contacts[0]->Name, "Bob");
  EXPECT_FALSE(c.Contacts[0]->Group);
  EXPECT_EQ(c.Contacts[0]->Timer, 3600);
  EXPECT_EQ(c.Contacts[1]->Name, "Carol from work") << "named as in the visible group";
  EXPECT_TRUE(c.Contacts[1]->Group);
  // Peer gave Carol 3600 as well. The 0 shows that the settings of her hidden chat are withheld,
  // just as the phone's own name for her is.
  EXPECT_EQ(c.Contacts[1]->Timer, 0);
  for (const auto& k : c.Contacts) {
    EXPECT_FALSE(k->R.has_value());
    EXPECT_TRUE(k->Sess.empty());
    EXPECT_TRUE(k->SignTr.empty() && k->WaitTr.empty() && k->WaitPQ.empty());
  }

  ASSERT_EQ(c.Groups.size(), 2u);
  // The copy keeps the order of phone.Groups with the hidden group taken out. Sorted by ID,
  // kVisible (1111...) would come before kLeft (3333...).
  EXPECT_EQ(c.Groups[0]->ID, kLeft);
  EXPECT_EQ(c.Groups[1]->ID, kVisible);
  EXPECT_EQ(c.Left, (std::map<std::string, bool>{{kLeft, true}}));
  EXPECT_EQ(c.GroupMeta.size(), 1u);
  EXPECT_TRUE(c.GroupMeta.contains(kVisible));

  // Nothing is shared with the live account.
  EXPECT_NE(c.Groups[1].get(), phone.Groups[2].get());
  // Group never sets a name, so "Friends" comes from testing::State. If the copy held the same
  // object as the phone, this write would show up in the phone's group.
  c.Groups[1]->Name = "changed";
  EXPECT_EQ(phone.Groups[2]->Name, "Friends");
  EXPECT_TRUE(phone.Contacts[0]->R.has_value()) << "the phone keeps its sessions";
}

TEST_F(Linking, CopyRefusals) {
  Account linked = desktop;
  // Having an owner is what makes an account a linked device, and only the main device may hand
  // out a copy.
  linked.Owner = IDBundle(phone);
  EXPECT_TRUE(LinkCopy(linked, hidden).error().SameAs(ErrNotPrimary()));
  Account fresh = NewAccount();
  EXPECT_TRUE(LinkCopy(fresh, hidden).error().SameAs(ErrDevList()));
}

TEST_F(Linking, VisibleMemberSkipsHiddenAndLeftGroups) {
  EXPECT_EQ(VisibleMember(phone, *phone.Contacts[1], hidden), "Carol from work");
  EXPECT_EQ(VisibleMember(phone, *phone.Contacts[2], hidden), std::nullopt);
  // Frank's group is not in the hidden set, so the nullopt comes from its entry in Left. Dave, one
  // line up, is dropped because of the hidden set: with an empty set his group name is found.
  EXPECT_EQ(VisibleMember(phone, *phone.Contacts[4], hidden), std::nullopt);
  EXPECT_EQ(VisibleMember(phone, *phone.Contacts[2], {}), "Dave in hiding");
}

TEST_F(Linking, TheNewDeviceAdoptsTheCopy) {
  // An old mailbox is planted so that the check for an empty Old at the end proves that adopting
  // clears the list.
  desktop.Old.push_back(OldBox{Secret(Fill(1, 32)), 5});
  // The copy goes through JSON and ReadLinkAccount, so fields lost in encoding would show up in
  // the checks below.
  Result<LinkAccount> read = ReadLinkAccount(AsBytes(json::Encode(Copy())));
  ASSERT_TRUE(read) << read.error().Message();
  ASSERT_TRUE(AdoptLink(desktop, *read));
  EXPECT_FALSE(desktop.Primary());
  EXPECT_EQ(desktop.Owner, IDBundle(phone));
  EXPECT_EQ(desktop.Name, "Alice");
  ASSERT_TRUE(desktop.Own);
  // The owner becomes a contact with the fixed ID "own", which is why a copied contact with that
  // ID is refused below.
  EXPECT_EQ(desktop.Own->ID, "own");
  EXPECT_EQ(desktop.Own->Box, phone.MyBox());
  EXPECT_EQ(desktop.Own->Notify, phone.Notify);
  EXPECT_EQ(desktop.Own->Trust, 1);
  EXPECT_EQ(*desktop.Own->Devs, *MyDevices(phone));
  EXPECT_EQ(desktop.Contacts.size(), 2u);
  EXPECT_EQ(desktop.Groups.size(), 2u);
  EXPECT_TRUE(desktop.Old.empty());
  // Once adopted, the desktop reports the owner's identity as its own, not the keys it was created
  // with.
  EXPECT_EQ(IDBundle(desktop), IDBundle(phone));
}

TEST_F(Linking, ReadRefusesAnythingButACopy) {
  // The first text is broken JSON, the second is valid JSON without the parts a copy needs. Both
  // give ErrLink, while AdoptLink answers a bad copy with ErrDevList.
  EXPECT_TRUE(ReadLinkAccount(AsBytes("{")).error().SameAs(ErrLink()));
  EXPECT_TRUE(ReadLinkAccount(AsBytes(R"({"name":"x"})")).error().SameAs(ErrLink()));
}

TEST_F(Linking, AdoptRefusalsChangeNothing) {
  const Bytes other_dh = MyDevices(phone)->Devs[1].DH;
  struct Case {
    const char* name;
    std::function<void(Account&, LinkAccount&)> edit;
    // Set where the refusal may carry an error other than ErrDevList, as with the broken list
    // signature.
    bool list_error = false;
  };
  // Each edit breaks one rule and leaves the rest intact. The two malformed contact IDs, in
  // capitals and as a path, have the 16 characters of a good ID, so a check of the length alone
  // would let them through.
  const Case cases[] = {
      {"account has a contact", [](Account& a, LinkAccount&) { a.Contacts.push_back(Peer(0x90, "Zed")); }},
      {"account has an owner", [](Account& a, LinkAccount& c) { a.Owner = c.Owner; }},
      {"no device ID", [](Account& a, LinkAccount&) { a.DevID = DevID{0}; }},
      {"owner without a post-quantum key", [](Account&, LinkAccount& c) { c.Owner->PQ.clear(); }},
      {"list signature broken", [](Account&, LinkAccount& c) { c.Devs->Sig[10] ^= 1; }, true},
      {"this device not listed", [](Account& a, LinkAccount&) { a.DevID = DevID{8}; }},
      {"another mailbox", [](Account& a, LinkAccount&) { a.BoxSecret = Secret(Fill(0x33, 32)); }},
      {"contact ID in capitals", [](Account&, LinkAccount& c) { c.Contacts[0]->ID = "40404040404040AB"; }},
      {"contact ID of a path", [](Account&, LinkAccount& c) { c.Contacts[0]->ID = "../../../etc/pwd"; }},
      {"contact ID own", [](Account&, LinkAccount& c) { c.Contacts[0]->ID = "own"; }},
      {"contact name with a control", [](Account&, LinkAccount& c) { c.Contacts[0]->Name = "Bob\x01"; }},
      {"contact host with a path", [](Account&, LinkAccount& c) { c.Contacts[0]->Host = "relay.example/x"; }},
      {"contact timer", [](Account&, LinkAccount& c) { c.Contacts[0]->Timer = 7; }},
      {"contact trust", [](Account&, LinkAccount& c) { c.Contacts[0]->Trust = 3; }},
      {"contact short box", [](Account&, LinkAccount& c) { c.Contacts[0]->Box.pop_back(); }},
      {"contact is the owner", [](Account&, LinkAccount& c) { c.Contacts[0]->Peer.Sign = c.Owner->Sign; }},
      {"two contacts, one ID", [](Account&, LinkAccount& c) { c.Contacts[1]->ID = c.Contacts[0]->ID; }},
      {"two contacts, one key", [](Account&, LinkAccount& c) { c.Contacts[1]->Peer.DH = c.Contacts[0]->Peer.DH; }},
      {"a contact with an own device's key",
       [&](Account&, LinkAccount& c) { c.Contacts[0]->Peer.DH = other_dh; }},
      {"a contact list not its own", [&](Account&, LinkAccount& c) { c.Contacts[0]->Devs = c.Devs; }},
      {"a group with a bad ID", [](Account&, LinkAccount& c) { c.Groups[0]->ID = "../x"; }},
  };
  for (const Case& k : cases) {
    Account a = desktop;
    LinkAccount copy = Copy();
    k.edit(a, copy);
    // Taken after the edit, since some cases change the account itself. The comparison must show
    // only what AdoptLink did.
    const std::string before = json::Encode(a);
    Status s = AdoptLink(a, copy);
    // A successful Status has no error to read, so a copy that was wrongly taken is reported here
    // and the loop moves on.
    if (s) {
      ADD_FAILURE() << k.name << ": taken";
      continue;
    }
    EXPECT_TRUE(s.error().SameAs(ErrDevList()) || k.list_error) << k.name << ": " << s.error().Message();
    EXPECT_EQ(json::Encode(a), before) << k.name;
  }
}

TEST_F(Linking, ContactKeysMayNotRepeatAcrossDevices) {
  // A contact whose second device uses another contact's identity key.
  Account bob = NewAccount();
  LinkAccount copy = Copy();
  // A real account is needed because the device list must be signed with the contact's identity
  // key, and the filled bytes of Peer have no private half.
  copy.Contacts[0]->Peer = bob.Me->Bundle();
  Device second = testing::Linked(5, 0xA0);
  // The key is swapped before the list is signed. The signature therefore holds, and the repeated
  // key is the only ground for refusal.
  second.DH = copy.Contacts[1]->Peer.DH;
  copy.Contacts[0]->Devs = testing::SignedList(bob, 1, {second});
  Account a = desktop;
  EXPECT_TRUE(AdoptLink(a, copy).error().SameAs(ErrDevList()));

  // The same list with a key of its own is taken.
  copy.Contacts[0]->Devs = testing::SignedList(bob, 1, {testing::Linked(5, 0xA0)});
  EXPECT_TRUE(AdoptLink(a, copy));
}

}  // namespace
}  // namespace zelvo::core

// The home list: rows, tabs and their counts, the order, the archive, and
// the previews on the rows.
#include "engine/chats/home.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/errors.h"
#include "engine/views_world.h"

namespace zelvo::engine {
namespace {

using testing::ViewsWorld;

// Reduces rows to their chat keys, so that one comparison checks order, missing rows and extra
// rows together.
std::vector<std::string> Chats(const std::vector<HomeItem>& rows) {
  std::vector<std::string> out;
  for (const HomeItem& r : rows) out.push_back(r.Chat);
  return out;
}

// Builds a contact row with just the fields the sort looks at. A pin of 0 means not pinned; other
// values rank the pinned rows, the smallest first.
HomeItem Row(std::string chat, std::string name, int64_t last, int64_t pin = 0) {
  return HomeItem{.Chat = std::move(chat), .Kind = "contact", .Name = std::move(name), .Last = last, .Pin = pin};
}

TEST(SortHome, Order) {
  // Its Last stays 0, so by time alone this row would come at the bottom of the list. Its place
  // above "new" (500) shows that the rule for the empty notes chat is applied before the times are
  // compared.
  HomeItem self{.Chat = "self", .Kind = "self", .Name = "Избранное"};
  // The input is arranged so that each rule has to move something. "a2" stands before "a1" with
  // the same name and time, so a stable sort without the key comparison would leave them swapped.
  // Among the pins, "p2" has the newer line (5 against 1) and the earlier name, so only the pin
  // values 10 and 20 can put "p1" first.
  std::vector<HomeItem> rows{Row("b", "Bob", 100),      Row("a2", "Ann", 100),  Row("a1", "Ann", 100),
                             Row("p2", "Zed", 5, 20),    Row("p1", "Zoe", 1, 10), Row("new", "New", 500),
                             self};
  sortHome(rows);
  // Pins first, earliest pin on top; an empty notes chat leads the rest;
  // then newest first; equal times by name, then by chat key.
  EXPECT_EQ(Chats(rows), (std::vector<std::string>{"p1", "p2", "self", "new", "a1", "a2", "b"}));
}

TEST(OrderHome, TabsAndCounters) {
  // Each row stands for one mix of kind, muted, archived and unread. Last falls from 5 to 0 in
  // input order, so the expected lists below keep the order of this table and differ only by what
  // each tab filters out.
  std::vector<HomeItem> rows{
      HomeItem{.Chat = "c1", .Kind = "contact", .Name = "a", .Last = 5, .Unread = 2},
      HomeItem{.Chat = "c2", .Kind = "contact", .Name = "b", .Last = 4, .Unread = 3, .Muted = true},
      HomeItem{.Chat = "g1", .Kind = "group", .Name = "c", .Last = 3, .Unread = 1},
      HomeItem{.Chat = "c3", .Kind = "contact", .Name = "d", .Last = 2, .Unread = 4, .Archived = true},
      HomeItem{.Chat = "c4", .Kind = "contact", .Name = "e", .Last = 1, .Unread = 1, .Archived = true, .Muted = true},
      HomeItem{.Chat = "c5", .Kind = "contact", .Name = "f", .Last = 0},
  };
  // The folder names c3 although that chat is archived; the "f:Work" case relies on this to show
  // that membership does not bring an archived row back into a tab.
  const std::vector<Folder> folders{{"Work", {"c2", "g1", "c3"}}};
  struct Case {
    std::string tab, shown;
    std::vector<std::string> items;
  } cases[] = {
      {"all", "all", {"c1", "c2", "g1", "c5"}},
      {"unread", "unread", {"c1", "c2", "g1"}},  // the muted chat is listed
      {"personal", "personal", {"c1", "c2", "c5"}},
      {"groups", "groups", {"g1"}},
      {"f:Work", "f:Work", {"c2", "g1"}},          // archived rows are in no tab
      {"f:work", "all", {"c1", "c2", "g1", "c5"}},  // no such tab
      {"", "all", {"c1", "c2", "g1", "c5"}},
  };
  for (const Case& c : cases) {
    HomeList list = orderHome(rows, c.tab, folders);
    // Folder reports the tab that was really used. An unknown key falls back to "all", and folder
    // keys are case-sensitive: "f:work" does not find "Work".
    EXPECT_EQ(list.Folder, c.shown) << c.tab;
    EXPECT_EQ(Chats(list.Items), c.items) << c.tab;
    EXPECT_EQ(list.ArchChats, 2);
    // The archive adds up messages, 4 from c3 and 1 from c4, while the tab counts below add up
    // chats.
    EXPECT_EQ(list.ArchUnread, 5);  // muted or not
    // Four built-in tabs plus one for the folder. This has to be an ASSERT, since Tabs[4] is
    // indexed after the loop.
    ASSERT_EQ(list.Tabs.size(), 5u);
    // Chats, not messages; the muted chat raises no count.
    std::vector<int64_t> counts;
    for (const FolderTab& t : list.Tabs) counts.push_back(t.Unread);
    // In tab order: all and unread count c1 and g1; personal counts c1; groups counts g1; Work
    // counts g1, since c2 is muted and c3 archived. The numbers are the same whichever tab is
    // selected.
    EXPECT_EQ(counts, (std::vector<int64_t>{2, 2, 1, 1, 1})) << c.tab;
  }
  HomeList list = orderHome(rows, "all", folders);
  // Built-in tabs carry a label key next to their name; a folder tab has an empty key and shows
  // the folder's own name.
  EXPECT_EQ(list.Tabs[0], (FolderTab{"all", "Все", "lbl.folder.all", 2}));
  EXPECT_EQ(list.Tabs[4], (FolderTab{"f:Work", "Work", "", 1}));
  EXPECT_EQ(Chats(archivedItems(rows)), (std::vector<std::string>{"c3", "c4"}));
}

// Fixes the clock at 1,000,000 ms after the base set-up. The tests below write absolute times
// against that value: a mute until 2,000,000 is still running, and an expiry of 1,000,000 falls
// exactly on the present moment.
class HomeTest : public ViewsWorld {
 protected:
  void SetUp() override {
    ViewsWorld::SetUp();
    clock_.Set(1'000'000);
  }
};

TEST_F(HomeTest, NewAccountListsOnlyTheNotesChat) {
  HomeList list = e_->Home("all");
  ASSERT_EQ(list.Items.size(), 1u);
  // The row exists although the chat has no lines and nothing was added to the account.
  EXPECT_EQ(list.Items[0], (HomeItem{.Chat = "self", .Kind = "self", .ID = "self", .Name = "Избранное",
                                     .K = "lbl.home.saved", .Trust = 1}));
  // Pins the exact JSON, key order included. Zero, false and empty fields of a row are written
  // out, but a row without a preview has no key for it at all.
  EXPECT_EQ(json::Encode(list),
            R"({"folder":"all","items":[{"chat":"self","kind":"self","id":"self","name":"Избранное",)"
            R"("k":"lbl.home.saved","trust":1,"web":false,"call":false,"left":false,"last":0,"unread":0,)"
            R"("pin":0,"arch":false,"muted":false,"draft":""}],"tabs":[{"key":"all","name":"Все",)"
            R"("k":"lbl.folder.all","unread":0},{"key":"unread","name":"Непрочитанные","k":"lbl.folder.unread",)"
            R"("unread":0},{"key":"personal","name":"Личные","k":"lbl.folder.personal","unread":0},)"
            R"({"key":"groups","name":"Группы","k":"lbl.folder.groups","unread":0}],"arch":0,"archUnread":0})");
  EXPECT_TRUE(e_->Archive().empty());
}

TEST_F(HomeTest, RowsFromContactsGroupsAndSettings) {
  AddContact("c1", "Ann");
  // A contact known only through a group gets no row of its own, which is why "only" is absent
  // from the expected list.
  AddContact("only", "Member", /*group_only=*/true);
  AddContact("hid", "Hidden");
  const std::string left = AddGroup('a', "Old", /*left=*/true);
  const std::string group = AddGroup('b', "Team");
  Edit("hid", [](ChatPrefs& c) { c.Hidden = true; });
  Edit("c1", [](ChatPrefs& c) {
    // Later than the fixture's clock, so the mute is in force.
    c.MuteUntil = 2'000'000;
    c.Draft = "draft";
  });
  Add("c1", Line("m1", 10, "one"));
  Add("c1", Line("m2", 20, "two"));
  Add("hid", Line("h1", 30, "secret"));
  // At 900 this would be the newest line of c1. If scheduled lines counted, both Last and the
  // preview would show it instead of "two".
  core::Msg planned = Line("p1", 900, "later", true);
  planned.State = core::kPlanned;
  Add("c1", planned);
  Add(group, Line("g1", 15, "hi"));

  HomeList list = e_->Home("all");
  // The empty notes chat leads, then c1 (20) and the group (15); the left group has no lines and
  // comes last, but it is still listed. The hidden chat's line at 30 would have put it above c1.
  EXPECT_EQ(Chats(list.Items), (std::vector<std::string>{"self", "c1", group, left}));
  const HomeItem& c1 = list.Items[1];
  EXPECT_EQ(c1.Kind, "contact");
  EXPECT_EQ(c1.Last, 20);  // the scheduled line does not count
  EXPECT_EQ(c1.Unread, 2);
  EXPECT_TRUE(c1.Muted);
  EXPECT_EQ(c1.Draft, "draft");
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(c1.Prev);
  EXPECT_EQ(c1.Prev->Text, "two");
  EXPECT_EQ(list.Items[2].ID, std::string(32, 'b'));
  EXPECT_FALSE(list.Items[2].Left);
  EXPECT_TRUE(list.Items[3].Left);
  EXPECT_FALSE(list.Items[3].Call);
  EXPECT_EQ(list.Tabs[1].Unread, 1);  // only the group: c1 is muted

  // Hidden chats are in no tab, the archive or a count.
  Edit("hid", [](ChatPrefs& c) { c.Archived = true; });
  EXPECT_TRUE(e_->Archive().empty());
  EXPECT_EQ(e_->Home("all").ArchChats, 0);

  // With previews switched off, each row must lose its preview, including c1 and the group, which
  // have text to show.
  ASSERT_TRUE(e_->SetPreview(false));
  for (const HomeItem& row : e_->Home("all").Items) EXPECT_FALSE(row.Prev) << row.Chat;
}

// Seven lines go into one chat and six of them each break one condition: own, already seen,
// system, call note, deleted, scheduled. The total of 1 can then only come from "g".
TEST_F(HomeTest, UnreadCountsOnlyLiveUnseenLinesOfOthers) {
  AddContact("c1", "Ann");
  core::Msg mine = Line("a", 1, "x", true);
  core::Msg seen = Line("b", 2, "x");
  seen.SeenAt = 5;
  core::Msg sys = Line("c", 3, "");
  sys.Sys = "system";
  core::Msg call = Line("d", 4, "");
  call.Call = core::CallNote{.Kind = "audio"};
  core::Msg gone = Line("e", 5, "");
  gone.Deleted = true;
  // Not marked as the user's own, so its scheduled state alone must keep it out of the count.
  core::Msg plan = Line("f", 6, "x");
  plan.State = core::kPlanned;
  for (auto& m : {mine, seen, sys, call, gone, plan, Line("g", 7, "counted")}) Add("c1", m);
  // The personal tab is used because it has the contact at index 0; in "all" the empty notes chat
  // would be there.
  EXPECT_EQ(e_->Home("personal").Items.at(0).Unread, 1);
}

// The home list keeps each chat's unread count between calls; after every
// kind of change it must equal a fresh count of the chat's lines.
TEST_F(HomeTest, KeptUnreadCountsMatchAFullCountAfterEveryChange) {
  AddContact("c1", "Ann");
  AddContact("c2", "Bob");
  const std::string bob_key = "bob-key";
  auto unseen = [&](const std::string& id, int64_t at) { return Line(id, at, "text " + id); };
  // Compares each row's count with one taken from the chat's lines. Calling Home after each step
  // also matters in itself: it makes the engine hold a count before the next change, so a change
  // that fails to update it shows up. A failed ASSERT in here ends only this call, and the loop
  // over the steps goes on.
  auto checkAll = [&](const std::string& step) {
    const std::vector<HomeItem> rows = e_->Home("all").Items;
    ASSERT_EQ(rows.size(), 3u) << step;
    for (const HomeItem& row : rows) {
      // A new Chat given the messages alone, so nothing the engine keeps beside them can influence
      // the expected count.
      core::Chat scanned;
      scanned.Msgs = EngineInternals::Messages(*e_, row.Chat);
      EXPECT_EQ(row.Unread, static_cast<int64_t>(scanned.Unread())) << step << ": " << row.Chat;
    }
  };
  // The steps run in order on the same two chats, each starting from what the one before left.
  // Moving or removing a step changes what the later ones test, and the checks after the loop
  // depend on the last two.
  struct Step {
    std::string name;
    std::function<void()> run;
  } steps[] = {
      {"lines arrive", [&] {
         for (int i = 0; i < 4; ++i) Add("c1", unseen("a" + std::to_string(i), 10 + i));
         Add("c2", unseen("b0", 10));
         Add("c2", Line("own", 11, "mine", /*mine=*/true));
       }},
      {"another line", [&] { Add("c2", unseen("b1", 12)); }},
      {"a line the user saw elsewhere", [&] {
         EngineInternals::EditLine(*e_, "c1", "a0", [](core::Msg& m) { m.SeenAt = 20; });
       }},
      {"chat opened", [&] { e_->MarkOpened("c1"); }},
      {"line deleted by its author", [&] {
         // The deleted line stops counting but stays in the chat as a line; the size check after
         // the sweep includes it.
         EngineInternals::ApplyDel(*e_, "c2", core::Author{}, bob_key, {"b0"});
       }},
      {"a timed line of others", [&] {
         core::Msg timed = unseen("b2", 13);
         timed.Expire = clock_.Now().count() + 1'000;
         Add("c2", timed);
       }},
      {"the sweep removes it", [&] {
         // Brings the clock exactly to the line's Expire, which already counts as expired. The
         // sweep removes b2 and leaves three lines: b0 (deleted), own and b1.
         clock_.Advance(1'000);
         EngineInternals::Sweep(*e_);
         ASSERT_EQ(EngineInternals::Messages(*e_, "c2").size(), 3u);
       }},
      {"saved and reopened", [&] {
         ASSERT_TRUE(EngineInternals::SaveChat(*e_, "c1"));
         ASSERT_TRUE(EngineInternals::SaveChat(*e_, "c2"));
         // Added after the first save and then saved again, so the reopened engine must not come
         // up with the count from the earlier write.
         Add("c1", unseen("a9", 30));
         ASSERT_TRUE(EngineInternals::SaveChat(*e_, "c1"));
         ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
         e_->Close();
         // The old engine is closed before the store is opened again. The lambdas reach the engine
         // through e_ on each call, so later steps use the new one; a reference to the old engine
         // kept across this line would dangle.
         e_ = Open();
         ASSERT_TRUE(e_);
       }},
      {"chats merged", [&] { ASSERT_TRUE(EngineInternals::MoveChat(*e_, "c1", "c2")); }},
      {"chat dropped, then a line again", [&] {
         EngineInternals::DropLocal(*e_, "c1");
         Add("c1", unseen("n0", 40));
       }},
  };
  for (const Step& step : steps) {
    step.run();
    checkAll(step.name);
  }
  // The last steps left one unread line in c1 and nothing of c2.
  HomeList list = e_->Home("all");
  ASSERT_EQ(Chats(list.Items), (std::vector<std::string>{"self", "c1", "c2"}));
  EXPECT_EQ(list.Items[1].Unread, 1);
  // b1 was still unread in c2 when the chats were merged, so a zero here means the merge took it
  // out of c2. The row itself stays, because the contact does.
  EXPECT_EQ(list.Items[2].Unread, 0);
  EXPECT_EQ(list.Tabs[0].Unread, 1);
}

TEST_F(HomeTest, ArchivedRowsAndThePinnedOrder) {
  AddContact("c1", "Ann");
  AddContact("c2", "Bob");
  AddContact("c3", "Cid");
  Add("c1", Line("1", 300, "x"));
  Add("c2", Line("2", 200, "x"));
  Add("c3", Line("3", 100, "x"));
  Add("self", Line("s", 50, "note", true));
  // The clock is not advanced between the two pins, yet c3 must stay on top. With equal pins
  // nothing else would put it there: c2 has the newer line, and "Bob" sorts before "Cid".
  ASSERT_TRUE(e_->SetPinned("c3", true));
  ASSERT_TRUE(e_->SetPinned("c2", true));
  ASSERT_TRUE(e_->SetArchived("c1", true));
  HomeList list = e_->Home("all");
  EXPECT_EQ(Chats(list.Items), (std::vector<std::string>{"c3", "c2", "self"}));
  EXPECT_EQ(list.ArchChats, 1);
  // The one line of c1, still unread: archiving a chat does not mark it as read.
  EXPECT_EQ(list.ArchUnread, 1);
  EXPECT_EQ(Chats(e_->Archive()), std::vector<std::string>{"c1"});
}

// Previews: the message shown and what of it.
class PreviewTest : public HomeTest {
 protected:
  // Returns the preview of a chat's row in the "all" tab. An empty result is also a valid answer
  // for a row with nothing to show, so a missing row is reported as a failure of its own; archived
  // and hidden chats count as missing here.
  std::optional<Preview> PrevOf(const std::string& chat) {
    for (const HomeItem& row : e_->Home("all").Items) {
      if (row.Chat == chat) return row.Prev;
    }
    ADD_FAILURE() << "no row " << chat;
    return std::nullopt;
  }
};

TEST_F(PreviewTest, WhatTheNewestMessageShows) {
  auto photo = [](bool once, bool viewed, std::string caption) {
    core::Msg m = Line("m", 10, std::move(caption));
    m.Photo = core::PhotoRef{};
    m.Photo->Once = once;
    m.Viewed = viewed;
    return m;
  };
  // The two media cases differ only in the MIME type, so that alone decides between voice and
  // round.
  auto media = [](std::string mime) {
    core::Msg m = Line("m", 10, "");
    m.Media = core::MediaRef{};
    m.Media->Mime = std::move(mime);
    return m;
  };
  core::Msg timed = Line("m", 10, "secret text");
  // A line with a timer must not show its text in the list, only the label.
  timed.TTL = 30;
  core::Msg deleted = Line("m", 10, "");
  deleted.Deleted = true;
  core::Msg poll = Line("m", 10, "");
  // The padding and inner runs of spaces are deliberate: the preview is expected as "Where to?".
  poll.Poll = core::Poll{.Q = "  Where   to?  ", .Opts = {"a", "b"}};
  core::Msg sys = Line("m", 10, "");
  sys.Sys = "Таймер";
  sys.SysK = i18n::T("sys.timer.default");
  core::Msg call = Line("m", 10, "", true);
  // The user's own line, yet the expected preview does not set Mine: a call is shown by its note
  // alone.
  call.Call = core::CallNote{.Kind = "video", .Dur = 42};
  core::Msg labelled = Line("m", 10, "Фото недоступно");
  labelled.TextK = i18n::T("lbl.photo.gone");
  // The text cases sit on the limit: 61 characters become 60 and an ellipsis, while 60 stay uncut.
  // Text made only of spaces and invisible marks gives no preview at all, not an empty one.
  struct Case {
    std::string name;
    core::Msg m;
    std::optional<Preview> want;
  } cases[] = {
      {"text", Line("m", 10, std::string(61, 'a'), true), Preview{.Text = std::string(60, 'a') + "…", .Mine = true}},
      {"60", Line("m", 10, std::string(60, 'a')), Preview{.Text = std::string(60, 'a')}},
      {"marks only", Line("m", 10, "\u200B \u200F\n"), std::nullopt},
      {"timed", timed, Preview{.K = "lbl.prev.timer"}},
      {"deleted", deleted, Preview{.K = "lbl.prev.deleted"}},
      {"photo", photo(false, false, ""), Preview{.K = "lbl.prev.photo"}},
      {"caption", photo(false, false, "sea"), Preview{.Text = "sea", .K = "lbl.prev.photo"}},
      {"once", photo(true, false, "hidden caption"), Preview{.K = "lbl.prev.once"}},
      {"voice", media("audio/ogg"), Preview{.K = "lbl.prev.voice"}},
      {"round", media("video/mp4"), Preview{.K = "lbl.prev.round"}},
      {"poll", poll, Preview{.Text = "Where to?", .K = "lbl.prev.poll"}},
      {"system", sys, Preview{.Sys = "Таймер", .SysK = i18n::T("sys.timer.default")}},
      {"call", call, Preview{.Call = core::CallNote{.Kind = "video", .Dur = 42}}},
      {"label", labelled, Preview{.Text = "Фото недоступно", .TextK = i18n::T("lbl.photo.gone")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own chat because the lines share the ID "m" and the time 10. The chat key
    // is the index of the case, so a case inserted before "photo" would shift the "c5" used after
    // the loop.
    const std::string chat = "c" + std::to_string(n++);
    AddContact(chat, c.name);
    Add(chat, c.m);
    EXPECT_EQ(PrevOf(chat), c.want) << c.name;
  }
  EXPECT_EQ(json::Encode(*PrevOf("c5")), R"({"k":"lbl.prev.photo"})");  // no "text" key
}

TEST_F(PreviewTest, SkipsScheduledViewedAndExpiredLines) {
  AddContact("c1", "Ann");
  // The oldest line, with three newer ones after it. Each of those is passed over for a different
  // reason, so the preview must go back past all of them.
  Add("c1", Line("old", 1, "shown"));
  core::Msg planned = Line("plan", 2, "later", true);
  planned.State = core::kPlanned;
  core::Msg viewed = Line("once", 3, "");
  viewed.Photo = core::PhotoRef{};
  viewed.Photo->Once = true;
  viewed.Viewed = true;
  core::Msg expired = Line("gone", 4, "expired");
  // Nothing has swept this line away yet, so the preview itself has to leave it out, and an expiry
  // equal to the present time already counts as past.
  expired.Expire = 1'000'000;  // now
  for (auto& m : {planned, viewed, expired}) Add("c1", m);
  EXPECT_EQ(PrevOf("c1"), (Preview{.Text = "shown"}));
}

TEST_F(PreviewTest, GroupSenders) {
  // Distinct keys for the two senders. The group's member entry carries pal's key, while gone's
  // key is in no member entry.
  const Bytes pal_dh(32, 1), gone_dh(32, 2);
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    auto pal = std::make_shared<core::Contact>();
    pal->ID = "pal";
    pal->Name = "Pal";
    pal->Peer.DH = pal_dh;
    auto gone = std::make_shared<core::Contact>();
    gone->ID = "gone";
    gone->Name = "Gone";
    gone->Group = true;
    gone->Peer.DH = gone_dh;
    a.Contacts.push_back(pal);
    a.Contacts.push_back(gone);
    auto g = std::make_shared<core::GroupState>();
    g->ID = std::string(32, 'e');
    g->Name = "G";
    // Named differently from the contact on purpose: the preview must show "Pal", the name the
    // user has for this person, and not "Member name".
    g->Members.push_back(core::Member{.DH = pal_dh, .Name = "Member name"});
    a.Groups.push_back(g);
  });
  const std::string group = "g" + std::string(32, 'e');
  core::Msg from_pal = Line("1", 1, "hello");
  // From holds the ID of a contact, not a name; the name is looked up when the preview is built.
  from_pal.From = "pal";
  Add(group, from_pal);
  EXPECT_EQ(PrevOf(group), (Preview{.Text = "hello", .From = "Pal"}));
  core::Msg from_gone = Line("2", 2, "bye");
  from_gone.From = "gone";
  Add(group, from_gone);
  EXPECT_EQ(PrevOf(group), (Preview{.Text = "bye"}));  // no longer a member
  Add(group, Line("3", 3, "mine", true));
  EXPECT_EQ(PrevOf(group), (Preview{.Text = "mine", .Mine = true}));
}

}  // namespace
}  // namespace zelvo::engine

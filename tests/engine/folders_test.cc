// Folders: the name rules, the four operations with their order of
// checks, the list edits and the clean-up after leaving a group.
#include "engine/chats/folders.h"

#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/text_util.h"
#include "engine/views_world.h"

namespace zelvo::engine {
namespace {

using testing::Repeat;
using testing::ViewsWorld;

TEST(FolderNames, Table) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"Work", true},
      {Repeat("ж", 32), true},   // 32 characters of 2 bytes
      {Repeat("€", 32), true},   // 32 characters of 3 bytes: 96 bytes
      {Repeat("€", 33), false},
      {"", false},
      {"a\xff", false},          // invalid UTF-8
      {"a\u200Bb", false},       // an invisible character
      {"a\u202Eb", false},       // a direction control
      {"a\tb", false},           // a control character
      {"Все", false},            // the Russian names of the built-in tabs
      {"все", false},
      {"ВСЕ", false},
      {"непрочитанные", false},
      {"ЛИЧНЫЕ", false},
      {"группы", false},
      {"All", true},             // other languages' labels are allowed
      {"Groups", true},
      {"Все2", true},
  };
  for (const Case& c : cases) EXPECT_EQ(folderNameValid(c.name), c.ok) << c.name;
}

TEST(FolderLists, Validity) {
  std::vector<Folder> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"f" + std::to_string(i), {}});
  EXPECT_TRUE(foldersValid(ten));
  EXPECT_TRUE(foldersValid({}));
  auto eleven = ten;
  eleven.push_back({"f10", {}});
  EXPECT_FALSE(foldersValid(eleven));
  EXPECT_FALSE(foldersValid({{"Работа", {}}, {"РАБОТА", {}}}));
  EXPECT_FALSE(foldersValid({{"Группы", {}}}));
}

TEST(FolderLists, RenameAndRemoveChats) {
  const std::vector<Folder> folders{{"one", {"A", "from", "B", "to"}}, {"two", {"from", "x", "from"}}, {"three", {"C"}}};
  auto renamed = renameChat(folders, "from", "to");
  EXPECT_EQ(renamed[0].Chats, (std::vector<std::string>{"A", "to", "B"}));
  EXPECT_EQ(renamed[1].Chats, (std::vector<std::string>{"to", "x"}));
  EXPECT_EQ(renamed[2], folders[2]);
  auto without = withoutChat(folders, "from");
  EXPECT_EQ(without[0].Chats, (std::vector<std::string>{"A", "B", "to"}));
  EXPECT_EQ(without[1].Chats, (std::vector<std::string>{"x"}));
  EXPECT_TRUE(withoutChat({{"solo", {"C"}}}, "C")[0].Chats.empty());  // emptied folders stay
  EXPECT_EQ(FolderKey("Работа"), "f:Работа");
}

class FoldersTest : public ViewsWorld {
 protected:
  void SetUp() override {
    ViewsWorld::SetUp();
    AddContact("c1", "one");
    AddContact("c2", "two");
    AddContact("hid", "hidden");
    AddContact("only", "member", /*group_only=*/true);
    group_ = AddGroup('a', "G");
    Edit("hid", [](ChatPrefs& c) { c.Hidden = true; });
  }
  static void ExpectErr(const Status& s, const Error& want) {
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(want)) << s.error().Message();
  }
  std::string group_;
};

TEST_F(FoldersTest, CreateTrimsAndCleansTheChatList) {
  EXPECT_TRUE(e_->Folders().empty());
  ASSERT_TRUE(e_->SetFolder("", "  Работа \n", {"self", "self", "c1", group_}));
  auto folders = e_->Folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0], (Folder{"Работа", {"self", "c1", group_}}));
  EXPECT_EQ(Live().Folders, folders);
}

TEST_F(FoldersTest, RefusalsInTheirOrder) {
  ASSERT_TRUE(e_->SetFolder("", "Work", {}));
  struct Case {
    std::string old, name;
    std::vector<std::string> chats;
    const Error& want;
  } cases[] = {
      {"missing", "", {}, ErrFolderNone()},         // the old name first
      {"work", "Home", {}, ErrFolderNone()},        // found by exact name
      {"", "WORK", {}, ErrFolderName()},            // equal ignoring case
      {"", "   ", {}, ErrFolderName()},
      {"", "Все", {}, ErrFolderName()},
      {"", "ok", {"self", "self", "hid"}, ErrChatHidden()},
      {"", "ok", {"only"}, ErrChatNone()},
      {"", "ok", {"c1", "nobody", "hid"}, ErrChatNone()},  // the first failing key
  };
  for (const Case& c : cases) ExpectErr(e_->SetFolder(c.old, c.name, c.chats), c.want);
  EXPECT_EQ(e_->Folders().size(), 1u);
}

TEST_F(FoldersTest, TenFoldersAndRenames) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(e_->SetFolder("", "f" + std::to_string(i), {}));
  ExpectErr(e_->SetFolder("", "f10", {}), ErrFolderLimit());
  ExpectErr(e_->SetFolder("", "F1", {}), ErrFolderName());  // the name before the limit
  // Renaming still works, to its own name in capitals too.
  ASSERT_TRUE(e_->SetFolder("f3", "F3", {"c2"}));
  ExpectErr(e_->SetFolder("f4", "F5", {}), ErrFolderName());
  auto folders = e_->Folders();
  EXPECT_EQ(folders[3], (Folder{"F3", {"c2"}}));  // position kept
  ASSERT_TRUE(e_->DeleteFolder("f0"));
  ExpectErr(e_->DeleteFolder("f0"), ErrFolderNone());
  EXPECT_EQ(e_->Folders().front().Name, "f1");
}

TEST_F(FoldersTest, InFolder) {
  ASSERT_TRUE(e_->SetFolder("", "Work", {"c1"}));
  ExpectErr(e_->SetInFolder("work", "c2", true), ErrFolderNone());
  ExpectErr(e_->SetInFolder("Work", "only", true), ErrChatNone());
  ExpectErr(e_->SetInFolder("Work", "hid", true), ErrChatHidden());
  ASSERT_TRUE(e_->SetInFolder("Work", "c2", true));
  ASSERT_TRUE(e_->SetInFolder("Work", "self", true));
  EXPECT_EQ(e_->Folders()[0].Chats, (std::vector<std::string>{"c1", "c2", "self"}));

  // Nothing to do: no write at all.
  FailPrefsWrites();
  EXPECT_TRUE(e_->SetInFolder("Work", "c2", true));
  EXPECT_TRUE(e_->SetInFolder("Work", "nobody", false));  // a stale key needs no checks
  EXPECT_EQ(disk_->Injected(), 0);
  // A failed write leaves the folders as they were.
  Status s = e_->SetInFolder("Work", "c1", false);
  ASSERT_FALSE(s);
  EXPECT_EQ(e_->Folders()[0].Chats, (std::vector<std::string>{"c1", "c2", "self"}));
  disk_->Heal();

  // A hidden chat already in a folder is still refused when turned on.
  Edit("c1", [](ChatPrefs& c) { c.Hidden = true; });
  ExpectErr(e_->SetInFolder("Work", "c1", true), ErrChatHidden());
}

TEST_F(FoldersTest, LeftGroupLosesPinMuteSoundAndFolders) {
  ASSERT_TRUE(e_->SetFolder("", "Work", {group_, "c1"}));
  Edit(group_, [](ChatPrefs& c) {
    c.Pin = 7;
    c.MuteUntil = 9;
    c.Sound = "1";
    c.Archived = true;
    c.Color = 3;
    c.Draft = "d";
  });
  EngineInternals::LeftPrefs(*e_, group_);
  ChatPrefs c = Live().Chats[group_];
  EXPECT_EQ(c, (ChatPrefs{.Archived = true, .Color = 3, .Draft = "d"}));
  EXPECT_EQ(e_->Folders()[0].Chats, std::vector<std::string>{"c1"});
}

TEST_F(FoldersTest, LeftGroupWithNothingToClearWritesNothing) {
  Edit(group_, [](ChatPrefs& c) {
    c.Archived = true;
    c.Color = 3;
  });
  FailPrefsWrites();
  EngineInternals::LeftPrefs(*e_, group_);
  EXPECT_EQ(disk_->Injected(), 0);
  EXPECT_EQ(Live().Chats[group_], (ChatPrefs{.Archived = true, .Color = 3}));
}

}  // namespace
}  // namespace zelvo::engine

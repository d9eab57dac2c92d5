// Account writes that encode one named contact alone: whatever happened to
// the contact list between two writes, a write gives the full encoding's
// bytes, and a contact changed without being named is caught.
#include "engine/life/contact_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "core/seal_fixture.h"

namespace zelvo::engine {
namespace {

struct Book {
  core::Account me = core::NewAccount();
  ContactTexts texts;

  explicit Book(int contacts) {
    for (int i = 0; i < contacts; ++i) add("c" + std::to_string(i));
    me.Own = std::make_shared<core::Contact>();
    me.Own->ID = "own";
  }
  std::shared_ptr<core::Contact> add(std::string id) {
    core::Account other = core::NewAccount();
    return core::testing::Connect(me, other, std::move(id), "me").first;
  }
  std::string full() { return Text(texts.full(me)); }
  std::string after(const core::Contact& changed) { return Text(texts.after(me, changed)); }
  std::string whole() { return Text(core::MarshalAccount(me)); }

  static std::string Text(const Result<Secret>& r) {
    EXPECT_TRUE(r) << r.error().Message();
    return r ? AsString(r->view()) : std::string();
  }
  static std::string Text(const Result<AccountText>& r) {
    EXPECT_TRUE(r) << r.error().Message();
    return r ? AsString(r->Joined().view()) : std::string();
  }
};

// Moves the contact's session on, as sealing a text does.
void Seal(core::Contact& c) {
  ASSERT_TRUE(c.R.has_value());
  ASSERT_TRUE(c.R->Encrypt(AsBytes("текст")));
}

TEST(ContactTexts, NamedWriteGivesTheFullEncodingWhateverTheListBecame) {
  struct Case {
    const char* name;
    int contacts;  // in the list at the first write
    // The step between the two writes; gives the contact the second one
    // names.
    std::function<std::shared_ptr<core::Contact>(Book&)> step;
  } cases[] = {
      {"nothing changed", 3, [](Book& b) { return b.me.Contacts[1]; }},
      {"the named contact's session moved on", 3,
       [](Book& b) {
         Seal(*b.me.Contacts[1]);
         return b.me.Contacts[1];
       }},
      {"the own-devices contact changed", 3,
       [](Book& b) {
         b.me.Own->Name = "ноутбук";
         return b.me.Own;
       }},
      {"a contact added and named", 3, [](Book& b) { return b.add("new"); }},
      {"a contact added to an empty list", 0, [](Book& b) { return b.add("new"); }},
      {"a contact removed", 3,
       [](Book& b) {
         b.me.Remove("c1");
         Seal(*b.me.Contacts[0]);
         return b.me.Contacts[0];
       }},
      {"the last contact removed", 1,
       [](Book& b) {
         std::shared_ptr<core::Contact> gone = b.me.Contacts[0];
         b.me.Remove("c0");
         return gone;
       }},
      {"a contact replaced by a changed copy with its ID", 3,
       [](Book& b) {
         auto copy = std::make_shared<core::Contact>(*b.me.Contacts[2]);
         copy->Name = "копия";
         Seal(*copy);
         b.me.Contacts[2] = copy;
         return b.me.Contacts[0];
       }},
      {"two contacts swapped", 3,
       [](Book& b) {
         std::swap(b.me.Contacts[0], b.me.Contacts[2]);
         return b.me.Contacts[1];
       }},
      {"a contact changed, written in full, then another named", 3,
       [](Book& b) {
         b.me.Contacts[0]->Name = "другое имя";
         (void)b.full();
         Seal(*b.me.Contacts[2]);
         return b.me.Contacts[2];
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book b(c.contacts);
    ASSERT_EQ(b.full(), b.whole());
    std::shared_ptr<core::Contact> named = c.step(b);
    ASSERT_TRUE(named);
    Result<AccountText> text = b.texts.after(b.me, *named);
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(Book::Text(text), b.whole());
    EXPECT_TRUE(b.texts.check(b.me, *text));
    EXPECT_EQ(b.texts.size(), b.me.Contacts.size());
    // The texts kept by that write serve the next one.
    named->Timer += 60;
    EXPECT_EQ(b.after(*named), b.whole());
  }
}

TEST(ContactTexts, AContactChangedWithoutBeingNamedIsCaught) {
  Book b(3);
  ASSERT_TRUE(b.texts.full(b.me));
  Seal(*b.me.Contacts[2]);  // changed, never written
  Seal(*b.me.Contacts[0]);
  Result<AccountText> text = b.texts.after(b.me, *b.me.Contacts[0]);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_NE(Book::Text(text), b.whole());
  Status checked = b.texts.check(b.me, *text);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().Message().find("contact c2"), std::string::npos) << checked.error().Message();
  // The check dropped the kept texts: the next write encodes in full.
  EXPECT_EQ(b.texts.size(), 0u);
  EXPECT_EQ(b.after(*b.me.Contacts[0]), b.whole());
}

// A record with every kind of field (groups, invites, device lists and
// sessions, the linked-device fields): the account's own fields are
// encoded afresh around the kept contacts.
TEST(ContactTexts, EveryOtherFieldIsWrittenAfresh) {
  std::ifstream file("tests/data/account-golden.json");
  std::stringstream golden;
  golden << file.rdbuf();
  Result<core::Account> a = core::UnmarshalAccount(AsBytes(golden.str()));
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_FALSE(a->Contacts.empty());
  ContactTexts texts;
  ASSERT_TRUE(texts.full(*a));
  a->Name = "Новое имя";
  a->ReadReceipts = !a->ReadReceipts;
  a->Left["g1"] = true;
  a->Contacts[0]->Timer = 3600;
  Result<AccountText> joined = texts.after(*a, *a->Contacts[0]);
  ASSERT_TRUE(joined) << joined.error().Message();
  EXPECT_EQ(Book::Text(joined), Book::Text(core::MarshalAccount(*a)));
}

#ifdef ZELVO_COUNT_SECRETS
TEST(ContactTexts, KeptTextsAreSecretBuffersWipedOnClear) {
  Book b(3);
  const long before = LiveSecrets();
  ASSERT_TRUE(b.texts.full(b.me));
  EXPECT_EQ(LiveSecrets(), before + 3);
  ASSERT_TRUE(b.texts.after(b.me, *b.me.Contacts[1]));
  EXPECT_EQ(LiveSecrets(), before + 3);  // the named contact's old text is gone
  b.texts.clear();
  EXPECT_EQ(LiveSecrets(), before);
}
#endif

}  // namespace
}  // namespace zelvo::engine

// Admin edits, departures, the same-version conflict rules and rebasing.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/account_fixtures.h"
#include "core/errors.h"
#include "core/groups/grouprules.h"

namespace zelvo::core {
namespace {

using namespace testing;

// The DH key of Mem(tag).
Bytes K(uint8_t tag) { return Fill(tag + 1, 32); }

// Admins A (0x10) and B (0x30), member M (0x20), at version 5.
constexpr uint8_t kA = 0x10, kM = 0x20, kB = 0x30;
GroupState Three() {
  GroupState s = State();
  s.Ver = 5;
  s.Members.push_back(Mem(kB, true));
  s.Members[2].Added = 1700000100;
  return s;
}

GroupState WithMembers(size_t n) {
  GroupState s = State();
  s.Members.clear();
  for (size_t i = 0; i < n; ++i) s.Members.push_back(Mem(static_cast<uint8_t>(i * 4), i == 0));
  return s;
}

TEST(GroupEdits, Refusals) {
  struct Case {
    const char* name;
    std::optional<GroupState> state;
    std::function<Result<GroupState>(const GroupState*)> op;
    const Error& want;
  };
  GroupState three = Three();
  GroupState one_admin = State();
  GroupState top = Three();
  top.Ver = kMaxGroupVer;
  Member bad = Mem(0x70, false);
  bad.DH.pop_back();
  const std::vector<Member> three_new{Mem(0xD0, false), Mem(0xD4, false), Mem(0xD8, false)};
  const Case cases[] = {
      {"add to absent group", std::nullopt, [](auto* s) { return AddMembers(s, K(kA), {}, UnixSeconds(1)); },
       ErrNoGroup()},
      {"add by a member", three,
       [](auto* s) { return AddMembers(s, K(kM), std::vector{Mem(0x70, false)}, UnixSeconds(1)); }, ErrNotAdmin()},
      {"add by a stranger", three,
       [](auto* s) { return AddMembers(s, K(0x70), std::vector{Mem(0x70, false)}, UnixSeconds(1)); }, ErrNotAdmin()},
      {"add a member again", three,
       [](auto* s) { return AddMembers(s, K(kA), std::vector{Mem(kM, false)}, UnixSeconds(1)); }, ErrBadGroup()},
      {"add nobody", three, [](auto* s) { return AddMembers(s, K(kA), {}, UnixSeconds(1)); }, ErrBadGroup()},
      {"add three to 48", WithMembers(48), [&](auto* s) { return AddMembers(s, K(0), three_new, UnixSeconds(1)); },
       ErrGroupFull()},
      {"add a malformed member", three, [&](auto* s) { return AddMembers(s, K(kA), std::vector{bad}, UnixSeconds(1)); },
       ErrBadGroup()},
      {"remove oneself", three, [](auto* s) { return RemoveMember(s, K(kA), K(kA)); }, ErrBadGroup()},
      {"remove a stranger", three, [](auto* s) { return RemoveMember(s, K(kA), K(0x70)); }, ErrNotMember()},
      {"remove by a member", three, [](auto* s) { return RemoveMember(s, K(kM), K(kB)); }, ErrNotAdmin()},
      {"remove from absent group", std::nullopt, [](auto* s) { return RemoveMember(s, K(kA), K(kM)); }, ErrNoGroup()},
      {"promote a stranger", three, [](auto* s) { return SetAdmin(s, K(kA), K(0x70), true); }, ErrNotMember()},
      {"promote an admin", three, [](auto* s) { return SetAdmin(s, K(kA), K(kB), true); }, ErrBadGroup()},
      {"demote a member", three, [](auto* s) { return SetAdmin(s, K(kA), K(kM), false); }, ErrBadGroup()},
      {"only admin steps down", one_admin, [](auto* s) { return SetAdmin(s, K(kA), K(kA), false); }, ErrLastAdmin()},
      {"member promotes itself", three, [](auto* s) { return SetAdmin(s, K(kM), K(kM), true); }, ErrNotAdmin()},
      {"rename to spaces", three, [](auto* s) { return Rename(s, K(kA), "   \u200b "); }, ErrBadGroup()},
      {"rename by a member", three, [](auto* s) { return Rename(s, K(kM), "Mine"); }, ErrNotAdmin()},
      {"republish by a member", three, [](auto* s) { return Republish(s, K(kM)); }, ErrNotAdmin()},
      {"edit past 2^52", top, [](auto* s) { return Republish(s, K(kA)); }, ErrBadGroup()},
      {"leave absent group", std::nullopt, [](auto* s) { return Leave(s, K(kA)); }, ErrNoGroup()},
      {"stranger leaves", three, [](auto* s) { return Leave(s, K(0x70)); }, ErrNotMember()},
      {"only member leaves", WithMembers(1), [](auto* s) { return Leave(s, K(0)); }, ErrBadGroup()},
  };
  for (const Case& c : cases) {
    std::optional<GroupState> held = c.state;
    Result<GroupState> r = c.op(held ? &*held : nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Is(c.want)) << c.name << ": " << r.error().Message();
    EXPECT_EQ(held, c.state) << c.name;
  }
}

TEST(GroupEdits, AddMembers) {
  GroupState s = Three();
  Member x = Mem(0x70, true);
  x.Host = "relay.example";
  x.Added = 5;
  Member y = Mem(0x80, false);
  // A member already there and one given twice are skipped.
  Result<GroupState> r = AddMembers(&s, K(kB), std::vector{x, Mem(kM, false), y, x}, UnixSeconds(1800000000));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Ver, 6);
  ASSERT_EQ(r->Members.size(), 5u);
  Member want_x = x;
  want_x.Admin = false;  // new members are never admins
  want_x.Added = 1800000000;
  EXPECT_EQ(r->Members[3], want_x);
  EXPECT_EQ(r->Members[4].DH, y.DH);
  EXPECT_EQ(r->Members[4].Added, 1800000000);
  EXPECT_EQ(std::vector(r->Members.begin(), r->Members.begin() + 3), s.Members);

  // Two to 48 makes the full 50.
  GroupState big = WithMembers(48);
  Result<GroupState> full = AddMembers(&big, K(0), std::vector{Mem(0xD0, false), Mem(0xD4, false)}, UnixSeconds(1));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Members.size(), 50u);
}

TEST(GroupEdits, RemoveSetAdminRenameRepublish) {
  GroupState s = Three();
  Result<GroupState> r = RemoveMember(&s, K(kB), K(kA));  // one admin may remove another
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Members.size(), 2u);
  EXPECT_EQ(r->Members[0].DH, K(kM));
  EXPECT_EQ(r->Members[1].DH, K(kB));
  EXPECT_EQ(r->Ver, 6);

  r = SetAdmin(&s, K(kA), K(kA), false);  // steps down while B remains
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Members[0].Admin);
  r = SetAdmin(&s, K(kA), K(kM), true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Members[1].Admin);
  EXPECT_EQ(r->Ver, 6);

  r = Rename(&s, K(kA), "  Новое\u200b имя\t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Name, "Новое имя");

  s.Ver = 7;
  s.Timer = 300;
  r = Republish(&s, K(kA));
  ASSERT_TRUE(r);
  GroupState want = s;
  want.Ver = 8;
  EXPECT_EQ(*r, want);
}

TEST(GroupEdits, Leave) {
  // The only admin leaves three members: the earliest added takes over.
  GroupState s = Three();
  s.Members[2].Admin = false;
  s.Members[1].Added = 1600000000;
  s.Members[2].Added = 1500000000;
  Result<GroupState> r = Leave(&s, K(kA));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Ver, 5);
  ASSERT_EQ(r->Members.size(), 2u);
  EXPECT_FALSE(r->Members[0].Admin);
  EXPECT_TRUE(r->Members[1].Admin);

  // Added in the same second: the smaller key.
  s.Members[1].Added = s.Members[2].Added;
  r = Leave(&s, K(kA));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Members[0].Admin);  // DH 0x21.. below 0x31..
  EXPECT_FALSE(r->Members[1].Admin);

  // An admin remains: nobody is promoted.
  GroupState one_admin = Three();
  one_admin.Members[2].Admin = false;
  r = Leave(&one_admin, K(kB));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Members[0].Admin);
  EXPECT_FALSE(r->Members[1].Admin);
}

// The revocation test and the tie-break between two authors.
TEST(GroupConflict, Wins) {
  GroupState base = Three();  // A added 1700000000, B 1700000100
  GroupState plain = base;
  plain.Name = "Other";
  GroupState demotes_a = base;
  demotes_a.Members[0].Admin = false;
  GroupState removes_a = base;
  remove(removes_a, K(kA));
  GroupState demotes_b = base;
  demotes_b.Members[2].Admin = false;

  EXPECT_TRUE(revokes(base, demotes_a, K(kA)));
  EXPECT_TRUE(revokes(base, removes_a, K(kA)));
  EXPECT_FALSE(revokes(base, demotes_a, K(kB)));
  EXPECT_FALSE(revokes(base, demotes_a, K(kM)));  // never an admin
  EXPECT_FALSE(revokes(demotes_a, base, K(kA)));  // a promotion is no revocation

  struct Case {
    const char* name;
    const GroupState& in;
    uint8_t in_author;
    const GroupState& cur;
    uint8_t cur_author;
    bool want;
  };
  const Case cases[] = {
      {"incoming demotes the current author", demotes_a, kB, plain, kA, true},
      {"incoming removes the current author", removes_a, kB, plain, kA, true},
      {"current demotes the sender", plain, kA, demotes_a, kB, false},
      {"both revoke: A was added earlier", demotes_b, kA, demotes_a, kB, true},
      {"both revoke: B was added later", demotes_a, kB, demotes_b, kA, false},
      {"neither revokes: the smaller key", plain, kA, base, kB, true},
      {"neither revokes: the larger key", plain, kB, base, kA, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wins(base, c.in, K(c.in_author), c.cur, K(c.cur_author)), c.want) << c.name;
  }
  // Both revoke, added in the same second: the smaller key.
  GroupState same = base;
  same.Members[2].Added = same.Members[0].Added;
  EXPECT_TRUE(wins(same, demotes_b, K(kA), demotes_a, K(kB)));
  EXPECT_FALSE(wins(same, demotes_a, K(kB), demotes_b, K(kA)));
}

struct Holder {
  std::optional<GroupState> state;
  Bytes by;
  std::optional<GroupState> prev;

  // Applies a received state; on refusal the three fields stay.
  Status Take(const GroupState& in, ByteView sender, ByteView own) {
    Result<Applied> r = ApplyState(state ? &*state : nullptr, by, prev ? &*prev : nullptr, in, sender, own);
    if (!r) return Fail(r.error());
    state = std::move(r->State);
    by = std::move(r->By);
    prev = std::move(r->Prev);
    return {};
  }
};

TEST(GroupConflict, ApplyStateRefusals) {
  GroupState held = Three();
  GroupState other_id = Three();
  other_id.ID = kOtherID;
  other_id.Ver = 6;
  GroupState invalid = Three();
  invalid.Ver = 6;
  invalid.Timer = 60;
  GroupState jump = Three();
  jump.Ver = 1006;
  GroupState older = Three();
  older.Ver = 4;
  GroupState promoted = Three();  // M made itself admin one version up
  promoted.Ver = 6;
  promoted.Members[1].Admin = true;
  GroupState same = Three();
  same.Name = "Same version";
  GroupState demoted_prev = Three();  // a base where B is no admin
  demoted_prev.Ver = 4;
  demoted_prev.Members[2].Admin = false;
  GroupState without_me = Three();
  remove(without_me, K(kM));

  struct Case {
    const char* name;
    bool have_current;
    Bytes by;
    std::optional<GroupState> prev;
    const GroupState& in;
    uint8_t sender;
    uint8_t own;
    const Error& want;
  };
  const Case cases[] = {
      {"new group from a member", false, {}, {}, held, kM, kB, ErrNotAdmin()},
      {"new group without me", false, {}, {}, without_me, kA, kM, ErrNotAdmin()},
      {"invalid state", true, K(kA), {}, invalid, kA, kM, ErrBadGroup()},
      {"other group", true, K(kA), {}, other_id, kA, kM, ErrBadGroup()},
      {"jump of 1001", true, K(kA), {}, jump, kA, kM, ErrBadGroup()},
      {"lower version", true, K(kA), {}, older, kA, kM, ErrStaleGroup()},
      {"higher version from a member", true, K(kA), {}, promoted, kM, kB, ErrNotAdmin()},
      {"same version, no author", true, {}, {}, same, kA, kM, ErrStaleGroup()},
      {"same version from a member", true, K(kA), {}, same, kM, kB, ErrNotAdmin()},
      {"same version, sender no admin of base", true, K(kA), demoted_prev, same, kB, kM, ErrNotAdmin()},
      {"the held state again", true, K(kA), {}, held, kA, kM, ErrStaleGroup()},
  };
  for (const Case& c : cases) {
    Holder h{c.have_current ? std::optional(held) : std::nullopt, c.by, c.prev};
    // The base of a same-version state is the previous one only one below.
    if (h.prev && h.state) h.prev->Ver = h.state->Ver - 1;
    const Holder before = h;
    Status st = h.Take(c.in, K(c.sender), K(c.own));
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(c.want)) << c.name << ": " << st.error().Message();
    EXPECT_EQ(h.state, before.state) << c.name;
    EXPECT_EQ(h.by, before.by) << c.name;
    EXPECT_EQ(h.prev, before.prev) << c.name;
  }
}

TEST(GroupConflict, ApplyStateAccepts) {
  // A new group from an admin that lists me.
  Holder h;
  ASSERT_TRUE(h.Take(Three(), K(kA), K(kM)));
  EXPECT_EQ(h.state, Three());
  EXPECT_EQ(h.by, K(kA));
  EXPECT_FALSE(h.prev);

  // Held 5: 1,005 is the largest step.
  GroupState far = Three();
  far.Ver = 1005;
  Holder g{Three(), K(kA), std::nullopt};
  ASSERT_TRUE(g.Take(far, K(kB), K(kM)));
  EXPECT_EQ(g.state, far);
  EXPECT_EQ(g.by, K(kB));
  EXPECT_EQ(g.prev, Three());

  // A same-version winner keeps the previous state, so that a third state of
  // that version is judged against the same base.
  GroupState prev = Three();
  prev.Ver = 4;
  GroupState mine = Three();
  mine.Name = "By B";
  GroupState theirs = Three();
  theirs.Name = "By A";
  Holder w{mine, K(kB), prev};
  ASSERT_TRUE(w.Take(theirs, K(kA), K(kM)));  // neither revokes: A has the smaller key
  EXPECT_EQ(w.state, theirs);
  EXPECT_EQ(w.by, K(kA));
  EXPECT_EQ(w.prev, prev);

  // The base is the previous state when it is one version below, else the
  // held state. The held state demoted B; in the version-4 base B was an
  // admin added before A, so B's rival state (which demotes A) wins there.
  GroupState demoted = Three();
  demoted.Members[2].Admin = false;
  GroupState b_edit = Three();
  b_edit.Name = "B's";
  b_edit.Members[0].Admin = false;
  GroupState base = prev;
  base.Members[2].Added = 1600000000;
  Holder near{demoted, K(kA), base};
  ASSERT_TRUE(near.Take(b_edit, K(kB), K(kM)));
  EXPECT_EQ(near.state, b_edit);
  base.Ver = 3;  // two below: the held state is the base, where B is no admin
  Holder far_prev{demoted, K(kA), base};
  Status st = far_prev.Take(b_edit, K(kB), K(kM));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrNotAdmin()));
}

// Two states of one version reach members in either order: all end with the
// same one, the one the rules name.
TEST(GroupConflict, SameVersionEitherOrder) {
  GroupState s = Three();
  auto edit = [&](auto change) {
    GroupState e = s;
    e.Ver = 6;
    change(e);
    return e;
  };
  GroupState rename1 = edit([](GroupState& e) { e.Name = "One"; });
  GroupState rename2 = edit([](GroupState& e) { e.Name = "Two"; });
  GroupState demote_a = edit([](GroupState& e) { e.Members[0].Admin = false; });
  GroupState demote_b = edit([](GroupState& e) { e.Members[2].Admin = false; });
  GroupState remove_m = edit([](GroupState& e) { remove(e, K(kM)); });
  const GroupState& smaller = stateHash(rename1) < stateHash(rename2) ? rename1 : rename2;

  struct Case {
    const char* name;
    const GroupState& x;
    uint8_t x_by;
    const GroupState& y;
    uint8_t y_by;
    const GroupState& want;
  };
  const Case cases[] = {
      {"one author twice: the smaller hash", rename1, kA, rename2, kA, smaller},
      {"B demotes A, A renames", demote_a, kB, rename1, kA, demote_a},
      {"each demotes the other: A added first", demote_b, kA, demote_a, kB, demote_b},
      {"neither revokes: A's smaller key", remove_m, kA, rename2, kB, remove_m},
      {"B removes M, A renames", remove_m, kB, rename1, kA, rename1},
  };
  for (const Case& c : cases) {
    for (bool x_first : {true, false}) {
      Holder h{s, K(kA), std::nullopt};
      const GroupState& first = x_first ? c.x : c.y;
      const GroupState& second = x_first ? c.y : c.x;
      ASSERT_TRUE(h.Take(first, K(x_first ? c.x_by : c.y_by), K(kM))) << c.name;
      Status st = h.Take(second, K(x_first ? c.y_by : c.x_by), K(kM));
      EXPECT_EQ(st.has_value(), &second == &c.want) << c.name;
      if (!st) {
        EXPECT_TRUE(st.error().Is(ErrStaleGroup())) << c.name;
      }
      EXPECT_EQ(h.state, c.want) << c.name << (x_first ? " (x first)" : " (y first)");
      EXPECT_EQ(h.prev, s) << c.name;
      // The winner once more changes nothing.
      Status again = h.Take(c.want, K(&c.want == &c.x ? c.x_by : c.y_by), K(kM));
      EXPECT_FALSE(again) << c.name;
    }
  }
}

TEST(GroupRebase, OwnChangesOnTheWinner) {
  // Base: A, M, B at version 5. Mine (A) removes M, adds X and Y, renames
  // and sets a timer; the winner (B) adds X as well and renames.
  GroupState base = Three();
  Member x = Mem(0x70, false);
  Member y = Mem(0x80, false);
  GroupState mine = base;
  mine.Ver = 6;
  remove(mine, K(kM));
  mine.Members.push_back(x);
  mine.Members.push_back(y);
  mine.Name = "Mine";
  mine.Timer = 3600;
  GroupState winner = base;
  winner.Ver = 6;
  Member x_by_b = x;
  x_by_b.Added = 1;
  winner.Members.push_back(x_by_b);
  winner.Name = "Theirs";

  std::optional<GroupState> r = Rebase(&base, &mine, winner, K(kA));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Ver, 7);
  EXPECT_EQ(r->Name, "Mine");
  EXPECT_EQ(r->Timer, 3600);
  ASSERT_EQ(r->Members.size(), 4u);
  EXPECT_EQ(r->Members[0].DH, K(kA));
  EXPECT_EQ(r->Members[1].DH, K(kB));
  EXPECT_EQ(r->Members[2], x_by_b);  // added by both: once, as the winner has it
  EXPECT_EQ(r->Members[3], y);

  // Admin flags: mine promotes M and demotes B; the winner removed M, so only
  // B's flag changes.
  GroupState flags = base;
  flags.Ver = 6;
  flags.Members[1].Admin = true;
  flags.Members[2].Admin = false;
  GroupState no_m = base;
  no_m.Ver = 6;
  no_m.Name = "No M";
  remove(no_m, K(kM));
  r = Rebase(&base, &flags, no_m, K(kA));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Members.size(), 2u);
  EXPECT_TRUE(r->Members[0].Admin);
  EXPECT_FALSE(r->Members[1].Admin);
  EXPECT_EQ(r->Name, "No M");  // mine kept the base's name

  // The own account is never removed by the rebase, even when mine lacks it.
  GroupState gone = mine;
  remove(gone, K(kA));
  r = Rebase(&base, &gone, winner, K(kA));
  ASSERT_TRUE(r);
  EXPECT_NE(FindMember(&*r, K(kA)), nullptr);
}

TEST(GroupRebase, Fallbacks) {
  GroupState base = WithMembers(48);  // admin DH 0x01..
  GroupState mine = base;
  mine.Ver = 2;
  mine.Members.push_back(Mem(0xD0, false));
  mine.Members.push_back(Mem(0xD4, false));
  GroupState winner = base;
  winner.Ver = 2;
  winner.Members.push_back(Mem(0xD8, false));
  GroupState next = winner;
  next.Ver = 3;
  // 51 members would not be valid: the winner at the next version.
  EXPECT_EQ(Rebase(&base, &mine, winner, K(0)), next);
  // Nothing to diff against: the winner at the next version as well.
  EXPECT_EQ(Rebase(nullptr, &mine, winner, K(0)), next);
  EXPECT_EQ(Rebase(&base, nullptr, winner, K(0)), next);
  // Demoted or removed by the winner: nothing to publish.
  GroupState demoted = winner;
  demoted.Members[0].Admin = false;
  demoted.Members[1].Admin = true;
  EXPECT_FALSE(Rebase(&base, &mine, demoted, K(0)));
  EXPECT_FALSE(Rebase(&base, &mine, winner, K(0x04)));
  // No next version left under 2^52: nothing sound to publish.
  winner.Ver = kMaxGroupVer;
  EXPECT_FALSE(Rebase(&base, &mine, winner, K(0)));
  EXPECT_FALSE(Rebase(nullptr, nullptr, winner, K(0)));
}

}  // namespace
}  // namespace zelvo::core

/*
 * Drives the desktop bridge from both sides and checks what comes out. Session events enter by
 * Emit and go to the page, with rings and notices also reaching the window side; page texts enter
 * by Page and go to the desktop operations when the method starts with "desk.", otherwise to the
 * session. A lock request is sent to the page as lockNow, and if no session reply confirms it
 * within the grace, the bridge calls the session's lock itself and runs the force-lock callback.
 * Ring and lock times run on the hand-moved scheduler, so they are checked to the millisecond,
 * while replies and resets may come from other threads and are waited for.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge_fixture.h"

namespace zelvo::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr char kNoSuchAction[] = R"("err":"no such action")";

// The reply to call `id`, waited for.
std::string replyTo(Posts& page, int64_t id) {
  // The key has no end mark, since a comma or a brace may follow the number. The loop therefore
  // looks at the next character: for id 1 it passes over "id":12. If no text fits, the result is
  // empty and the caller's check fails.
  std::string key = R"("id":)" + std::to_string(id);
  EXPECT_TRUE(page.WaitFor(key));
  for (const auto& t : page.All()) {
    size_t at = t.find(key);
    if (at != std::string::npos && (t[at + key.size()] == ',' || t[at + key.size()] == '}')) return t;
  }
  return "";
}

// The page gets every notice, but the window side hears of one only while the window is not
// visible, as a toast and a dot together.
TEST_F(BridgeTest, NotifyToastsOnlyWhenTheUserIsNotLooking) {
  native.visible = true;
  bridge->Emit("notify", json::RawJson{R"({"quiet":true,"chat":"c1"})"});
  EXPECT_THAT(native.Calls(), IsEmpty());
  EXPECT_EQ(page.Count(R"("ev":"notify")"), 1u);

  native.visible = false;
  bridge->Emit("notify", json::RawJson{R"({"quiet":true})"});
  // A quiet that is no boolean, or a payload that is no object, counts as not quiet; the notice is
  // still passed on.
  bridge->Emit("notify", json::RawJson{R"({"quiet":"yes"})"});
  bridge->Emit("notify", json::RawJson{"[1]"});
  EXPECT_THAT(native.Calls(),
              ElementsAre("notify:true", "dot:true", "notify:false", "dot:true", "notify:false", "dot:true"));
  EXPECT_EQ(page.Count(R"("ev":"notify")"), 4u);
}

// The window side sees number, video and group: "ring:2:false:true" is the second call, audio, in
// a group. A new ring starts the 30 s again, so the first ring's end at 30 s is dropped and the
// sound stops at 50 s.
TEST_F(BridgeTest, RingsNumberEachCallAndRestartTheTimeout) {
  bridge->Emit("incoming", json::RawJson{R"({"kind":"video"})"});
  Advance(20'000);
  bridge->Emit("gincoming", json::RawJson{R"({"kind":"audio"})"});
  Advance(20'000);  // 40 s after the first ring, 20 s after the second
  EXPECT_THAT(native.Calls(), ElementsAre("ring:1:true:false", "ring:2:false:true"));
  Advance(10'000);
  EXPECT_THAT(native.Calls(), ElementsAre("ring:1:true:false", "ring:2:false:true", "ring:off"));
  EXPECT_EQ(page.Count(R"("ev":"incoming")"), 1u);
  EXPECT_EQ(page.Count(R"("ev":"gincoming")"), 1u);
}

TEST_F(BridgeTest, StopRingOfOneKindKeepsTheOther) {
  bridge->Emit("incoming", json::RawJson{"{}"});
  bridge->Emit("gincoming", json::RawJson{"{}"});
  native.Clear();
  // Stops the group ring alone. The other call is still ringing, so the window side is told
  // nothing.
  bridge->Emit("stopRing", json::RawJson{R"({"group":true})"});
  EXPECT_THAT(native.Calls(), IsEmpty());
  bridge->Emit("gincoming", json::RawJson{"{}"});
  native.Clear();
  // Without a group field both kinds stop, and the window side hears it once.
  bridge->Emit("stopRing", json::RawJson{"{}"});
  EXPECT_THAT(native.Calls(), ElementsAre("ring:off"));
  // Nothing rings any more: the expiry was dropped with the rings.
  Advance(60'000);
  EXPECT_THAT(native.Calls(), ElementsAre("ring:off"));
}

TEST_F(BridgeTest, AnExpiredRingStillAnswersFromItsToast) {
  bridge->Emit("incoming", json::RawJson{"{}"});
  Advance(30'000);
  // A second 30 s shows that the expiry fires once and does not repeat.
  Advance(30'000);
  EXPECT_THAT(native.Calls(), ElementsAre("ring:1:false:false", "ring:off"));
  bridge->Activate("ring:1:answer");
  EXPECT_EQ(page.Count(R"({"d":{"act":"answer","group":false},"ev":"deskRing")"), 1u);
  // Answering did not make the bridge forget the call, so a decline under the same number still
  // goes through. It is stopRing that ends this.
  bridge->Activate("ring:1:decline");
  EXPECT_EQ(page.Count(R"({"d":{"act":"decline","group":false},"ev":"deskRing")"), 1u);
}

// An activation must read ring, a number in plain digits and answer or decline, with nothing after
// it, and the number must be that of a call still ringing. An "open" has nothing to tell the page.
TEST_F(BridgeTest, ActivationsThatNameNoRingingCallDoNothing) {
  bridge->Emit("incoming", json::RawJson{"{}"});
  for (const char* arg : {"ring:1:open", "ring:0:answer", "ring:x:answer", "ring:1:answer:extra", "ring:2:answer",
                          "ring:-1:answer", "ring:+1:answer", "ring:1x:answer", "call:1:answer", "ring::answer", ""}) {
    bridge->Activate(arg);
    EXPECT_EQ(page.Count("deskRing"), 0u) << arg;
  }
  bridge->Emit("stopRing", json::RawJson{"{}"});
  bridge->Activate("ring:1:answer");
  EXPECT_EQ(page.Count("deskRing"), 0u);
}

// The events of one page announcement that follow it: those posted under
// generation `gen`.
std::vector<std::string> eventsOf(Posts& page, int64_t gen) {
  std::vector<std::string> out;
  for (const std::string& t : page.All()) {
    // The generation is the last key of a posted event, so the end of the text decides: "gen":7}
    // does not match "gen":17}. Replies have no "ev" and are left out.
    if (t.find(R"("ev":)") != std::string::npos && t.ends_with(R"("gen":)" + std::to_string(gen) + "}")) out.push_back(t);
  }
  return out;
}

TEST_F(BridgeTest, APageThatComesLaterIsHandedTheCallsStillRinging) {
  const std::string one = R"({"name":"Alice","kind":"video","unverified":false,"overGroup":false})";
  const std::string group = R"({"group":"Hikers","from":"Bob","kind":"audio"})";
  bridge->Emit("incoming", json::RawJson{one});
  bridge->Emit("gincoming", json::RawJson{group});
  EXPECT_THAT(native.Calls(), ElementsAre("ring:1:true:false", "ring:2:false:true"));

  // The new page gets each ringing call's payload exactly as it was emitted, under its own
  // generation. The order of the two is left open.
  Page(R"({"gen":7,"m":"desk.page"})");
  EXPECT_THAT(eventsOf(page, 7), UnorderedElementsAre(R"({"d":)" + one + R"(,"ev":"incoming","gen":7})",
                                                      R"({"d":)" + group + R"(,"ev":"gincoming","gen":7})"));
  // The ring's sound stops after 30 s, the call rings on until the session
  // says it stopped: a page coming then can still answer it.
  Advance(40'000);
  // The sound has been off for 10 s, yet both calls were still known; this takes away the group
  // call and leaves the other for the next page.
  bridge->Emit("stopRing", json::RawJson{R"({"group":true})"});
  Page(R"({"gen":8,"m":"desk.page"})");
  EXPECT_THAT(eventsOf(page, 8), ElementsAre(R"({"d":)" + one + R"(,"ev":"incoming","gen":8})"));
  bridge->Emit("stopRing", json::RawJson{"{}"});
  Page(R"({"gen":9,"m":"desk.page"})");
  EXPECT_THAT(eventsOf(page, 9), IsEmpty());
}

TEST_F(BridgeTest, ARingOfASessionLockedOrReplacedIsNotHandedOn) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "the session replaced" : "the session locked");
    bridge->Emit("incoming", json::RawJson{R"({"name":"Alice"})"});
    if (replaced) {
      Page(R"({"gen":0,"m":"desk.reset"})");
    } else {
      SessionCall(1, "lock", R"({"stopped":true})");
    }
    // A reset ends on a task of its own: wait (bounded) for the ring to stop.
    const auto stopped = [&] {
      const std::vector<std::string> calls = native.Calls();
      return std::find(calls.begin(), calls.end(), "ring:off") != calls.end();
    };
    // The recorder of the window side offers no wait, so it is polled, for at least 5 s in all
    // before giving up.
    for (int i = 0; i < 5000 && !stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(stopped());
    const int64_t gen = replaced ? 31 : 30;
    Page(R"({"gen":)" + std::to_string(gen) + R"(,"m":"desk.page"})");
    EXPECT_THAT(eventsOf(page, gen), IsEmpty());
    // Without this the second row would find the first row's "ring:off" and not wait for its own.
    page.Clear();
    native.Clear();
  }
}

TEST_F(BridgeTest, AConfirmedLockLeavesTheGuardIdle) {
  bridge->LockNow();
  EXPECT_EQ(page.Count(R"("ev":"lockNow")"), 1u);
  SessionCall(1, "lock", R"({"stopped":true})");
  EXPECT_TRUE(bridge->Locked());
  Advance(60'000);
  EXPECT_EQ(forced.load(), 0);
  // A forced lock would have made a second call to the session.
  EXPECT_EQ(session->calls.Count("lock"), 1u);  // the page's own
}

TEST_F(BridgeTest, AnUnconfirmedLockIsForcedAfterTheGrace) {
  bridge->LockNow();
  // The grace is 10 s: nothing one millisecond before, the lock at 10'000 ms exactly, and no
  // second one in the minute after.
  Advance(9'999);
  EXPECT_EQ(forced.load(), 0);
  Advance(1);
  EXPECT_EQ(forced.load(), 1);
  EXPECT_THAT(session->calls.All(), ElementsAre("lock"));
  Advance(60'000);
  EXPECT_EQ(forced.load(), 1);
}

// The page's screen lock took a PIN before its lock was sealed: the right
// PIN answers the request, a wrong one leaves it to be forced.
TEST_F(BridgeTest, AnUnlockBeforeTheSealAnswersTheLockOnlyWithTheRightPin) {
  for (const auto& [reply, forcedAfter] : {std::pair{R"({"ok":true})", 0}, std::pair{R"({"ok":false})", 1}}) {
    SCOPED_TRACE(reply);
    // The count runs on over both rows, so each row compares with its own start.
    const int before = forced.load();
    bridge->LockNow();
    Advance(5'000);
    // Comes at 5 s, halfway through the grace. A right PIN ends the request there; after a wrong
    // one the check at 10 s finds the session open and forces the lock.
    SessionCall(1, "unlock", reply);
    Advance(60'000);
    EXPECT_EQ(forced.load() - before, forcedAfter);
    SessionCall(2, "unlock", R"({"ok":true})");  // whatever happened, open again for the next row
  }
}

TEST_F(BridgeTest, AnAlreadyLockedSessionCountsAsConfirmed) {
  SessionCall(1, "start", R"({"locked":true})");
  ASSERT_TRUE(bridge->Locked());
  // The page is told all the same, but there is nothing left to confirm, so three times the grace
  // passes without a forced lock.
  bridge->LockNow();
  EXPECT_EQ(page.Count(R"("ev":"lockNow")"), 1u);
  Advance(30'000);
  EXPECT_EQ(forced.load(), 0);
}

TEST_F(BridgeTest, ALockDuringACallWaitsForTheCallWindowToClose) {
  Page(R"({"gen":0,"id":1,"m":"desk.call","a":{"on":true}})");
  EXPECT_THAT(native.Calls(), ElementsAre("incall:true"));
  bridge->LockNow();
  // The guard's check falls here and leaves the lock alone, because the call is still alive. The
  // page has not been asked either: its lockNow waits for the call to end and goes out with the
  // "off" below.
  Advance(10'000);
  EXPECT_EQ(page.Count(R"("ev":"lockNow")"), 0u);
  EXPECT_EQ(forced.load(), 0);
  Page(R"({"gen":0,"id":2,"m":"desk.call","a":{"on":false}})");
  EXPECT_EQ(page.Count(R"("ev":"lockNow")"), 1u);
  EXPECT_FALSE(bridge->InCall());
}

TEST_F(BridgeTest, ASilentCallIsLockedAtTheFirstCheckAfterItsHeartbeatRanOut) {
  Page(R"({"gen":0,"id":1,"m":"desk.call","a":{"on":true}})");
  Advance(5'000);
  Page(R"({"gen":0,"id":2,"m":"desk.call","a":{"on":true}})");  // last heartbeat at 5 s
  bridge->LockNow();                                               // guard checks at 15, 25, ... 95 s
  // The check at 85 s finds the heartbeat 80 s old and lets the call go on.
  Advance(84'999);
  EXPECT_EQ(forced.load(), 0);
  Advance(5'001);  // 95 s: 90 s after the heartbeat
  EXPECT_EQ(forced.load(), 1);
  EXPECT_THAT(session->calls.All(), ElementsAre("lock"));
  // The request was still waiting for the call window, so the page was not asked; the lock went
  // straight to the session.
  EXPECT_EQ(page.Count(R"("ev":"lockNow")"), 0u);
}

// The call window held the window open; its heartbeat ran out and the
// program locks by itself: the hold goes before the page is reloaded, or
// the page's own leave question would refuse that reload.
TEST_F(BridgeTest, AForcedLockLetsGoOfTheCallWindowBeforeTheReload) {
  std::vector<std::string> atReload;
  // Takes a copy of the window side's log at the moment of the callback, which shows what had been
  // done before it.
  bridge->OnForceLock([&] { atReload = native.Calls(); });
  Page(R"({"gen":0,"id":1,"m":"desk.call","a":{"on":true}})");
  bridge->LockNow();
  Advance(100'000);
  EXPECT_THAT(atReload, ElementsAre("incall:true", "incall:false"));
  EXPECT_FALSE(bridge->InCall());
  EXPECT_THAT(session->calls.All(), ElementsAre("lock"));
}

TEST_F(BridgeTest, OnlyTheNewestLockRequestIsGuarded) {
  bridge->LockNow();
  Advance(5'000);
  // Replaces the request made at 0 s. The check due at 10 s is gone and the new one comes at 15 s,
  // so one lock is forced and not two.
  bridge->LockNow();
  Advance(5'000);
  EXPECT_EQ(forced.load(), 0);
  Advance(5'000);
  EXPECT_EQ(forced.load(), 1);
  Advance(60'000);
  EXPECT_EQ(forced.load(), 1);
}

TEST_F(BridgeTest, ARingingCallHoldsTheForcedLockUntilItStops) {
  bridge->Emit("incoming", json::RawJson{"{}"});
  bridge->LockNow();
  Advance(29'999);
  EXPECT_EQ(forced.load(), 0);
  Advance(1);  // the ring has timed out: the guard's check at 30 s locks
  EXPECT_EQ(forced.load(), 1);

  bridge->Emit("incoming", json::RawJson{"{}"});
  bridge->LockNow();
  // The check at 10 s found the call ringing and put the lock off. The stop comes at 15 s, but the
  // lock waits for the next check at 20 s.
  Advance(15'000);
  EXPECT_EQ(forced.load(), 1);
  bridge->Emit("stopRing", json::RawJson{"{}"});
  Advance(5'000);
  EXPECT_EQ(forced.load(), 2);
}

// A desk method with a missing or wrongly typed argument is answered just like an unknown one,
// under generation -1, and goes no further. The ids follow the list's order, so entry i has the
// reply numbered i + 1.
TEST_F(BridgeTest, MalformedDeskMethodsAreNoSuchAction) {
  const std::vector<std::string> calls = {
      R"({"gen":0,"id":1,"m":"desk.call","a":{}})",
      R"({"gen":0,"id":2,"m":"desk.call","a":{"on":"yes"}})",
      R"({"gen":0,"id":3,"m":"desk.call"})",
      R"({"gen":0,"id":4,"m":"desk.set","a":{"v":1}})",
      R"({"gen":0,"id":5,"m":"desk.set","a":{"k":"","v":1}})",
      R"({"gen":0,"id":6,"m":"desk.set","a":[1]})",
      R"({"gen":0,"id":7,"m":"desk.set","a":{"k":5}})",
      R"({"gen":0,"id":8,"m":"desk.nothing","a":{}})",
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    Page(calls[i]);
    std::string reply = replyTo(page, static_cast<int64_t>(i + 1));
    EXPECT_NE(reply.find(kNoSuchAction), std::string::npos) << calls[i] << " -> " << reply;
    EXPECT_NE(reply.find(R"("gen":-1)"), std::string::npos) << reply;
  }
  EXPECT_THAT(native.Calls(), IsEmpty());
  EXPECT_THAT(desk.seen.All(), IsEmpty());
}

TEST_F(BridgeTest, DeskMethodsReachTheDesktopOperations) {
  // Argument names are taken in either case, and the number reaches the desktop as it was written,
  // 60.0 and not 60.
  Page(R"({"gen":0,"id":1,"m":"desk.set","a":{"K":"autolock","V":60.0}})");
  EXPECT_EQ(replyTo(page, 1), R"({"gen":-1,"id":1,"r":{}})");
  EXPECT_THAT(desk.seen.All(), ElementsAre("set:autolock=60.0"));
  desk.setResult = Fail(Error::New("no such setting"));
  // A missing value is handed on as null, unlike a missing key, which is refused. The text of the
  // failed status becomes the reply's error.
  Page(R"({"gen":0,"id":2,"m":"desk.set","a":{"k":"theme"}})");
  EXPECT_NE(replyTo(page, 2).find(R"("err":"no such setting")"), std::string::npos);
  Page(R"({"gen":0,"id":3,"m":"desk.info"})");
  EXPECT_EQ(replyTo(page, 3), R"({"gen":-1,"id":3,"r":{"version":"0.8.12"}})");
  Page(R"({"gen":0,"id":4,"m":"desk.updateNow"})");
  EXPECT_EQ(replyTo(page, 4), R"({"gen":-1,"id":4,"r":{"restart":true}})");
  Page(R"({"gen":0,"id":5,"m":"desk.wipe"})");
  EXPECT_EQ(replyTo(page, 5), R"({"gen":-1,"id":5,"r":{}})");
  Page(R"({"gen":0,"id":6,"m":"desk.toChip"})");
  EXPECT_EQ(replyTo(page, 6), R"({"gen":-1,"id":6,"r":{}})");
  Page(R"({"gen":0,"id":7,"m":"desk.toKeyring"})");
  EXPECT_EQ(replyTo(page, 7), R"({"gen":-1,"id":7,"r":{}})");
  EXPECT_THAT(desk.seen.All(), ElementsAre("set:autolock=60.0", "set:theme=null", "updateNow", "wipe", "toChip",
                                           "toKeyring"));
  Page(R"({"gen":4,"m":"desk.reset"})");
  EXPECT_TRUE(desk.seen.WaitFor("reset"));
  // A reset moves the generation one past the one it names, here from 4 to 5, so the next page's
  // texts can be told from the old one's.
  EXPECT_EQ(bridge->core().Gen(), 5);
}

// Desktop operations whose Reset replaces the account session, as the
// program's do, and holds until the test lets it finish.
class ReplacingDesk final : public DeskAPI {
 public:
  json::RawJson Info() override { return json::RawJson{"{}"}; }
  void Reset() override {
    // Noted before the wait, so the test can tell that the reset has begun while it is still held.
    entered.Add("reset");
    // The old session is being closed while this runs: a call of the new
    // page that reached it now would be lost with it.
    std::unique_lock lock(mu);
    // The wait gives up the mutex, so Current still answers, with the old session. A bridge that
    // did not hold back the new page's calls would hand them to that one.
    cv.wait(lock, [&] { return released; });
    current = std::make_shared<RecordingSession>();
  }
  Status Set(std::string_view, const json::Value&) override { return {}; }
  Status ToChip() override { return {}; }
  Status ToKeyring() override { return {}; }
  Status Uninstall() override { return {}; }
  Result<bool> UpdateNow() override { return false; }
  Status Wipe() override { return {}; }

  std::shared_ptr<RecordingSession> Current() {
    std::lock_guard lock(mu);
    return current;
  }
  void Release() {
    {
      // Set under the mutex, so the change cannot fall between Reset's look at the flag and its
      // going to sleep, where the wake-up would be lost.
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }

  Posts entered;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::shared_ptr<RecordingSession> current = std::make_shared<RecordingSession>();
};

TEST(BridgeReset, CallsOfTheNewPageReachTheSessionTheResetMade) {
  ManualScheduler sched;
  RecordingNative native;
  ReplacingDesk desk;
  Posts page;
  const std::shared_ptr<RecordingSession> old = desk.Current();
  // The session is looked up through the desk and not captured, so calls after the reset find the
  // new one.
  auto bridge = NewBridge([&desk] { return desk.Current(); }, [&page](std::string t) { page.Add(std::move(t)); },
                          native, nullptr, &desk, sched);
  // The page locked: its link restarts, and the new one names its language
  // and asks to unlock at once.
  bridge->core().Handle(R"({"gen":0,"m":"desk.reset"})");
  // The reset of generation 0 makes the new page's generation 1.
  bridge->core().Handle(R"({"gen":1,"id":1,"m":"setLang","a":{"lang":"en"}})");
  bridge->core().Handle(R"({"gen":1,"id":2,"m":"unlock","a":{}})");
  EXPECT_TRUE(desk.entered.WaitFor("reset"));
  // While the reset runs, nothing reaches the session it closes.
  EXPECT_FALSE(old->calls.WaitFor("setLang", std::chrono::milliseconds(300)));
  desk.Release();
  EXPECT_NE(replyTo(page, 1), "");
  EXPECT_NE(replyTo(page, 2), "");
  EXPECT_THAT(old->calls.All(), IsEmpty());
  // The two calls may be run in either order; what counts is that both reached the new session and
  // neither the old.
  EXPECT_THAT(desk.Current()->calls.All(), UnorderedElementsAre("setLang", "unlock"));
}

TEST_F(BridgeTest, StartLockedStopsRingingAndAFailedUnlockChangesNothing) {
  bridge->Emit("incoming", json::RawJson{"{}"});
  SessionCall(1, "start", R"({"locked":true})");
  // The ring is stopped before the lock is reported, since a locked session has no call to answer.
  EXPECT_THAT(native.Calls(), ElementsAre("ring:1:false:false", "ring:off", "locked:true"));
  SessionCall(2, "unlock", R"({"ok":false})");
  EXPECT_TRUE(bridge->Locked());
  SessionCall(3, "unlock", R"({"ok":true})");
  EXPECT_FALSE(bridge->Locked());
  EXPECT_THAT(native.Calls(), ElementsAre("ring:1:false:false", "ring:off", "locked:true", "locked:false"));
}

TEST_F(BridgeTest, ANewPageClearsTheCallAndReleasesAWaitingLock) {
  Page(R"({"gen":0,"id":1,"m":"desk.call","a":{"on":true}})");
  bridge->LockNow();
  // The new page has no call window, so the call counts as over and the lock that waited for it is
  // sent at once.
  Page(R"({"gen":3,"m":"desk.page"})");
  EXPECT_FALSE(bridge->InCall());
  EXPECT_EQ(page.Count(R"("ev":"lockNow")"), 1u);
}

// Events, activations, lock requests and timers from many threads at once:
// run under ThreadSanitizer.
TEST_F(BridgeTest, EmitFromManyThreadsWithLocksActivationsAndTimers) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        switch ((t + i) % 4) {
          case 0: bridge->Emit("incoming", json::RawJson{R"({"kind":"video"})"}); break;
          case 1: bridge->Emit("stopRing", json::RawJson{R"({"group":false})"}); break;
          case 2: bridge->Emit("notify", json::RawJson{"{}"}); break;
          default: bridge->Emit("gincoming", json::RawJson{"{}"}); break;
        }
      }
    });
  }
  threads.emplace_back([this] {
    // The numbers 1 to 20 may or may not name a ringing call at that moment; both ways are meant
    // to be met here.
    for (int i = 0; i < 200; ++i) bridge->Activate("ring:" + std::to_string(i % 20 + 1) + ":answer");
  });
  threads.emplace_back([this] {
    for (int i = 0; i < 100; ++i) bridge->LockNow();
  });
  threads.emplace_back([this] {
    for (int i = 0; i < 100; ++i) Advance(1'000);
  });
  // Joins all the threads, so the counts below are final.
  threads.clear();
  // Long enough for rings left over to time out and for the last lock request to pass its grace.
  Advance(200'000);
  // Of each thread's 200 turns every fourth is a notice, 50 in all, and 8 threads make 400. The
  // number of forced locks depends on how the threads fall together, so just a lower bound is
  // checked.
  EXPECT_EQ(page.Count(R"("ev":"notify")"), 400u);
  EXPECT_GE(forced.load(), 1);  // the last request at least went unconfirmed
}

}  // namespace
}  // namespace zelvo::desktop

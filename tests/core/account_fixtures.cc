/*
 * Builds a body that should pass validation for a given kind, for tests that then spoil one field.
 * It starts from the common fields set by Base and lets each matching condition add what that kind
 * needs, so one kind may pass through several of them. An unknown kind is not reported; it comes
 * back with the common fields only.
 */
#include "core/account_fixtures.h"

namespace zelvo::core::testing {

Body Valid(const std::string& kind) {
  Body b = Base(kind);
  if (kind == "text" || kind == "edit" || kind == "creq") b.Text = "hi";
  if (kind == "photo") b.Photo = Photo();
  if (kind == "voice") b.Media = Media();
  if (kind == "round") b.Media = Media("video/mp4", 60000);
  if (kind == "poll") b.Poll = core::Poll{"Where?", {"Here", "There"}, false};
  // An edit gets both this reference and the text set above.
  if (kind == "vote" || kind == "pclose" || kind == "react" || kind == "edit") b.Ref = kOtherID;
  if (kind == "vote") b.Ch = std::vector<int64_t>{1};
  if (kind == "react") b.Emo = "👍";
  if (kind == "del") b.Refs = std::vector<std::string>{kOtherID};
  if (kind == "timer") b.Timer = 300;
  if (kind == "seen") b.Seen = std::vector<std::string>{kOtherID};
  if (kind == "hello") b.Name = "Anna";
  if (kind == "box") b.Box = BoxRef{Fill(1, 32)};
  if (kind == "call") b.Call = CallSig{.ID = kOtherID, .Op = "offer", .Kind = "audio", .SDP = "v=0", .EK = Fill(1, 32)};
  if (kind == "group") b.Group = State();
  if (kind == "gintro") b.Intros = std::vector<GroupIntro>{{Fill(1, 32), InviteText()}};
  if (kind == "gcall") b.GCall = GroupCall{.Room = kOtherID, .Kind = "video", .Op = "ring"};
  // gcall, gkey and gjoin share one field but fill different parts of it.
  if (kind == "gkey") b.GCall = GroupCall{.Room = kOtherID, .KID = 7, .Key = Fill(1, 32), .Ver = 1};
  if (kind == "gjoin") b.GCall = GroupCall{.Room = kOtherID, .KID = 7, .Seat = kOtherID};
  if (kind == "pqinit") b.Seed = Fill(1, 32);
  if (kind == "sigkey") {
    b.PQKey = Fill(1, 1952);
    b.Sig = Fill(2, 3373);
  }
  if (kind == "reset") b.Name = "Anna";
  if (kind == "devices") b.Devs = List();
  if (kind == "sync") b.Sync = Sync{.Op = "read", .Ref = kOtherID};
  // Other kinds stay without G, so a test that wants a text in a group must set it.
  if (b.T == "group" || b.T == "gintro" || b.T == "gleave" || b.T == "creq" || b.T == "gcall" || b.T == "gkey" ||
      b.T == "gjoin" || b.T == "poll" || b.T == "vote" || b.T == "pclose") {
    b.G = kGroupID;
  }
  return b;
}

}  // namespace zelvo::core::testing

// Page method calls: a method name, a newline and typical arguments, among
// them the strict methods' required fields, the byte arguments, the blur's
// rectangles at the integer limits and the call tunnel's paths.
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "pic_fixtures.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

// Pairs method names with JSON arguments and stores them without a mode byte. The inputs range
// from complete calls to an empty group id, an empty argument text and a malformed path.
void PageMethods(const std::filesystem::path& root) {
  Corpus c(root, "page_methods");
  // The picture is 24 by 16, and the sendPhoto call below states the same w and h, so change them
  // together.
  const std::string jpeg = Base64(pic::testing::PatternJPEG(24, 16));
  // Thirty-two characters that are also valid hex digits, used below wherever a call names a
  // message.
  const std::string id(32, 'a');
  // A list of pairs and not a map, because blur and api occur more than once with different
  // arguments. The raw strings are closed and reopened around jpeg and id, which need no escaping
  // because neither holds a quote or a backslash. In the first blur, 9223372036854775807 plus 1 no
  // longer fits a signed 64-bit integer. gjoin has no arguments, so its input ends at the newline.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"messages", R"({"cid":"self"})"},
      {"send", R"({"cid":"self","text":"hi","re":"","quiet":true})"},
      {"sendPhoto", R"({"cid":"self","jpeg":")" + jpeg + R"(","w":24,"h":16,"once":false})"},
      {"sendMedia", R"({"cid":"self","jpeg":"AQID","mime":"audio/webm","dur":1000,"wave":[0,128,255]})"},
      {"forward", R"({"cid":"self","msg":")" + id + R"(","to":["self"]})"},
      {"react", R"({"cid":"self","msg":")" + id + R"(","emo":"x"})"},
      {"edit", R"({"cid":"self","msg":")" + id + R"(","text":"t"})"},
      {"del", R"({"cid":"self","ids":[")" + id + R"("],"all":true})"},
      {"self", "{}"},
      {"plan", R"({"cid":"self","text":"later","at":1800000060000})"},
      {"replan", R"({"cid":"self","msg":")" + id + R"(","text":"x","at":1800000070000})"},
      {"cancelPlan", R"({"cid":"self","msg":")" + id + R"("})"},
      {"planNow", R"({"cid":"self","msg":")" + id + R"("})"},
      {"createPoll", R"({"cid":"g00","q":"?","opts":["a","b"],"multi":true})"},
      {"vote", R"({"cid":"self","msg":")" + id + R"(","ch":[0]})"},
      {"closePoll", R"({"cid":"self","msg":")" + id + R"("})"},
      {"photo", R"({"cid":"self","msg":")" + id + R"("})"},
      {"media", R"({"cid":"self","msg":")" + id + R"("})"},
      {"exportPhoto", R"({"cid":"self","msg":")" + id + R"("})"},
      {"photoClosed", R"({"cid":"self","msg":")" + id + R"("})"},
      {"blur", R"({"jpeg":")" + jpeg + R"(","rects":[[4,4,-3,8],[9223372036854775807,0,1,1]]})"},
      {"blur", R"({"jpeg":")" + jpeg + R"(","rects":[[-9223372036854775808,0,9223372036854775807,-1]]})"},
      {"group", R"({"g":""})"},
      {"createGroup", R"({"name":" club ","cids":["00000000000000b0"]})"},
      {"addMembers", R"({"g":"x","cids":[]})"},
      {"removeMember", R"({"g":"x","key":"00"})"},
      {"setAdmin", R"({"g":"x","key":"00","on":true})"},
      {"renameGroup", R"({"g":"x","name":"n"})"},
      {"leaveGroup", R"({"g":"x"})"},
      {"askContact", R"({"g":"x","key":"00","text":"hi"})"},
      {"acceptRequest", R"({"cid":"00000000000000b0"})"},
      {"declineRequest", R"({"cid":"00000000000000b0"})"},
      {"callLog", "{}"},
      {"clearCallLog", "{}"},
      {"call", R"({"cid":"00000000000000b0","kind":"video","log":true})"},
      {"gcall", R"({"g":"x","kind":"audio"})"},
      {"gjoin", ""},
      {"api", R"({"path":"/api/state","data":null,"frame":3})"},
      {"api", R"({"path":"/api/end","data":{"reason":"hangup"}})"},
      {"api", R"({"path":"api/%zz","frame":-1})"},
  };
  // The number keeps repeated methods apart, as in 20-blur and 21-blur. A call inserted earlier
  // shifts the later names, which leaves no stale files because the folder is emptied beforehand.
  int n = 0;
  for (const auto& [method, args] : calls) c.Add(std::to_string(n++) + "-" + method, method + "\n" + args);
}

}  // namespace zelvo::fuzz::seeds

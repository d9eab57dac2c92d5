// The conversation pages' methods in the method table: "messages", "send",
// "sendPhoto", "sendMedia", "forward", "react", "edit", "del", "self",
// "plan", "replan", "cancelPlan", "planNow", "createPoll", "vote",
// "closePoll", "photo", "media", "exportPhoto", "photoClosed" and "blur".
//
// Replies: {} or the notice of a send that held some group members back
// (soft); {id} for a planned message or a poll; the engine's records
// for "messages" (photo and recording references without their relay file
// ID, file key and digest) and "self"; bytes as base64 text, or null when
// there are none, for "photo", "media", "exportPhoto" and "blur".
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "pic/image.h"
#include "webhost/method_table.h"

namespace zelvo::webhost {

void addMessageMethods(MethodTable& t);

// The blur regions of the page's [x, y, w, h] rectangles: from the smaller
// to the larger of x and x + w (and of y and y + h). err.web.badArgs for a
// rectangle of other than four numbers, err.web.photoPrepFail for one whose
// far corner does not fit a 64-bit integer.
Result<std::vector<pic::Region>> blurRegions(const std::vector<std::vector<int64_t>>& rects);

}  // namespace zelvo::webhost

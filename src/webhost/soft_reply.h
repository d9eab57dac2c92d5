// The reply of a method whose engine operation may succeed only in part:
// a group message held for members on an old version (err.someOld) or a
// forward that reached only some chats (err.fwdPartial) is a success with
// {notice: the error's Russian message, noticeCode: its text}. Any other
// error stays the call's error; no error gives {}.
#pragma once

#include "base/error.h"
#include "base/json.h"

namespace zelvo::webhost {

Result<json::RawJson> softReply(const Status& st);

}  // namespace zelvo::webhost

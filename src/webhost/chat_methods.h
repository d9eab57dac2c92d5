// The page methods of the home screen, chat list and folders, chat
// settings, contacts, drafts, search, invites and devices.
#pragma once

#include "webhost/method_table.h"

namespace zelvo::webhost {

void addChatMethods(MethodTable& t);

}  // namespace zelvo::webhost

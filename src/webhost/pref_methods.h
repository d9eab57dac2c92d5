// The page methods of the settings pages: preferences, the PIN and its lock
// settings, the duress PIN, hidden chats and backups.
#pragma once

#include "webhost/method_table.h"

namespace zelvo::webhost {

void addPrefMethods(MethodTable& t);

}  // namespace zelvo::webhost

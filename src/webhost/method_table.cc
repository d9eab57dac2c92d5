/*
 * Builds the map of page methods on the first call of methodTable, each group adding its own
 * entries, and hands out that one map afterwards.
 */
#include "webhost/method_table.h"

#include "webhost/chat_methods.h"
#include "webhost/pref_methods.h"
#include "webhost/group_methods.h"
#include "webhost/message_methods.h"

namespace zelvo::webhost {
namespace {

MethodTable build() {
  MethodTable t;
  addChatMethods(t);
  addPrefMethods(t);
  addMessageMethods(t);
  addGroupMethods(t);
  return t;
}

}  // namespace

const MethodTable& methodTable() {
  static const MethodTable table = build();
  return table;
}

}  // namespace zelvo::webhost

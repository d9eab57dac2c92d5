#include "webhost/method_table.h"

#include "core/errors.h"
#include "webhost/group_methods.h"
#include "webhost/message_methods.h"

namespace zelvo::webhost {
namespace {

// The device and invite methods of the account's main device. This program
// is always a linked device, so they refuse before the engine is touched.
void addMainDeviceOnly(MethodTable& t) {
  Method refuse = [](Sess&, const json::RawJson&) -> Result<json::RawJson> { return Fail(core::ErrNotPrimary()); };
  for (const char* name : {"newInvite", "linkScan", "linkAllow", "unlink", "checkQR", "mergeKeys"}) {
    t.emplace(name, refuse);
  }
}

MethodTable build() {
  MethodTable t;
  addMainDeviceOnly(t);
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

// The program's desktop operations behind the pages' "desk." methods. The
// bridge decodes each method and calls one operation; the operations run on
// the task of the page message that called them, never on the window thread.
#pragma once

#include "base/error.h"
#include "base/json.h"

namespace zelvo::desktop {

class DeskAPI {
 public:
  virtual ~DeskAPI() = default;
  // The desktop information for the pages: one JSON object.
  virtual json::RawJson Info() = 0;
  // Throws the account session away and builds a fresh one.
  virtual void Reset() = 0;
  // Changes one desktop setting; "no such setting" for a key or value that
  // is not accepted, which then changes nothing.
  virtual Status Set(std::string_view key, const json::Value& value) = 0;
  // Moves the key-encryption key under the security chip.
  virtual Status ToChip() = 0;
  // Moves the key-encryption key from the key file into the Secret Service.
  virtual Status ToKeyring() = 0;
  // Removes the program after the page has logged out.
  virtual Status Uninstall() = 0;
  // Looks for an update now; true when the program restarts into one.
  virtual Result<bool> UpdateNow() = 0;
  // Wipes the account data on this computer.
  virtual Status Wipe() = 0;
};

}  // namespace zelvo::desktop

// The dispatcher's parts that other files of the session and the tests
// use: the crash guard, the short-PIN error, the proved-PIN rule, the
// page language and theme, and the lock-record helpers of the PIN prompt.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "webhost/guest.h"

namespace zelvo::webhost {

// Runs `run`; an exception that escapes it becomes err.rpc.crash with the
// method's name and the fault's text.
Result<json::RawJson> crashGuard(std::string_view method, const std::function<Result<json::RawJson>()>& run);

// err.web.pinShortN with "n"; counts as err.web.pinShort.
Error pinShortErr(int n);

// Whether a successful PIN method proved the PIN it was given.
bool pinOKOf(std::string_view method, const json::RawJson& args, const Result<json::RawJson>& out);

// The page language ("ru" when none) and theme ("" when none).
std::string langNow(Guest::State& g);
std::string themeNow(Guest::State& g);

// A biometric unlock can be used now (the keeper's answer; false without).
bool canBio(Guest::State& g);
// The user declined a PIN: remembered in the lock record on a machine with
// a key chip; err.web.pinNeeded without one.
Status setNoPin(Guest::State& g);

}  // namespace zelvo::webhost

// What the session of a running desktop shows of the relay's word alone
// (the relay calling the desktop's mailbox gone, with no word from the
// phone): the start view that carries the word, and whether `link` over the
// running account is refused, as it is whenever the word does not stand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/ids.h"
#include "i18n/err.h"
#include "webhost/guest.h"
#include "webhost/support/posted_events.h"

namespace zelvo::webhost::testkit {

// The start view `view` as a page loaded while the relay's word alone
// stands gets it.
inline std::string WithTheWord(const std::string& view) {
  return view.substr(0, view.size() - 1) + R"(,"unlinked":true,"relay":true})";
}

// Whether `link` over the account running in `guest` is refused as in use
// (err.web.linkUsed). A link that runs instead is cancelled once it shows
// its code in `events` (or once `bound` is over) and fails the case, which
// never waits for a scan.
inline bool LinkRefused(Guest& guest, PostedEvents& events, std::chrono::milliseconds bound) {
  const std::string attempt = core::NewID();
  const size_t seen = events.Count();
  auto linking = std::async(std::launch::async, [&] {
    return guest.Dispatch("link", json::RawJson{R"({"name":"ПК","attempt":")" + attempt + "\"}"});
  });
  bool shown = false;
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!shown && std::chrono::steady_clock::now() < give_up &&
         linking.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    const std::vector<std::string> posted = events.Since(seen);
    shown = std::any_of(posted.begin(), posted.end(),
                        [](const std::string& e) { return e.starts_with(R"(linkQR {"life")"); });
  }
  if (linking.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    (void)guest.Dispatch("linkCancel", json::RawJson{R"({"attempt":")" + attempt + "\"}"});
    ADD_FAILURE() << (shown ? "link was not refused: it showed a code and waited for a scan"
                            : "link neither answered nor showed a code");
  }
  Result<json::RawJson> r = linking.get();
  return !r && r.error().Is(i18n::E("err.web.linkUsed"));
}

}  // namespace zelvo::webhost::testkit

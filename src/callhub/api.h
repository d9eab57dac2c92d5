// The in-process form of a call page's HTTP-style request and of its answer.
// The web host's "api" page method builds a Request from what the page sent,
// hands it with a Response to Hub::ServeHTTP on the page call's own task and
// gives the page {status, body} back. No socket is involved.
#pragma once

#include <optional>
#include <utility>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zelvo::callhub {

struct Request {
  // "GET" when the page sent no data, else "POST"; the hub's routes do not
  // look at it.
  std::string method = "GET";
  // The path with its query string: "/api/events?after=3&p=12".
  std::string target;
  std::string body;
  // Requested when the page withdraws the request; a waiting long poll then
  // ends at once without a body.
  std::stop_token cancel;

  // The path without the query string.
  std::string_view Path() const;
  // The first value of the query parameter `name`, with "+" and %XX
  // escapes decoded; none when the query does not name it. A malformed
  // escape stays as written.
  std::optional<std::string> Query(std::string_view name) const;
};

// What a route answers. A route that ends without writing (a cancelled poll)
// leaves `written` false and the body empty.
struct Response {
  int status = 200;
  std::string body;
  bool written = false;

  void Write(std::string_view text) {
    body.append(text);
    written = true;
  }
};

// A request body as the pages send it: a JSON object. One that does not
// decode leaves every field empty.
template <class T>
T lenient(std::string_view body) {
  Result<T> v = json::Decode<T>(body);
  return v ? std::move(*v) : T{};
}

}  // namespace zelvo::callhub

// The hub's small parts: query parameters of a page request.
#include <gtest/gtest.h>

#include "callhub/api.h"

namespace zelvo::callhub {
namespace {

// Looks up query parameters by whole name and checks that the first of repeated ones wins, that
// escapes are decoded in names and values, and that a broken escape stays as written.
TEST(RequestTest, QueryParametersAreFoundAndDecoded) {
  struct Case {
    std::string target, name;
    // No value means the name is absent; a name without a value gives an empty string.
    std::optional<std::string> value;
  } cases[] = {
      {"/api/events?after=3&p=12", "p", "12"},
      {"/api/events?after=3&p=12", "after", "3"},
      {"/api/events?after=&p=1", "after", ""},
      {"/api/events?after", "after", ""},
      {"/api/events", "p", std::nullopt},
      {"/api/events?pp=1", "p", std::nullopt},
      {"/api/events?p=1&p=2", "p", "1"},
      {"/api/events?p=%31%32", "p", "12"},
      {"/api/events?%70=4", "p", "4"},
      {"/api/events?p=a+b%2", "p", "a b%2"},
      {"/api/events?p=%zz", "p", "%zz"},
  };
  for (const Case& c : cases) {
    Request r;
    r.target = c.target;
    EXPECT_EQ(r.Query(c.name), c.value) << c.target << " " << c.name;
    EXPECT_EQ(r.Path(), "/api/events");
  }
}

}  // namespace
}  // namespace zelvo::callhub

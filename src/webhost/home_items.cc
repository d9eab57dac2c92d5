/*
 * Turns contacts and groups into rows of one type, contacts first, and then orders the whole list
 * with a single sort.
 */
#include "webhost/home_items.h"

#include <algorithm>

namespace zelvo::webhost {

std::vector<HomeRow> homeItems(const std::vector<engine::Contact>& contacts,
                               const std::vector<engine::Group>& groups) {
  std::vector<HomeRow> rows;
  rows.reserve(contacts.size() + groups.size());
  for (const engine::Contact& c : contacts) {
    rows.push_back(HomeRow{.kind = "contact", .id = c.ID, .name = c.Name, .trust = c.Trust, .web = c.Web,
                           .last = c.Last, .draft = c.Draft});
  }
  for (const engine::Group& g : groups) {
    rows.push_back(HomeRow{.kind = "group", .id = g.ID, .name = g.Name, .trust = 1, .last = g.Last,
                           .call = g.Call.has_value() && !g.Left, .left = g.Left, .draft = g.Draft});
  }
  // Stable, so a contact stays ahead of a group when both last and name are equal. Rows b at 50, c
  // at 90 and a at 50 come out as c, a, b.
  std::stable_sort(rows.begin(), rows.end(), [](const HomeRow& a, const HomeRow& b) {
    if (a.last != b.last) return a.last > b.last;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
  return rows;
}

}  // namespace zelvo::webhost

// zelvo-kat FILE: checks our post-quantum schemes against the known-answer
// vectors in FILE. Prints a line for every difference and, last,
// "N passed, M failed"; exits 0 only when every case passed.
#include <cstdio>
#include <string_view>

#include "base/atomic_file.h"
#include "base/json_value.h"
#include "kat.h"

namespace {

struct Group {
  std::string_view name;
  KatTally (*check)(const zelvo::json::Value&);
};

constexpr Group kGroups[] = {
    {"mldsa65", CheckMldsa65},
    {"mlkem768", CheckMlkem768},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelvo-kat FILE\n");
    return 2;
  }
  auto text = zelvo::ReadFile(argv[1]);
  if (!text) {
    std::printf("%s: %s\n", argv[1], text.error().Message().c_str());
    return 1;
  }
  auto doc = zelvo::json::Parse(zelvo::AsString(*text));
  if (!doc || !doc->is_object()) {
    std::printf("%s: %s\n", argv[1], doc ? "not a JSON object" : doc.error().Message().c_str());
    return 1;
  }
  KatTally total;
  bool any = false;
  for (const auto& member : doc->as_object()) {
    for (const Group& group : kGroups) {
      if (member.name != group.name) continue;
      any = true;
      KatTally t = group.check(member.value);
      total.passed += t.passed;
      total.failed += t.failed;
    }
  }
  if (!any) {
    std::printf("%s: no known case group\n", argv[1]);
    ++total.failed;
  }
  std::printf("%d passed, %d failed\n", total.passed, total.failed);
  return total.failed == 0 ? 0 : 1;
}

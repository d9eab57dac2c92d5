// Runs the vector checker's ML-KEM-768 cases on tests/data/pq-kat.json, and
// shows that the checker notices a wrong value in any field it reads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json_value.h"
#include "kat/kat.h"

namespace {

using zelvo::json::Value;

// Returns the mlkem768 member, or a default Value if the file cannot be read, does not parse or
// lacks that member; callers check is_array before using it. The path is relative, so the tests
// must run from the directory that contains tests.
Value mlkemCases() {
  std::ifstream file("tests/data/pq-kat.json");
  std::stringstream text;
  text << file.rdbuf();
  auto doc = zelvo::json::Parse(text.str());
  if (!doc || !doc->is_object()) return Value();
  for (const auto& member : doc->as_object()) {
    if (member.name == "mlkem768") return member.value;
  }
  return Value();
}

TEST(MlkemKnownAnswers, EveryCasePasses) {
  const Value cases = mlkemCases();
  ASSERT_TRUE(cases.is_array()) << "tests/data/pq-kat.json has no mlkem768 list";
  // An empty list would give no failures and zero passes out of zero, which would look like
  // success.
  ASSERT_FALSE(cases.as_array().empty());
  const KatTally tally = CheckMlkem768(cases);
  EXPECT_EQ(tally.failed, 0);
  EXPECT_EQ(tally.passed, static_cast<int>(cases.as_array().size()));
}

struct Tamper {
  const char* field;
  size_t hexDigit;  // which digit of the field to change
};

void PrintTo(const Tamper& t, std::ostream* os) { *os << t.field << " digit " << t.hexDigit; }

class MlkemKnownAnswerChecker : public ::testing::TestWithParam<Tamper> {};

TEST_P(MlkemKnownAnswerChecker, FailsACaseWithOneWrongDigit) {
  Value cases = mlkemCases();
  ASSERT_TRUE(cases.is_array());
  // Works on a copy of the first case only, so the tally must come out as exactly one failure.
  Value::Array one{cases.as_array().front()};
  bool changed = false;
  for (auto& member : one.front().as_object()) {
    if (member.name != GetParam().field) continue;
    std::string hex = member.value.as_string();
    ASSERT_LT(GetParam().hexDigit, hex.size());
    char& digit = hex[GetParam().hexDigit];
    // This gives another valid hex digit whatever was there, so the field still reads as hex and
    // only its value is wrong.
    digit = digit == '0' ? '1' : '0';
    member.value = Value(hex);
    changed = true;
  }
  // If no member had the field's name, the case would stay intact and the checks below would blame
  // the checker.
  ASSERT_TRUE(changed);
  const KatTally tally = CheckMlkem768(Value(one));
  EXPECT_EQ(tally.passed, 0);
  EXPECT_EQ(tally.failed, 1);
}

// dk is for reference only; its hash part (bytes 2336-2367) is compared.
INSTANTIATE_TEST_SUITE_P(Fields, MlkemKnownAnswerChecker,
                         ::testing::Values(Tamper{"seed", 0}, Tamper{"seed", 127}, Tamper{"ek", 5},
                                           Tamper{"ek", 2367}, Tamper{"dk", 2 * 2336 + 3}, Tamper{"m", 10},
                                           Tamper{"ct", 0}, Tamper{"ct", 2175}, Tamper{"ss", 63},
                                           Tamper{"ct_bad", 100}, Tamper{"ss_bad", 0}),
                         [](const auto& info) {
                           // Gives names such as dk_4675, where 2 * 2336 + 3 = 4675 is the second
                           // digit of byte 2337, inside the hash part.
                           return std::string(info.param.field) + "_" + std::to_string(info.param.hexDigit);
                         });

}  // namespace

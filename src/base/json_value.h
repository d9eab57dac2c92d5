// A parsed JSON document. Members keep their document order, duplicates
// included, so a reader can apply its own rule for repeated names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace zelvo::json {

// Documents nested deeper than this are refused before any record is read.
inline constexpr int kMaxDepth = 128;

struct Member;

class Value {
 public:
  struct Float {
    double value;
    std::string text;  // as written in the document
  };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, Float, std::string, Array, Object>;

  Value() = default;
  // Only what one of the alternatives takes: unconstrained, it would claim to
  // take anything, which sends clang's checks of Result<Value> in circles.
  template <class T>
    requires std::is_constructible_v<Storage, T>
  explicit Value(T v) : v_(std::move(v)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<int64_t>(v_); }
  bool is_uint() const { return std::holds_alternative<uint64_t>(v_); }
  bool is_float() const { return std::holds_alternative<Float>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }

  // Each accessor requires the matching is_*().
  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  const Float& as_float() const { return std::get<Float>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // "null", "boolean", "number", "string", "array" or "object".
  std::string_view TypeName() const;

 private:
  Storage v_;
};

struct Member {
  std::string name;
  Value value;
};

// Parses one JSON text. Invalid UTF-8 inside strings reads as U+FFFD, as it
// would in any tolerant reader; nesting deeper than kMaxDepth, trailing text
// and syntax errors are refused with an error that says where.
Result<Value> Parse(std::string_view text);

// Writes a value back as compact JSON text.
std::string Serialize(const Value& v);

}  // namespace zelvo::json

#include "base/json_value.h"

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "base/utf8.h"

namespace zelvo::json {
namespace {

// Builds a Value tree from nlohmann's event stream; refuses nesting beyond
// kMaxDepth as soon as it is seen.
class Builder {
 public:
  using number_integer_t = int64_t;
  using number_unsigned_t = uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return put(Value()); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(int64_t v) { return put(Value(v)); }
  bool number_unsigned(uint64_t v) {
    // Keep non-negative numbers that fit in int64 as signed, so readers of
    // signed fields see one form.
    if (v <= static_cast<uint64_t>(INT64_MAX)) return put(Value(static_cast<int64_t>(v)));
    return put(Value(v));
  }
  bool number_float(double v, const std::string& text) { return put(Value(Value::Float{v, text})); }
  bool string(std::string& s) { return put(Value(std::move(s))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(size_t) { return open(Value(Value::Object{})); }
  bool key(std::string& k) {
    stack_.back()->as_object().push_back(Member{std::move(k), Value()});
    return true;
  }
  bool end_object() { return closeLevel(); }
  bool start_array(size_t) { return open(Value(Value::Array{})); }
  bool end_array() { return closeLevel(); }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return fail(ex.what());
  }

  Value root;
  std::string error;

 private:
  // Where the next value goes: the root, the last member of an object (whose
  // name came just before), or the end of an array.
  Value* slot() {
    if (stack_.empty()) return &root;
    Value* top = stack_.back();
    if (top->is_object()) return &top->as_object().back().value;
    top->as_array().emplace_back();
    return &top->as_array().back();
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value container) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) return fail("nesting too deep");
    Value* s = slot();
    *s = std::move(container);
    stack_.push_back(s);
    return true;
  }
  bool closeLevel() {
    stack_.pop_back();
    return true;
  }
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }

  std::vector<Value*> stack_;
};

void Write(Writer& w, const Value& v) {
  if (v.is_null()) {
    w.Null();
  } else if (v.is_bool()) {
    w.Bool(v.as_bool());
  } else if (v.is_int()) {
    w.Int(v.as_int());
  } else if (v.is_uint()) {
    w.Uint(v.as_uint());
  } else if (v.is_float()) {
    w.Raw(v.as_float().text);
  } else if (v.is_string()) {
    w.String(v.as_string());
  } else if (v.is_array()) {
    w.BeginArray();
    for (const Value& item : v.as_array()) Write(w, item);
    w.EndArray();
  } else {
    w.BeginObject();
    for (const Member& m : v.as_object()) {
      w.Key(m.name);
      Write(w, m.value);
    }
    w.EndObject();
  }
}

}  // namespace

std::string_view Value::TypeName() const {
  if (is_null()) return "null";
  if (is_bool()) return "boolean";
  if (is_string()) return "string";
  if (is_array()) return "array";
  if (is_object()) return "object";
  return "number";
}

Result<Value> Parse(std::string_view text) {
  std::string repaired;
  if (!IsValidUtf8(text)) {
    repaired = ToValidUtf8(text);
    text = repaired;
  }
  Builder b;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok) return Fail(Error::New("json: " + (b.error.empty() ? std::string("syntax error") : b.error)));
  return std::move(b.root);
}

std::string Serialize(const Value& v) {
  Writer w;
  Write(w, v);
  return w.Take();
}

}  // namespace zelvo::json

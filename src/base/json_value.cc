/*
 * Walks a value tree depth first and hands each node to one Writer, which places the commas and
 * escapes the strings.
 */
#include "base/json_value.h"

#include "base/json_writer.h"

namespace zelvo::json {
namespace {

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
    // The number's own text goes out, not the double, so 1.10 stays 1.10 and an integer too long
    // for 64 bits keeps all its digits.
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

std::string Serialize(const Value& v) {
  Writer w;
  Write(w, v);
  return w.Take();
}

}  // namespace zelvo::json

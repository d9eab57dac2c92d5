// The tree parser: one pass over the text straight into a Value tree, on
// the shared scanner. A container's children collect on one shared stack
// and move into a vector of exactly their number.
#include "base/json_scan.h"
#include "base/json_value.h"

namespace zelvo::json {
namespace detail {
namespace {

class Parser {
 public:
  explicit Parser(Scanner& s) : s_(s) {}

  bool value(Value& out, int depth) {
    s_.SkipSpace();
    if (s_.AtEnd()) return s_.Fail("unexpected end of text");
    switch (*s_.p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string str;
        if (!s_.String(str)) return false;
        out = Value(std::move(str));
        return true;
      }
      case 'n':
        if (!s_.Literal("null")) return false;
        out = Value();
        return true;
      case 't':
        if (!s_.Literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!s_.Literal("false")) return false;
        out = Value(false);
        return true;
      default: return number(out);
    }
  }

 private:
  // Reads a value into the slot on a children's stack that slot() finds.
  // Scalars are read in place; a container is read aside first, since its
  // own children grow the stacks and may move the slot.
  template <class SlotFn>
  bool valueInto(SlotFn slot, int depth) {
    s_.SkipSpace();
    if (s_.At() == '{' || s_.At() == '[') {
      Value v;
      if (!value(v, depth)) return false;
      slot() = std::move(v);
      return true;
    }
    return value(slot(), depth);
  }

  // Reads an object or array whose opening bracket is at the position: each
  // child is read by readChild(i) into stack[i], and the children then move
  // into a vector of exactly their number.
  template <class Child, class ReadChild>
  bool container(Value& out, int depth, std::vector<Child>& stack, char close, ReadChild readChild) {
    if (depth > kMaxDepth) return s_.Fail("nesting too deep");
    ++s_.p_;
    const size_t mark = stack.size();
    s_.SkipSpace();
    if (s_.At() == close) {
      ++s_.p_;
      out = Value(std::vector<Child>{});
      return true;
    }
    for (;;) {
      stack.emplace_back();
      if (!readChild(stack.size() - 1)) return false;
      s_.SkipSpace();
      if (s_.AtEnd()) return s_.Fail("unexpected end of text");
      if (*s_.p_ == ',') {
        ++s_.p_;
        continue;
      }
      if (*s_.p_ != close) return s_.Fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
      ++s_.p_;
      break;
    }
    std::vector<Child> children(std::make_move_iterator(stack.begin() + static_cast<ptrdiff_t>(mark)),
                                std::make_move_iterator(stack.end()));
    stack.resize(mark);
    out = Value(std::move(children));
    return true;
  }

  bool object(Value& out, int depth) {
    // members_ may move while a value is read: members are addressed by index.
    return container(out, depth, members_, '}', [&](size_t at) {
      s_.SkipSpace();
      if (s_.At() != '"') return s_.Fail("expected a member name");
      std::string name;
      if (!s_.String(name)) return false;
      members_[at].name = std::move(name);
      s_.SkipSpace();
      if (s_.At() != ':') return s_.Fail("expected ':'");
      ++s_.p_;
      return valueInto([&]() -> Value& { return members_[at].value; }, depth);
    });
  }

  bool array(Value& out, int depth) {
    return container(out, depth, items_, ']',
                     [&](size_t at) { return valueInto([&]() -> Value& { return items_[at]; }, depth); });
  }

  bool number(Value& out) {
    Number n;
    if (!s_.ReadNumber(n)) return false;
    switch (n.kind) {
      case Number::kInt: out = Value(n.i); break;
      case Number::kUint: out = Value(n.u); break;
      case Number::kFloat: out = Value(Value::Float{n.f, std::string(n.text)}); break;
    }
    return true;
  }

  Scanner& s_;
  // Children of the containers being read, innermost last.
  std::vector<Member> members_;
  std::vector<Value> items_;
};

}  // namespace

bool ParseValue(Scanner& s, Value& out, int depth) { return Parser(s).value(out, depth); }

}  // namespace detail

Result<Value> Parse(std::string_view text) {
  detail::Scanner s(text);
  s.SkipBom();
  Value root;
  if (!detail::ParseValue(s, root, 0)) return Fail(Error::New("json: " + s.error()));
  s.SkipSpace();
  if (!s.AtEnd()) {
    s.Fail("unexpected text after the value");
    return Fail(Error::New("json: " + s.error()));
  }
  return root;
}

}  // namespace zelvo::json

// The record reader: reads JSON text straight into the records, vectors,
// maps and strings that hold it, with no tree in between. json::Decode runs
// it first; the codecs (json.h) call it, one value at a time.
//
// It accepts exactly what Parse accepts, but stops at the first thing it
// does not expect (a wrong type, a bad number or a syntax error alike) and
// says only that it stopped: Decode then reads the text again through the
// tree, which gives the exact error. Values it has no direct reading for
// (unknown members, types whose codec reads only trees) it reads as a tree.
//
// One reader per text; not thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/json_scan.h"
#include "base/json_value.h"

namespace zelvo::json {

class Reader : public detail::Scanner {
 public:
  explicit Reader(std::string_view text) : Scanner(text) {}

  // Consumes a null and returns true when the next value is one.
  bool TryNull() {
    SkipSpace();
    return At() == 'n' && Literal("null");
  }

  // Consumes an empty string and returns true when the next value is one.
  bool TryEmptyString() {
    SkipSpace();
    if (end_ - p_ < 2 || p_[0] != '"' || p_[1] != '"') return false;
    p_ += 2;
    return true;
  }

  // Each reads the next value when it has that type, else returns false.
  bool Bool(bool& out) {
    SkipSpace();
    if (At() == 't') {
      out = true;
      return Literal("true");
    }
    if (At() == 'f') {
      out = false;
      return Literal("false");
    }
    return false;
  }
  bool Num(detail::Number& out) {
    SkipSpace();
    const char c = At();
    if (c != '-' && (c < '0' || c > '9')) return false;
    return ReadNumber(out);
  }
  bool Str(std::string& out) {
    SkipSpace();
    return At() == '"' && String(out);
  }
  // The view lives until the next string read.
  bool Str(std::string_view& out) {
    SkipSpace();
    return At() == '"' && StringView(out, scratch_);
  }

  // Enters the object or array whose opening bracket (`{` or `[`) is next.
  bool Open(char bracket) {
    SkipSpace();
    if (At() != bracket) return false;
    if (++depth_ > kMaxDepth) return Fail("nesting too deep");
    ++p_;
    return true;
  }

  // Inside an entered object: 1 when a member follows (its name is read,
  // and the view lives until the next member name, its colon consumed), 0
  // when the object ended here, -1 on anything else. `first` is true for
  // the first call after Open.
  int NextMember(bool first, std::string_view& name) {
    SkipSpace();
    if (At() == '}') {
      ++p_;
      --depth_;
      return 0;
    }
    if (!first) {
      if (At() != ',') return -1;
      ++p_;
      SkipSpace();
    }
    if (At() != '"' || !StringView(name, name_scratch_)) return -1;
    SkipSpace();
    if (At() != ':') return -1;
    ++p_;
    return 1;
  }

  // Inside an entered array: 1 when an item follows, 0 when the array ended
  // here, -1 on anything else.
  int NextItem(bool first) {
    SkipSpace();
    if (At() == ']') {
      ++p_;
      --depth_;
      return 0;
    }
    if (first) return 1;
    if (At() != ',') return -1;
    ++p_;
    return 1;
  }

  // Reads the next value, whatever it is, as a tree.
  bool Tree(Value& out) { return detail::ParseValue(*this, out, depth_); }
  // Passes over the next value, checking it as Parse would.
  bool Skip() {
    Value ignored;
    return Tree(ignored);
  }

  // True when only white space is left.
  bool Finish() {
    SkipSpace();
    return AtEnd();
  }

  // Bytes read so far and bytes left, for sizing lists ahead.
  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }

 private:
  int depth_ = 0;
  std::string scratch_;
  std::string name_scratch_;
};

}  // namespace zelvo::json

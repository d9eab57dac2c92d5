// Errors that carry a Text, so that a page can word them in the reader's
// language while logs and messages read in Russian. Callers compare errors
// by key (Error::Is against a package value), never by words.
//
// Every type here is immutable once made; errors may be shared and read
// from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "i18n/text.h"

namespace zelvo::i18n {

// Offered by error nodes that are not Err but have a Text for the pages.
// A node implements it beside ErrorNode.
class Coder {
 public:
  virtual ~Coder() = default;
  virtual Text CodeText() const = 0;
};

// An error node that holds exactly one Text. Its message is the text worded
// in Russian (a key no table holds reads as the key itself).
class Err final : public ErrorNode {
 public:
  explicit Err(Text text) : text_(std::move(text)) {}

  const Text& text() const { return text_; }
  bool IsZero() const { return text_.IsZero(); }
  Text Sub(std::string name, Text t) const { return text_.Sub(std::move(name), std::move(t)); }

  std::string Message() const override;

  // This error counts as `target` when the target is an Err of the same key
  // that carries no parameters and no nested texts, whatever this one
  // carries: a raiser's E("err.core.server", "code", ...) matches the bare
  // package value of "err.core.server", never the other way round.
  bool Matches(const ErrorNode& target) const override;

 private:
  Text text_;
};

// A new Err with key `key` and parameters from alternating name/value
// strings; with no pairs it has no parameters.
template <class... Pairs>
  requires(std::convertible_to<Pairs, std::string_view> && ...)
Error E(std::string key, const Pairs&... pairs) {
  return Error(std::make_shared<const Err>(T(std::move(key), pairs...)));
}

// The text a page shows for `err`, or nothing. The first text down the
// chain is found depth first (an Err's text, else a Coder's, else the first
// member of a wrapped list that yields one); it counts only when its Russian
// wording equals err's own message byte for byte, so an error that adds
// words around a coded error yields nothing and the page shows the message.
std::optional<Text> Code(const Error& err);

// One error made of `what` and its `cause`, with the key "err.withCause":
// each part goes in as the nested text of that name when Code finds one,
// else as a parameter holding its message. It wraps [what, cause], in that
// order, so Is finds either, and Code always yields its text.
Error WithCause(Error what, Error cause);

}  // namespace zelvo::i18n

/*
 * Builds error chains from three kinds of node: a plain text, a context around one cause, and a
 * list of errors. New, Wrap and Join each put a node behind a shared pointer, which copies of the
 * Error then share. Is walks the chain through Wrapped.
 */
#include "base/error.h"

namespace zelvo {
namespace {

class PlainError final : public ErrorNode {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class WrapError final : public ErrorNode {
 public:
  WrapError(std::string context, Error cause) : context_(std::move(context)), cause_{std::move(cause)} {}
  std::string Message() const override { return context_ + ": " + cause_[0].Message(); }
  std::span<const Error> Wrapped() const override { return cause_; }

 private:
  std::string context_;
  // Holds exactly one error, so cause_[0] exists; a vector lets Wrapped return a span into the
  // node itself.
  std::vector<Error> cause_;
};

class JoinError final : public ErrorNode {
 public:
  explicit JoinError(std::vector<Error> errors) : errors_(std::move(errors)) {}
  std::string Message() const override {
    std::string out;
    // An empty list gives an empty text.
    for (size_t i = 0; i < errors_.size(); ++i) {
      if (i > 0) out += '\n';
      out += errors_[i].Message();
    }
    return out;
  }
  std::span<const Error> Wrapped() const override { return errors_; }

 private:
  std::vector<Error> errors_;
};

}  // namespace

Error Error::New(std::string message) {
  return Error(std::make_shared<PlainError>(std::move(message)));
}

bool Error::Is(const Error& target) const {
  // Matches is asked of this side's node, so swapping the two errors can change the answer.
  if (SameAs(target) || node_->Matches(*target.node_)) return true;
  for (const Error& inner : Wrapped()) {
    if (inner.Is(target)) return true;
  }
  return false;
}

Error Wrap(std::string_view context, Error cause) {
  return Error(std::make_shared<WrapError>(std::string(context), std::move(cause)));
}

Error Join(std::vector<Error> errors) {
  return Error(std::make_shared<JoinError>(std::move(errors)));
}

}  // namespace zelvo

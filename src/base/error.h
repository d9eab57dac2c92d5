// Errors as values. An Error is a small immutable handle to one node of an
// error chain; a node may wrap one error (a cause) or a list of errors (a
// join). Callers ask whether an error is, or wraps, a given error with Is,
// and reach a typed payload with As — never by comparing words.
//
// Error and Result are safe to copy and read from any thread: nodes are never
// changed after they are made.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo {

class Error;

// One node of an error chain. Subclasses carry texts or payloads.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;

  // The human-readable message of this node, including what it wraps where
  // the node chooses to say it.
  virtual std::string Message() const = 0;

  // The errors this node wraps, in the order the chain is searched.
  virtual std::span<const Error> Wrapped() const { return {}; }

  // Whether this node counts as `target` although it is a different node.
  // The default is identity only.
  virtual bool Matches(const ErrorNode& target) const {
    (void)target;
    return false;
  }
};

class Error {
 public:
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // A plain error with a fixed message; it matches only itself.
  static Error New(std::string message);

  std::string Message() const { return node_->Message(); }
  const ErrorNode& node() const { return *node_; }
  std::span<const Error> Wrapped() const { return node_->Wrapped(); }

  // True when this error or any error it wraps (searched depth first) is the
  // same node as `target` or matches it by the node's own rule.
  bool Is(const Error& target) const;

  // The first node of type T down the chain (depth first), or nullptr.
  template <class T>
  const T* As() const {
    if (auto* found = dynamic_cast<const T*>(node_.get())) return found;
    for (const Error& inner : Wrapped()) {
      if (auto* found = inner.As<T>()) return found;
    }
    return nullptr;
  }

  // Same node (the identity of package error values).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// "context: <cause's message>", wrapping `cause`.
Error Wrap(std::string_view context, Error cause);

// An error wrapping every error of the list; its message is their messages
// joined by line feeds.
Error Join(std::vector<Error> errors);

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// Lets `return Fail(err);` read as what it does.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace zelvo

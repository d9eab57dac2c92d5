/*
 * Finds the text a page can show for an error and builds errors that pair a failure with its
 * cause. Code walks the chain to the first text and accepts it only if its Russian wording is the
 * whole message. WithCause runs Code on both parts and puts the outcome in a CauseErr, whose
 * combined text a later Code finds before those of its parts.
 */
#include "i18n/err.h"

#include <vector>

#include "i18n/render.h"

namespace zelvo::i18n {
namespace {

class CauseErr final : public ErrorNode, public Coder {
 public:
  CauseErr(Text text, Error what, Error cause) : text_(std::move(text)), parts_{std::move(what), std::move(cause)} {}

  std::string Message() const override { return Render("ru", text_); }
  std::span<const Error> Wrapped() const override { return parts_; }
  Text CodeText() const override { return text_; }

 private:
  Text text_;
  std::vector<Error> parts_;
};

std::optional<Text> findText(const Error& err) {
  const ErrorNode& node = err.node();
  if (auto* e = dynamic_cast<const Err*>(&node)) return e->text();
  if (auto* c = dynamic_cast<const Coder*>(&node)) return c->CodeText();
  // A single wrapped error is a list of one: the same walk serves both.
  for (const Error& inner : err.Wrapped()) {
    if (std::optional<Text> t = findText(inner)) return t;
  }
  return std::nullopt;
}

}  // namespace

std::string Err::Message() const { return Render("ru", text_); }

bool Err::Matches(const ErrorNode& target) const {
  auto* other = dynamic_cast<const Err*>(&target);
  if (other == nullptr) return false;
  // The same node matches even when it carries parameters, which the test below would refuse.
  if (other == this) return true;
  return other->text_.k == text_.k && other->text_.p.empty() && other->text_.s.empty();
}

std::optional<Text> Code(const Error& err) {
  std::optional<Text> t = findText(err);
  if (t && Render("ru", *t) == err.Message()) return t;
  return std::nullopt;
}

Error WithCause(Error what, Error cause) {
  Text t{"err.withCause", {}, {}};
  for (auto [name, part] : {std::pair<const char*, const Error*>{"what", &what}, {"cause", &cause}}) {
    if (std::optional<Text> code = Code(*part)) {
      t = t.Sub(name, std::move(*code));
    } else {
      t.p.insert_or_assign(name, part->Message());
    }
  }
  // The text is complete before both errors are moved into the node.
  return Error(std::make_shared<const CauseErr>(std::move(t), std::move(what), std::move(cause)));
}

}  // namespace zelvo::i18n

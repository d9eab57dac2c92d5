/*
 * Pins how errors that carry a translatable text behave: what E makes, which targets such an error
 * matches, when Code hands the text to a page, and how WithCause combines two errors. The two node
 * types supply shapes that E does not give: a wrapper whose message is independent of what it
 * wraps, and a second type that offers a text through Coder. Expected messages are spelled out
 * from the embedded tables, so rewording those entries changes the results here.
 */
#include "i18n/err.h"

#include <gtest/gtest.h>

#include "i18n/render.h"

namespace zelvo::i18n {
namespace {

// A wrapper with a message of its own choosing around a list of errors.
class Around final : public ErrorNode {
 public:
  // The message is not derived from the wrapped errors, so a case can make it equal to a member's
  // words or different from them, and that comparison is what Code turns on.
  Around(std::string message, std::vector<Error> wrapped) : message_(std::move(message)), wrapped_(std::move(wrapped)) {}
  std::string Message() const override { return message_; }
  std::span<const Error> Wrapped() const override { return wrapped_; }

 private:
  std::string message_;
  std::vector<Error> wrapped_;
};

Error around(std::string message, std::vector<Error> wrapped) {
  return Error(std::make_shared<Around>(std::move(message), std::move(wrapped)));
}

// A coded error type other than Err, with the message it chooses.
class Counted final : public ErrorNode, public Coder {
 public:
  // With ownWords the message departs from the text: for n = 2 it is "held: 2", while CodeText
  // still gives err.someOld with n = "2". Without it the message is that text rendered in Russian.
  Counted(int n, bool ownWords) : n_(n), ownWords_(ownWords) {}
  Text CodeText() const override { return T("err.someOld", "n", std::to_string(n_)); }
  std::string Message() const override { return ownWords_ ? "held: " + std::to_string(n_) : Render("ru", CodeText()); }

 private:
  int n_;
  bool ownWords_;
};

TEST(E, MakesAnErrWhoseMessageIsTheRussianWords) {
  Error e = E("err.core.decrypt");
  const Err* err = e.As<Err>();
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(err->text().p.empty());
  // Empty parameters and empty nested texts are left out of the encoding, so only the key remains.
  EXPECT_EQ(json::Encode(err->text()), R"({"k":"err.core.decrypt"})");
  EXPECT_EQ(e.Message(), "не удалось расшифровать");
  EXPECT_EQ(E("err.core.server", "code", "500", "msg", "oops").Message(), "сервер: 500 oops");
  EXPECT_EQ(E("err.nowhere").Message(), "err.nowhere") << "a key no table holds reads as itself";

  EXPECT_FALSE(err->IsZero());
  // Sub works on a copy: the result has the nested text, and the error's own text must still have
  // none afterwards.
  Text sub = err->Sub("x", T("lbl.timer.30"));
  EXPECT_EQ(sub.s.size(), 1u);
  EXPECT_TRUE(err->text().s.empty());
}

// A target that is only a key matches an error of that key whatever its parameters, so a caller
// can test for a kind of error without knowing its details. Parameters or nested texts on the
// target end this: then the key alone is not enough.
TEST(E, MatchesByKeyOnlyAgainstABareTarget) {
  Error bare = E("err.core.server");
  Error twin = E("err.core.server");
  Error raised = E("err.core.server", "code", "502", "msg", "");
  struct Case {
    const char* name;
    Error err;
    Error target;
    bool want;
  };
  const Case cases[] = {
      {"raised with parameters matches the bare value", raised, bare, true},
      {"the bare value does not match a target with parameters", bare, raised, false},
      {"two bare values of one key match", twin, bare, true},
      {"both ways", bare, twin, true},
      {"a value matches itself", raised, raised, true},
      {"other keys do not match", E("err.core.size"), bare, false},
      {"nested texts count like parameters", bare, Error(std::make_shared<Err>(T("err.core.server").Sub("x", T("a.b")))),
       false},
      {"found down a chain", Wrap("relay", raised), bare, true},
      {"a plain error is not an Err", Error::New("err.core.server"), bare, false},
      {"an Err is not a plain error", bare, Error::New("err.core.server"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Is(c.target), c.want) << c.name;
}

// Code finds the first coded error inside and gives its text only if the outer message is exactly
// that text's Russian words. "relay" added by Wrap makes the two differ, so the result is empty
// and no added words are lost.
TEST(Code, FindsTheTextAPageShows) {
  Error coded = E("err.core.noBox");
  Error other = E("err.core.serverReply");
  // Taken from the error itself, so the wrappers below repeat its message exactly, whatever words
  // the table has.
  std::string codedWords = coded.Message();
  struct Case {
    const char* name;
    Error err;
    std::optional<Text> want;
  };
  // The search goes depth first and skips members without a text. In the case with around("x",
  // ...), the coded error sits one level deeper than the other member but is reached first; the
  // "x" between them does not matter, since only the outermost message is compared.
  const Case cases[] = {
      {"an Err", coded, T("err.core.noBox")},
      {"an Err with parameters", E("err.core.server", "code", "1", "msg", "m"),
       T("err.core.server", "code", "1", "msg", "m")},
      {"an Err of an unknown key", E("err.nowhere"), T("err.nowhere")},
      {"words added around a coded error", Wrap("relay", coded), std::nullopt},
      {"a wrapper that adds no words", around(codedWords, {coded}), T("err.core.noBox")},
      {"a joined list whose message holds both", Join({Error::New("plain"), coded}), std::nullopt},
      {"a list wrapper with the member's message", around(codedWords, {Error::New("plain"), coded}),
       T("err.core.noBox")},
      {"the box-gone form", around(codedWords + " (" + other.Message() + ")", {coded, other}), std::nullopt},
      {"the first member down the list decides", around(codedWords, {around("x", {coded}), other}),
       T("err.core.noBox")},
      {"a list without a coded member", around("plain", {Error::New("plain")}), std::nullopt},
      {"a Coder worded as its text", Error(std::make_shared<Counted>(2, false)), T("err.someOld", "n", "2")},
      {"a Coder with words of its own", Error(std::make_shared<Counted>(2, true)), std::nullopt},
      {"a plain error", Error::New("boom"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.err), c.want) << c.name;
}

// The cause takes one of two forms: a plain error has only its message, which becomes the
// parameter "cause", while a coded one is nested as a text and can still be worded in any
// language.
TEST(WithCause, JoinsAnErrorAndItsCause) {
  Error what = E("err.core.link");
  Error plain = Error::New("timeout");
  Error joined = WithCause(what, plain);

  std::optional<Text> code = Code(joined);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, T("err.withCause", "cause", "timeout").Sub("what", T("err.core.link")));
  EXPECT_EQ(joined.Message(), "привязка не удалась: timeout");
  ASSERT_EQ(joined.Wrapped().size(), 2u);
  // The order is fixed, error first and cause second, and both are the very same errors, not
  // rebuilt ones. Is can therefore find either.
  EXPECT_TRUE(joined.Wrapped()[0].SameAs(what));
  EXPECT_TRUE(joined.Wrapped()[1].SameAs(plain));
  EXPECT_TRUE(joined.Is(what));
  EXPECT_TRUE(joined.Is(plain));

  // Both halves are nested here, so the parameters stay empty and the English rendering below
  // translates the cause too.
  Error both = WithCause(what, E("err.link.key"));
  EXPECT_EQ(Code(both)->s.size(), 2u);
  EXPECT_TRUE(Code(both)->p.empty());
  EXPECT_EQ(Render("en", *Code(both)), "linking failed: the key in the key box doesn't match the QR code");
  EXPECT_TRUE(both.Is(E("err.link.key")));

  // The cause is itself a joined error, so its whole err.withCause text, with its own what and
  // cause, goes under "cause".
  Error nested = WithCause(E("err.web.seal"), both);
  EXPECT_EQ(Code(nested)->s.at("cause"), *Code(both)) << "a cause error nests whole";
}

}  // namespace
}  // namespace zelvo::i18n

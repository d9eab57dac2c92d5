/*
 * Checks how errors chain and how Result carries them. Wrap and Join build nested errors, Is
 * searches from the outer error down to the ones it holds, and As finds a node by its type.
 * CountError replaces the plain match by identity with a match by type.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// A node that carries a payload and matches any other CountError.
class CountError final : public ErrorNode {
 public:
  explicit CountError(int n) : n_(n) {}
  std::string Message() const override { return "count " + std::to_string(n_); }
  bool Matches(const ErrorNode& target) const override {
    return dynamic_cast<const CountError*>(&target) != nullptr;
  }
  int n() const { return n_; }

 private:
  int n_;
};

TEST(Error, IsFindsTheSameNodeDownTheChain) {
  Error base = Error::New("disk full");
  Error other = Error::New("disk full");
  Error wrapped = Wrap("saving", base);
  EXPECT_EQ(wrapped.Message(), "saving: disk full");
  EXPECT_TRUE(wrapped.Is(base));
  EXPECT_FALSE(wrapped.Is(other)) << "plain errors match by identity, not words";
  // The search only goes down: base holds nothing of the error wrapped around it.
  EXPECT_FALSE(base.Is(wrapped));
}

TEST(Error, JoinSearchesEveryMemberDepthFirst) {
  Error a = Error::New("a"), b = Error::New("b"), c = Error::New("c");
  Error joined = Join({a, Wrap("outer", b)});
  EXPECT_EQ(joined.Message(), "a\nouter: b");
  EXPECT_TRUE(joined.Is(a));
  EXPECT_TRUE(joined.Is(b));
  EXPECT_FALSE(joined.Is(c));
}

TEST(Error, NodesDecideHowTheyMatchAndCarryPayloads) {
  Error seven(std::make_shared<CountError>(7));
  Error chain = Wrap("held", Join({Error::New("x"), seven}));
  // The probe holds 0 and the chain holds 7, yet they match, because Matches looks at the type
  // alone. The search passes through Wrap and reaches the second member of Join.
  EXPECT_TRUE(chain.Is(Error(std::make_shared<CountError>(0))));
  const CountError* found = chain.As<CountError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->n(), 7);
  EXPECT_EQ(Error::New("y").As<CountError>(), nullptr);
}

TEST(Result, CarriesValueOrError) {
  auto half = [](int n) -> Result<int> {
    if (n % 2) return Fail(Error::New("odd"));
    return n / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3));
  EXPECT_EQ(half(3).error().Message(), "odd");
}

}  // namespace
}  // namespace zelvo

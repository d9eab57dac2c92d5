// A new device whose link mailbox the relay refuses before the phone
// joined: the link ends at once saying so, without using up the other
// codes, and a new link can start straight away.
#include <gtest/gtest.h>

#include "core/account/account.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "engine/errors.h"
#include "engine/link_world.h"

namespace zelvo::engine {
namespace {

using testing::LinkWorld;
using testing::NewDevice;

class LinkGoneTest : public LinkWorld {};

TEST_F(LinkGoneTest, RefusedLinkMailboxEndsTheLinkAtOnceAndANewOneWorks) {
  NewDevice& d = StartDevice();
  const std::string address = d.Shown(1);
  Result<core::LinkCode> code = core::ParseLinkCode(address, clock_.Now(), Options().hosts);
  ASSERT_TRUE(code) << address;
  relay_.faults().ReportGone(core::BoxAddr(code->CompBox().view()));
  auto got = d.Outcome();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrLinkBoxGone())) << got.error().Message();
  EXPECT_FALSE(got.error().Is(core::ErrLinkExpired())) << "the code did not lapse";
  EXPECT_EQ(d.ShownCount(), 1u) << "no other code was shown for a mailbox that is gone";
  EXPECT_FALSE(relay_.server().mailboxes().Exists(core::BoxAddr(code->KeyBox().view())));

  std::unique_ptr<Engine> desk = LinkOne();
  ASSERT_TRUE(desk);
  EXPECT_TRUE(desk->Linked());
  desk->Close();
}

}  // namespace
}  // namespace zelvo::engine

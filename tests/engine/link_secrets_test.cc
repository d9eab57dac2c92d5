// No key of a link outlives it. Whatever ends a link (linked, refused,
// cancelled on either side, answered too late, rolled back), the secret
// buffers alive afterwards are exactly those the engines' stored records
// give them: each engine holds as many as the same engine reopened from
// its disk, and once every engine is closed the count is back where it
// started. The link keys, the copies of the new device's box secret and
// the pack key are counted like any other secret buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/secret.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "engine/errors.h"
#include "engine/link_world.h"

namespace zelvo::engine {
namespace {

using testing::LinkWorld;
using testing::NewDevice;
using testing::WaitUntil;

#ifdef ZELVO_COUNT_SECRETS

// How a link ends.
enum class End { kLinked, kRefused, kCancelledBeforeScan, kCancelledAtQuestion, kAnsweredLate, kPhoneClosed,
                 kRolledBack, kDoneLost };

class LinkSecretsTest : public LinkWorld {
 protected:
  // The secret buffers `e` held: the drop in the count when it closed.
  static long CloseCounting(std::unique_ptr<Engine>& e) {
    const long open = LiveSecrets();
    e->Close();
    e.reset();
    return open - LiveSecrets();
  }
  // The secret buffers an engine freshly opened on `disk` holds; it is
  // closed again.
  long HeldWhenOpened(std::shared_ptr<store::Disk> disk, store::Vault& vault) {
    auto e = Engine::OpenOn(std::move(disk), vault, relay_.Base(), clock_, Options());
    EXPECT_TRUE(e) << e.error().Message();
    return e ? CloseCounting(*e) : -1;
  }

  // Drives one link to `end`; the new device's engine when it linked.
  std::unique_ptr<Engine> Drive(End end) {
    if (end == End::kLinked) return LinkOne("Новый");
    LinkCommit commit;
    std::atomic<bool> committed = false;
    if (end == End::kRolledBack) {
      commit = [](store::Disk&) -> Result<LinkUndo> { return Fail(core::ErrLink()); };
    } else if (end == End::kDoneLost) {
      commit = [&committed](store::Disk&) -> Result<LinkUndo> {
        committed = true;
        return LinkUndo([] {});
      };
    }
    NewDevice& d = StartDevice(commit, "Новый");
    const std::string address = d.Shown(1);
    EXPECT_FALSE(address.empty());
    if (end == End::kCancelledBeforeScan) {
      d.stop.request_stop();
    } else {
      EXPECT_TRUE(phone_->LinkScan(address));
      switch (end) {
        case End::kRefused:
          EXPECT_TRUE(phone_->LinkAllow(false));
          break;
        case End::kCancelledAtQuestion:
          d.stop.request_stop();
          d.done.wait();
          EXPECT_TRUE(phone_->LinkAllow(false));
          break;
        case End::kAnsweredLate:
          clock_.Advance(150'001);
          EXPECT_FALSE(phone_->LinkAllow(true));
          break;
        case End::kPhoneClosed:
          phone_->Close();
          phone_ = Open();
          break;
        case End::kRolledBack: {
          Status allowed = phone_->LinkAllow(true);
          EXPECT_FALSE(allowed);
          EXPECT_TRUE(allowed.error().Is(ErrLinkPc())) << allowed.error().Message();
          break;
        }
        case End::kDoneLost: {
          // Every put into the phone's box fails once the offer is in: the
          // new device commits, cannot confirm and takes the commit back;
          // the phone gives up waiting and rolls back.
          const Result<core::LinkCode> code = core::ParseLinkCode(address, clock_.Now(), Options().hosts);
          EXPECT_TRUE(code);
          if (!code) break;
          relay_.faults().Force({.path = "/v1/box/put", .box = core::BoxAddr(code->PhoneBox().view())},
                                {.status = 500});
          auto allowed = std::async(std::launch::async, [&] { return phone_->LinkAllow(true); });
          for (int i = 0; i < 1000 && d.done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
               ++i) {
            if (committed) clock_.Advance(10'000);
          }
          const Status answer = allowed.get();
          EXPECT_FALSE(answer);
          EXPECT_TRUE(answer.error().Is(ErrLinkGone())) << answer.error().Message();
          break;
        }
        default:
          ADD_FAILURE() << "no such end";
      }
    }
    auto outcome = d.Outcome();
    EXPECT_FALSE(outcome) << "the new device linked";
    return outcome ? std::move(*outcome) : nullptr;
  }
};

TEST_F(LinkSecretsTest, NoLinkKeyOutlivesTheLink) {
  struct Case {
    const char* name;
    End end;
    // Secret buffers the phone keeps from the link: a linked device's box
    // secret in its own-device session, and with the first device listed
    // the phone's own device key; a rolled-back device's box secret in the
    // job that closes its mailbox.
    long phone_keeps;
  } cases[] = {
      {"first device linked", End::kLinked, 2},
      {"refused", End::kRefused, 0},
      {"cancelled before the scan", End::kCancelledBeforeScan, 0},
      {"cancelled at the question", End::kCancelledAtQuestion, 0},
      {"answered too late", End::kAnsweredLate, 0},
      {"phone closed at the question", End::kPhoneClosed, 0},
      {"rolled back", End::kRolledBack, 1},
      {"confirmation lost", End::kDoneLost, 1},
  };
  // The count with no engine open at all.
  const long phone_held = CloseCounting(phone_);
  const long none = LiveSecrets();
  ASSERT_GT(phone_held, 0);
  phone_ = Open();
  // Every new device of the world keeps its vault's key.
  auto vaults = [&] { return static_cast<long>(devices_.size()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long start = LiveSecrets() - vaults();
    std::unique_ptr<Engine> desk = Drive(c.end);
    if (desk) {
      const long desk_held = CloseCounting(desk);
      EXPECT_GT(desk_held, 0);
      EXPECT_EQ(HeldWhenOpened(devices_.back()->disk, devices_.back()->vault), desk_held);
    }
    // Clean-ups that run on tasks of their own may still be finishing.
    EXPECT_TRUE(WaitUntil([&] { return LiveSecrets() - vaults() == start + c.phone_keeps; }))
        << "phone keeps " << LiveSecrets() - vaults() - start;
    const long held = CloseCounting(phone_);
    EXPECT_EQ(LiveSecrets() - vaults(), none);
    EXPECT_EQ(HeldWhenOpened(disk_, vault_), held);
    phone_ = Open();
  }
  phone_->Close();
  phone_.reset();
  EXPECT_EQ(LiveSecrets() - vaults(), none);
}

#endif

}  // namespace
}  // namespace zelvo::engine

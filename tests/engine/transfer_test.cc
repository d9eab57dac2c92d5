// The account move over loopback TCP: the code carries a private address
// that is never dialled (the dialler goes to 127.0.0.1), and every time
// limit is shortened.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "engine/backup/backup.h"
#include "engine/errors.h"
#include "engine/peer_world.h"
#include "engine/backup/transfer.h"
#include "store/mem_disk.h"
#include "store/record_file.h"
#include "store/record_name.h"
#include "store/relay_errors.h"
#include "store/store.h"
#include "store/transfer_code.h"

namespace zelvo::engine::testing {
namespace {

// A connection to the loopback port from the loopback address `from`.
Fd From(const std::string& from, uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  // The source port is still zero from the value initialisation, so the kernel picks a free one.
  // Binding before the connect makes the listener see `from` as the peer's address, and the
  // handshake limit test needs that to act as two addresses.
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
  return fd;
}

// Whether the peer closed the connection within `limit`.
bool ClosedWithin(const Fd& fd, std::chrono::milliseconds limit) {
  pollfd p{fd.get(), POLLIN, 0};
  // A timeout (0) and a poll error (-1) both count as not closed.
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  uint8_t b = 0;
  // Zero is an orderly close and a negative result a reset, so both count as closed. A byte that
  // arrives means the peer is still there; it is consumed.
  return ::recv(fd.get(), &b, 1, 0) <= 0;
}

// An `ask` that waits until the question is cancelled, answering no.
bool Undecided(std::stop_token st, const std::string&) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is never true, so a stop request on `st` is the one thing that ends the wait.
  // With a token that nobody stops this would block for good.
  cv.wait(lock, st, [] { return false; });
  return false;
}

class TransferTest : public PeerWorld {
 protected:
  static TransferSettings Loopback() {
    TransferSettings s;
    s.listen = "127.0.0.1";
    // The input is ignored, so the address in the code does not depend on the machine's
    // interfaces.
    s.filter = [](const std::vector<std::string>&) { return std::vector<std::string>{"192.168.77.7"}; };
    // The address from the code is dropped but its port is kept, so the connection still reaches
    // the port of the offer that made the code.
    s.dial = [](const std::string&, uint16_t port, std::chrono::milliseconds limit, std::stop_token stop) {
      return DialTcp("127.0.0.1", port, limit, stop);
    };
    s.offer = std::chrono::milliseconds(8'000);
    s.handshake = std::chrono::milliseconds(4'000);
    s.confirm = std::chrono::milliseconds(4'000);
    s.idle = s.join_idle = std::chrono::milliseconds(4'000);
    s.go_wait = std::chrono::milliseconds(6'000);
    return s;
  }
  // Gives null when the offer fails. The check is an EXPECT because a fatal ASSERT cannot be used
  // in a function that returns a value.
  std::unique_ptr<TransferOffer> Offer(TransferSettings s = Loopback()) {
    auto o = OfferTransfer({"192.168.77.7/24"}, std::move(s));
    EXPECT_TRUE(o.has_value());
    return o ? std::move(*o) : nullptr;
  }
  // The old side on a task of its own.
  std::future<Status> Send(TransferOffer& o, AskFn ask, std::stop_token stop = {}) {
    // The task holds references to the offer and the fixture. Tests declare the future after the
    // offer, so on an early return the future is destroyed first, and its destructor waits for the
    // task before the offer goes away.
    return std::async(std::launch::async, [this, &o, ask, stop] {
      return e_->SendTransfer(stop, o, ask, [this] { ++halts_; }, [this] { ++commits_; return Status{}; },
                              [this](int64_t n) { sent_ = n; });
    });
  }
  // Runs the new side and returns once it is over, so the old side must already be running through
  // Send. An empty `ready` is passed on as it is.
  Status Receive(const std::string& code, std::function<Status()> ready = {}) {
    return ReceiveTransfer({}, code, [this](const std::string& c) { shown_ = c; }, disk_new_, vault_new_,
                           std::move(ready), [this](int64_t n) { got_ = n; }, Loopback());
  }
  // A failed listing becomes the single name "?", so a check that the disk is empty cannot pass
  // because of a read error.
  std::vector<std::string> NewNames() { return disk_new_->List("").value_or(std::vector<std::string>{"?"}); }

  // Atomic because the old side's callbacks may run on its own task.
  std::atomic<int> halts_{0}, commits_{0};
  std::atomic<int64_t> sent_{0}, got_{0};
  std::string shown_;
  // The new device has its own disk and vault, apart from the engine's `disk_`.
  std::shared_ptr<store::MemDisk> disk_new_ = store::NewMemDisk();
  store::testkit::MemVault vault_new_;
};

TEST_F(TransferTest, TheWholeStoreMovesOnceBothCodesMatch) {
  FromBob("m1");
  ASSERT_TRUE(EngineInternals::SaveChat(*e_, kBob));
  // The 200'000 media bytes give the progress counts below a floor: each side must report more
  // than this once the rest is added.
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, "pic", Bytes(200'000, 4)));
  ASSERT_TRUE(EngineInternals::SaveOutbox(*e_));
  auto o = Offer();
  ASSERT_TRUE(o);
  std::string asked;
  auto old_side = Send(*o, [&](std::stop_token, const std::string& code) {
    asked = code;
    return true;
  });
  ASSERT_TRUE(Receive(o->Code()));
  // get() joins the old side, so `asked`, which its callback wrote, can be read from here on.
  ASSERT_TRUE(old_side.get());
  EXPECT_EQ(asked.size(), 6u);
  EXPECT_EQ(asked, shown_);
  EXPECT_EQ(halts_.load(), 1);
  EXPECT_EQ(commits_.load(), 1);
  EXPECT_GT(sent_.load(), 200'000);
  EXPECT_GT(got_.load(), 200'000);

  // Every record, byte for byte.
  auto old_store = EngineInternals::Store(*e_);
  auto names = old_store->List("");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(NewNames(), *names);
  // Opening the staged disk as a store shows that it is usable with the new vault. The records are
  // then compared through both stores, not as raw disk contents.
  auto staged = store::OpenStoreOn(disk_new_, vault_new_);
  ASSERT_TRUE(staged.has_value());
  for (const std::string& n : *names) {
    EXPECT_EQ((*staged)->GetRaw(n).value(), old_store->GetRaw(n).value()) << n;
  }
}

TEST_F(TransferTest, SnapshotHoldsEveryRecordButTheProbeWithMediaLast) {
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, "pic", Bytes(10, 4)));
  ASSERT_TRUE(EngineInternals::SaveOutbox(*e_));
  // This name sorts after "media-", so plain name order would put it last. It tells real
  // media-last ordering from an accident of sorting.
  ASSERT_TRUE(EngineInternals::Store(*e_)->PutRaw("zz-later", Bytes{1}));
  // These two are written to the disk directly, beneath the store. Neither name may turn up in the
  // snapshot.
  ASSERT_TRUE(disk_->Write("probe", Bytes{1}));
  ASSERT_TRUE(disk_->Write("Not.A.Record", Bytes{1}));
  store::BytesSink sink;
  ASSERT_TRUE(e_->Snapshot(sink));
  std::vector<std::string> got;
  store::ViewSource src(sink.bytes());
  ASSERT_TRUE(store::ReadRecords(src, [&](std::string_view n, ByteView) {
    got.emplace_back(n);
    return Status{};
  }));
  std::vector<std::string> want = EngineInternals::Store(*e_)->List("").value();
  std::erase_if(want, [](const std::string& n) { return !store::ValidRecordName(n); });
  // The partition is stable, so each half keeps the order of the listing: media-x, zz-later
  // becomes zz-later, media-x.
  std::stable_partition(want.begin(), want.end(), [](const std::string& n) { return !n.starts_with("media-"); });
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got.back().starts_with("media-"));
  EXPECT_EQ(std::count(got.begin(), got.end(), "zz-later"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "probe"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "Not.A.Record"), 0);
}

TEST_F(TransferTest, ADeclineEndsBothSides) {
  auto o = Offer();
  auto old_side = Send(*o, [](std::stop_token, const std::string&) { return false; });
  ExpectErr(Receive(o->Code()), ErrXferNotConfirmed());
  ExpectErr(old_side.get(), ErrXferNotConfirmed());
  // A no comes before the halt callback, so declining leaves the old engine running, and nothing
  // is left on the new disk.
  EXPECT_EQ(halts_.load(), 0);
  EXPECT_TRUE(NewNames().empty());
}

TEST_F(TransferTest, AWrongSecretIsNeverConfirmed) {
  TransferSettings s = Loopback();
  // Cut from 8'000 ms to keep the wait for the old side short, as no client with the right secret
  // ever joins.
  s.offer = std::chrono::milliseconds(700);
  auto o = Offer(s);
  auto code = store::ParseTransferCode(o->Code());
  ASSERT_TRUE(code.has_value());
  // Only the secret is replaced. Address and port stay, so the new side still reaches the offer
  // and fails on the secret alone.
  code->secret = Secret(Bytes(32, 7));
  auto old_side = Send(*o, [](std::stop_token, const std::string&) { return true; });
  ExpectErr(Receive(code->String()), ErrXferNotConfirmed());
  ExpectErr(old_side.get(), core::ErrTransfer());
  // The new side had already shown its code when it failed, so a shown code does not prove that
  // the secrets match.
  EXPECT_FALSE(shown_.empty());
}

TEST_F(TransferTest, DataFromTheNewSideWhileTheUserDecidesEndsTheOldSide) {
  auto o = Offer();
  auto code = store::ParseTransferCode(o->Code());
  // Undecided returns only when its token is stopped, so the get() below can finish only if
  // SendTransfer itself cancels the open question.
  auto old_side = Send(*o, Undecided);
  DConn d(From("127.0.0.1", o->Port()));
  auto t = store::TransferJoin(d, code->secret.view());
  ASSERT_TRUE(t.has_value());
  // The handshake is done and the old user has not answered. A single raw byte at this stage must
  // be enough to end the transfer.
  ASSERT_TRUE(d.Write(Bytes{1}));
  ExpectErr(old_side.get(), core::ErrTransfer());
}

TEST_F(TransferTest, CancellingWhileTheUserDecidesEndsTheNewSide) {
  auto o = Offer();
  std::stop_source stop;
  auto old_side = Send(
      *o,
      [&](std::stop_token st, const std::string& c) {
        // Stopping from inside the question makes sure that it is open at that moment. The outer
        // stop has to reach `st`, or Undecided would not return.
        stop.request_stop();
        return Undecided(st, c);
      },
      stop.get_token());
  // The two sides report different errors: the new side just learns that it was not confirmed, the
  // old side that it was cancelled.
  ExpectErr(Receive(o->Code()), ErrXferNotConfirmed());
  ExpectErr(old_side.get(), store::ErrCancelled());
}

TEST_F(TransferTest, HandshakesAreLimitedPerAddressAndSilentOnesDropped) {
  TransferSettings s = Loopback();
  // Long enough that a fifth closed at once is told apart from one dropped
  // when its handshake time is over, even on a starved machine.
  s.handshake = std::chrono::milliseconds(2'000);
  auto o = Offer(s);
  auto code = store::ParseTransferCode(o->Code());
  auto old_side = Send(*o, [](std::stop_token, const std::string&) { return false; });
  std::vector<Fd> four;
  // These connect and send nothing, which uses up the four handshakes that one address may have
  // running.
  for (int i = 0; i < 4; ++i) four.push_back(From("127.0.0.1", o->Port()));
  Fd fifth = From("127.0.0.1", o->Port());
  // 1'500 ms is less than the 2'000 ms handshake time, so a close within it comes from the limit
  // and not from the timeout.
  EXPECT_TRUE(ClosedWithin(fifth, std::chrono::milliseconds(1'500)));
  // The four silent ones are dropped once their handshake time is over.
  for (Fd& f : four) EXPECT_TRUE(ClosedWithin(f, std::chrono::milliseconds(6'000)));
  // Another address is served while they run: it wins.
  std::vector<Fd> again;
  for (int i = 0; i < 4; ++i) again.push_back(From("127.0.0.1", o->Port()));
  DConn other(From("127.0.0.2", o->Port()));
  other.SetWait(std::chrono::milliseconds(4'000));
  auto t = store::TransferJoin(other, code->secret.view());
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->WaitGo().error().Is(core::ErrTransfer()));  // declined: closed
  ExpectErr(old_side.get(), ErrXferNotConfirmed());
}

TEST_F(TransferTest, OfTwoClientsTheFirstHandshakeWins) {
  auto o = Offer();
  auto code = store::ParseTransferCode(o->Code());
  auto old_side = Send(*o, [](std::stop_token, const std::string&) { return false; });
  // `second` connects before `first` but stays silent. The winner is the one that completes the
  // handshake, whatever the order of connecting.
  DConn second(From("127.0.0.1", o->Port()));
  second.SetWait(std::chrono::milliseconds(4'000));
  DConn first(From("127.0.0.1", o->Port()));
  first.SetWait(std::chrono::milliseconds(4'000));
  ASSERT_TRUE(store::TransferJoin(first, code->secret.view()).has_value());
  // Waiting here means the offer is already over when `second` tries its handshake.
  ExpectErr(old_side.get(), ErrXferNotConfirmed());
  auto late = store::TransferJoin(second, code->secret.view());
  ExpectErr(late, core::ErrTransfer());
}

TEST_F(TransferTest, AFailedStagingLeavesTheDiskEmpty) {
  store::BytesSink sink;
  ASSERT_TRUE(e_->Snapshot(sink));
  // Dropping the last 10 bytes leaves a snapshot that starts well and breaks off, so records may
  // be staged before the fault shows.
  Bytes cut(sink.bytes().begin(), sink.bytes().end() - 10);
  // This one is complete and properly closed but holds just "prefs", so it fails for want of an
  // account and not for its format.
  store::BytesSink no_account;
  store::RecWriter w(no_account);
  ASSERT_TRUE(w.Put("prefs", AsBytes(std::string("{}"))));
  ASSERT_TRUE(w.Close());
  for (const Bytes* file : {&cut, &no_account.bytes()}) {
    store::ViewSource src(*file);
    ExpectErr(StageSnapshot(src, disk_new_, vault_new_), core::ErrTransfer());
    EXPECT_TRUE(NewNames().empty());
  }
  // A disk holding a record is left alone.
  ASSERT_TRUE(disk_new_->Write("chat-self", Bytes{1}));
  // The snapshot is the intact one, so the record already on the disk is the only reason left to
  // refuse.
  store::ViewSource src(sink.bytes());
  ExpectErr(StageSnapshot(src, disk_new_, vault_new_), ErrRestoreBusy());
  EXPECT_EQ(NewNames(), (std::vector<std::string>{"chat-self"}));
}

TEST_F(TransferTest, ARefusedReadyRemovesTheStagedRecords) {
  auto o = Offer();
  auto old_side = Send(*o, [](std::stop_token, const std::string&) { return true; });
  // `ready` is asked after staging. Its error comes back from Receive unchanged, and the staged
  // records are taken away again.
  ExpectErr(Receive(o->Code(), [] { return Status(Fail(ErrRestoreBusy())); }), ErrRestoreBusy());
  EXPECT_TRUE(NewNames().empty());
  ExpectErr(old_side.get(), ErrXferNoDone());
  // The old user had agreed, but without word that the new side finished the old side must not
  // commit.
  EXPECT_EQ(commits_.load(), 0);
}

TEST_F(TransferTest, OnlyTheMainDeviceOffersAndCodesNeedAPrivateAddress) {
  ExpectErr(OfferTransfer({"127.0.0.1/8", "8.8.8.8"}), ErrXferNoLan());
  // An account with an Owner is a linked device, which may neither take a snapshot nor send a
  // transfer.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.Owner = core::IDBundle(a); });
  store::BytesSink sink;
  ExpectErr(e_->Snapshot(sink), core::ErrNotPrimary());
  auto o = Offer();
  // The offer itself is made without the account, so it still succeeds; SendTransfer is what
  // refuses. The empty callbacks are enough as the transfer never starts.
  ExpectErr(e_->SendTransfer({}, *o, {}, {}, {}, {}), core::ErrNotPrimary());
  // An old code prefix has an error of its own, distinct from that for a current code that cannot
  // be used.
  ExpectErr(Receive("ZLT1:whatever"), core::ErrTransferOld());
  ExpectErr(Receive("ZLT2:127.0.0.1:5000:x"), core::ErrTransferCode());
}

}  // namespace
}  // namespace zelvo::engine::testing

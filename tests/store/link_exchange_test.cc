// A whole linking attempt, both roles, step by step: the new device shows a
// code (renewed once after the first expired unanswered) and puts its key
// packet; the main device scans the code, fetches the key, joins and puts
// the join packet; the new device accepts it and offers itself; the main
// device adds it to the own list, says "wait", writes the account pack,
// uploads it and says "pack"; the new device fetches and opens the pack,
// adopts the account copy and says "done". It runs once over mailboxes and
// files held in memory and once through the relay server and our relay
// client, there with a pack above 16 MiB.
//
// Strangers' packets travel in the boxes too: a key packet with a bad
// filler before the real one, a second scanner's join packet after the
// first; each side skips what does not open.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"
#include "core/account/account.h"
#include "core/account_fixtures.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/link/link_account.h"
#include "core/link/link_code.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "store/link_pack.h"
#include "store/live_relay.h"
#include "store/stream_fixtures.h"

namespace zelvo::store {
namespace {

using core::LinkMsg;
using core::LinkSess;
using Records = std::vector<std::pair<std::string, Bytes>>;

// What one side sees of the relay: the link boxes by their secrets (to
// open and read) and addresses (to put into), and the file store.
class Carrier {
 public:
  virtual ~Carrier() = default;
  virtual void Open(ByteView secret) = 0;
  virtual void Put(ByteView addr, ByteView packet) = 0;
  // The packets that arrived since the last Take of this box, in order.
  virtual std::vector<Bytes> Take(ByteView secret) = 0;
  virtual std::string PutFile(ByteView file) = 0;
  virtual Bytes GetFile(const std::string& id, int64_t size) = 0;
};

// Boxes and files held in memory; both sides share one.
class MemCarrier : public Carrier {
 public:
  void Open(ByteView secret) override { boxes_[core::BoxAddr(secret)]; }
  void Put(ByteView addr, ByteView packet) override {
    auto box = boxes_.find(ToBytes(addr));
    ASSERT_NE(box, boxes_.end()) << "a put into a box nobody opened";
    box->second.push_back(ToBytes(packet));
  }
  std::vector<Bytes> Take(ByteView secret) override {
    std::vector<Bytes>& box = boxes_.at(core::BoxAddr(secret));
    size_t& from = taken_[core::BoxAddr(secret)];
    std::vector<Bytes> out(box.begin() + static_cast<ptrdiff_t>(from), box.end());
    from = box.size();
    return out;
  }
  std::string PutFile(ByteView file) override {
    std::string id = Base64Url(crypto::Rand(16));
    files_[id] = ToBytes(file);
    return id;
  }
  Bytes GetFile(const std::string& id, int64_t) override { return files_.at(id); }

 private:
  std::map<Bytes, std::vector<Bytes>> boxes_;
  std::map<Bytes, size_t> taken_;
  std::map<std::string, Bytes> files_;
};

// The relay server through our client; each side has a client of its own.
class RelayCarrier : public Carrier {
 public:
  explicit RelayCarrier(Client client) : client_(std::move(client)) {}
  void Open(ByteView secret) override { ASSERT_TRUE(client_.BoxOpen({}, secret)); }
  void Put(ByteView addr, ByteView packet) override {
    Status st = client_.Put({}, addr, packet);
    ASSERT_TRUE(st) << st.error().Message();
  }
  std::vector<Bytes> Take(ByteView secret) override {
    int64_t& after = cursor_[ToBytes(secret)];
    Result<GetReply> got = client_.Get({}, secret, after, false);
    EXPECT_TRUE(got) << got.error().Message();
    if (!got) return {};
    after = got->last;
    std::vector<Bytes> out;
    for (Packet& p : got->packets) out.push_back(std::move(p.Data));
    return out;
  }
  std::string PutFile(ByteView file) override {
    Result<std::string> id = client_.FilePutSized({}, file, 1);
    EXPECT_TRUE(id) << id.error().Message();
    return id ? *id : std::string();
  }
  Bytes GetFile(const std::string& id, int64_t size) override {
    Result<Bytes> got = client_.FileGetSized({}, id, size);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? std::move(*got) : Bytes();
  }

 private:
  Client client_;
  std::map<Bytes, int64_t> cursor_;
};

constexpr UnixMillis kStart(1'765'713'600'000);
const core::RelayHosts kRelays{"relay.zelvo.test", {"zelvo.test"}};

// A contact of the phone: another account as the phone knows it.
std::shared_ptr<core::Contact> ContactOf(const std::string& name) {
  core::Account peer = core::NewAccount();
  auto c = std::make_shared<core::Contact>();
  c->ID = Hex(crypto::Rand(8));
  c->Name = name;
  c->Peer = peer.Me->Bundle();
  c->Box = peer.MyBox();
  c->Notify = peer.Notify;
  c->Timer = 86'400;
  return c;
}

// Both devices and what passed between them.
struct Linking : ::testing::Test {
  core::Account phone = core::NewAccount();
  core::Account desktop = core::NewAccount();
  UnixMillis now = kStart;
  Records received;  // the engine records the desktop read from the pack
  int64_t pack_size = 0;

  void SetUp() override {
    phone.Name = "Alice";
    phone.Contacts = {ContactOf("Bob"), ContactOf("Carol")};
    phone.Groups = {std::make_shared<core::GroupState>(core::testing::State())};
    ASSERT_TRUE(core::EnsureDevices(phone, now).list);
    desktop.DevID = core::DevID{0x1234'5678'9abc'def0};
  }

  // `desktop_host` is the relay host the desktop puts in its code; the
  // phone reaches the relay the code names through `phone_via`.
  void Run(Carrier& desk, const std::string& desktop_host,
           const std::function<Carrier&(std::string_view host)>& phone_via, const Records& history) {
    // The new device: a code, its boxes and its key packet. A stranger's
    // key packet with one non-zero filler byte is there first.
    core::LinkWait first = core::NewLinkWait(desktop_host, now);
    desk.Open(first.Code().CompBox());
    desk.Open(first.Code().KeyBox());
    Bytes stray_key = first.Code().KeyPacket().value();
    stray_key.back() = 1;
    desk.Put(core::BoxAddr(first.Code().KeyBox()), stray_key);
    desk.Put(core::BoxAddr(first.Code().KeyBox()), first.Code().KeyPacket().value());

    // Nobody scans the first code; the next one keeps the boxes and key.
    now = now.Plus(150'000);
    core::LinkWait wait = first.Renew(now);
    const std::string shown = wait.Code().Encode(kRelays);

    // The main device scans it, fetches the key and joins.
    now = now.Plus(5'000);
    Result<core::LinkCode> code = core::ParseLinkCode(shown, now, kRelays);
    ASSERT_TRUE(code) << code.error().Message();
    Carrier& ph = phone_via(core::AddressHost(code->Host, kRelays));
    ASSERT_TRUE(code->NeedKey());
    std::vector<Bytes> keys = ph.Take(code->KeyBox());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(code->TakeKey(keys[0]).error().SameAs(core::ErrLink())) << "the stray key packet";
    ASSERT_TRUE(code->TakeKey(keys[1]));
    ph.Open(code->PhoneBox());
    Result<core::LinkJoined> joined = core::LinkJoin(now, *code);
    ASSERT_TRUE(joined) << joined.error().Message();
    LinkSess phone_sess = std::move(joined->session);
    ph.Put(core::BoxAddr(code->CompBox()), joined->packet);
    // A second scanner of the same code joins too, too late.
    ph.Put(core::BoxAddr(code->CompBox()), core::LinkJoin(now, *code).value().packet);

    // The new device takes the first join packet; the wait is then used up.
    now = now.Plus(2'000);
    std::vector<Bytes> joins = desk.Take(wait.Code().CompBox());
    ASSERT_EQ(joins.size(), 2u);
    Result<LinkSess> accepted = wait.Accept(joins[0], now);
    ASSERT_TRUE(accepted) << accepted.error().Message();
    LinkSess desk_sess = std::move(*accepted);
    EXPECT_TRUE(wait.Accept(joins[1], now).error().SameAs(core::ErrLink())) << "a second joiner";
    EXPECT_TRUE(desk_sess.Open(joins[1]).error().SameAs(core::ErrLink()));

    // Counter 0 towards the phone: the offer.
    LinkMsg offer{.Op = "offer"};
    offer.Dev = core::ThisDevice(desktop, "Desktop", core::kKindDesktop, now);
    offer.BoxSec = ToBytes(desktop.BoxSecret.view());
    desk.Put(core::BoxAddr(wait.Code().PhoneBox()), desk_sess.Seal(offer).value());

    std::vector<Bytes> from_desk = ph.Take(code->PhoneBox());
    ASSERT_EQ(from_desk.size(), 1u);
    Result<LinkMsg> got_offer = phone_sess.Open(from_desk[0]);
    ASSERT_TRUE(got_offer) << got_offer.error().Message();
    ASSERT_EQ(got_offer->Op, "offer");
    // The user agrees: the device joins the own list, and "wait" goes out
    // at counter 0 towards the desktop.
    Result<core::DeviceList> list =
        core::LinkDevice(phone, *got_offer->Dev, Secret(got_offer->BoxSec), now);
    ASSERT_TRUE(list) << list.error().Message();
    ph.Put(core::BoxAddr(code->CompBox()), phone_sess.Seal(LinkMsg{.Op = "wait"}).value());

    // The pack: the account copy first, then the history.
    Secret key(crypto::Rand(32));
    BytesSink sink;
    {
      Result<StreamWriter> w = NewLinkPackWriter(sink, key);
      ASSERT_TRUE(w) << w.error().Message();
      RecWriter rec(*w);
      Result<core::LinkAccount> copy = core::LinkCopy(phone, {});
      ASSERT_TRUE(copy) << copy.error().Message();
      ASSERT_TRUE(WriteLinkAccount(rec, *copy));
      for (const auto& [name, data] : history) ASSERT_TRUE(rec.Put(name, data)) << name;
      ASSERT_TRUE(rec.Close());
      ASSERT_TRUE(w->Close());
    }
    Bytes file = std::move(sink.bytes());
    pack_size = static_cast<int64_t>(file.size());
    const auto sha = crypto::Sha256(file);
    PadLinkPack(file);
    LinkMsg announce{.Op = "pack",
                     .File = ph.PutFile(file),
                     .Key = ToBytes(key.view()),
                     .SHA = Bytes(sha.begin(), sha.end()),
                     .Size = pack_size};
    ph.Put(core::BoxAddr(code->CompBox()), phone_sess.Seal(announce).value());

    // The new device: "wait", then "pack", in that order.
    std::vector<Bytes> from_phone = desk.Take(wait.Code().CompBox());
    ASSERT_EQ(from_phone.size(), 2u);
    EXPECT_TRUE(desk_sess.Open(from_phone[1]).error().SameAs(core::ErrLink())) << "pack before wait";
    EXPECT_EQ(desk_sess.Open(from_phone[0]).value().Op, "wait");
    EXPECT_TRUE(desk_sess.Open(from_phone[0]).error().SameAs(core::ErrLink())) << "a replayed wait";
    Result<LinkMsg> pack_msg = desk_sess.Open(from_phone[1]);
    ASSERT_TRUE(pack_msg) << pack_msg.error().Message();
    ASSERT_EQ(pack_msg->Op, "pack");

    Bytes fetched = desk.GetFile(pack_msg->File, pack_msg->Size);
    Result<ByteView> pack = UnpadLinkPack(fetched, pack_msg->Size, pack_msg->SHA);
    ASSERT_TRUE(pack) << pack.error().Message();
    ViewSource source(*pack);
    Result<core::LinkAccount> copy = ReadLinkPack(source, pack_msg->Key, [&](std::string_view name, ByteView data) {
      received.emplace_back(std::string(name), ToBytes(data));
      return Status{};
    });
    ASSERT_TRUE(copy) << copy.error().Message();
    Status adopted = core::AdoptLink(desktop, std::move(*copy));
    ASSERT_TRUE(adopted) << adopted.error().Message();
    desk.Put(core::BoxAddr(wait.Code().PhoneBox()), desk_sess.Seal(LinkMsg{.Op = "done"}).value());

    from_desk = ph.Take(code->PhoneBox());
    ASSERT_EQ(from_desk.size(), 1u);
    EXPECT_EQ(phone_sess.Open(from_desk[0]).value().Op, "done");

    for (LinkSess* s : {&phone_sess, &desk_sess}) {
      EXPECT_EQ(s->sent(), 2u);
      EXPECT_EQ(s->opened(), 2u);
      s->Wipe();
    }
  }

  // The desktop is now a linked device of the phone's account.
  void ExpectLinked(const Records& history) {
    EXPECT_EQ(received, history);
    EXPECT_FALSE(desktop.Primary());
    EXPECT_EQ(core::IDBundle(desktop), core::IDBundle(phone));
    EXPECT_EQ(desktop.Name, "Alice");
    ASSERT_TRUE(desktop.Own && desktop.Own->Devs);
    EXPECT_EQ(*desktop.Own->Devs, *core::MyDevices(phone));
    EXPECT_EQ(desktop.Own->Box, phone.MyBox());
    const core::Device* me = core::Find(desktop.Own->Devs, desktop.DevID);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->Box, desktop.MyBox());
    ASSERT_EQ(desktop.Contacts.size(), 2u);
    EXPECT_EQ(desktop.Contacts[1]->ID, phone.Contacts[1]->ID);
    EXPECT_EQ(desktop.Contacts[1]->Peer, phone.Contacts[1]->Peer);
    ASSERT_EQ(desktop.Groups.size(), 1u);
    EXPECT_EQ(desktop.Groups[0]->ID, phone.Groups[0]->ID);
  }
};

TEST_F(Linking, InMemory) {
  MemCarrier boxes;
  const Records history = {{"chat-" + phone.Contacts[0]->ID, ToBytes("{\"msgs\":[]}")},
                           {"lprefs", ToBytes("{\"deftimer\":0}")}};
  Run(boxes, "",
      [&](std::string_view host) -> Carrier& {
        EXPECT_EQ(host, kRelays.Default) << "an empty host names the default relay";
        return boxes;
      },
      history);
  if (HasFatalFailure()) return;
  ExpectLinked(history);
}

TEST_F(Linking, ThroughTheRelayWithAPackAbove16MiB) {
  testing::LiveRelay relay;
  RelayCarrier desk(NewClient(relay.Base(), relay.TestMode()));
  std::optional<RelayCarrier> ph;
  // Six chats of 3 MiB each: the pack comes to 18 MiB and change.
  Records history;
  for (uint64_t i = 0; i < 6; ++i) history.emplace_back("chat-g" + Hex(Pattern(16, i)), Pattern(3 << 20, i));
  const std::string host = relay.Base().substr(std::string_view("http://").size());
  Run(desk, host,
      [&](std::string_view named) -> Carrier& {
        EXPECT_EQ(named, host) << "the phone uses the relay the code names";
        ph.emplace(NewClient("http://" + std::string(named), relay.TestMode()));
        return *ph;
      },
      history);
  if (HasFatalFailure()) return;
  EXPECT_GT(pack_size, int64_t{16} << 20);
  ExpectLinked(history);
}

}  // namespace
}  // namespace zelvo::store

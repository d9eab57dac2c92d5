/*
 * Builds a signed device list, an introduction and the pieces of a device-linking exchange from
 * fixed key bytes, and stores them as seeds. The first byte of an input selects its kind, so the
 * mode numbers have to stay in step with what the targets read. Where a seed depends on a Result,
 * a failure leaves that seed out and the run goes on.
 */
#include "base/json.h"
#include "core/devices/devhandshake.h"
#include "core/devices/devsign.h"
#include "core/link/link_code.h"
#include "seeds/seeds.h"
#include "support/identities.h"

namespace zelvo::fuzz::seeds {

// The identities are the target's own (support/identities.h).
void Devices(const std::filesystem::path& root) {
  Corpus c(root, "devices");
  core::Identity signer = FixedIdentity(0x21), responder = FixedIdentity(0x31);
  auto device = [](uint64_t id, int64_t kind, ByteView dh, uint8_t kem_tag, std::string name) {
    // One tag yields three distinct values: 0x24 selects the KEM key, then fills 32 bytes with
    // 0x24 and another 32 with 0x25.
    return core::Device{core::DevID{id}, kind, ToBytes(dh), FixedKEM(kem_tag).EncapsulationKey().Bytes(),
                        Bytes(32, kem_tag), Bytes(32, static_cast<uint8_t>(kem_tag + 1)), std::move(name),
                        1700000000000};
  };
  core::DeviceList list{3, 1700000000000, {}, {}};
  list.Devs.push_back(device(0, 0, signer.Bundle().DH, 0x22, ""));
  list.Devs.push_back(device(5, 2, Bytes(32, 0x23), 0x24, "Laptop"));
  // Signing comes after both devices are in the list, since a device pushed later would not be
  // covered.
  core::signDevices(signer, list);
  c.AddMode("list", 0, json::Encode(list));
  // The same list with zeros of the proper size for a signature, so the input keeps its shape.
  list.Sig = Bytes(core::kDevListSigSize, 0);
  c.AddMode("list-unsigned", 0, json::Encode(list));

  core::Device target = device(5, 2, responder.Bundle().DH, 0x32, "Desk");
  core::DevIntro n{core::DevID{0}, core::DevID{5}, {}, {}, 1700000000000, core::idPrint(signer.Bundle().Sign)};
  Result<core::DevxKeys> keys = core::devxInit(signer, n, signer.Bundle(), target, responder.Bundle());
  // n is encoded after devxInit has run on it; the resulting keys are not stored.
  if (keys) c.AddMode("intro", 1, json::Encode(n));
}

void Link(const std::filesystem::path& root) {
  Corpus c(root, "link");
  const core::RelayHosts relays{"relay.zelvo.test", {"old.zelvo.test"}};
  constexpr UnixMillis now{1700000000000};
  core::LinkWait wait = core::newLinkWait("", Bytes(32, 0x51), FixedKEM(0x52), now);
  c.AddMode("address", 0, wait.Code().Encode(relays));
  c.AddMode("code-v2", 0, wait.Code().Text());
  c.AddMode("code-v1", 0, wait.Code().TextV1());
  core::LinkWait hosted = core::newLinkWait("relay.example.org", Bytes(32, 0x51), FixedKEM(0x52), now);
  c.AddMode("address-host", 0, hosted.Code().Encode(relays));
  Bytes key_packet = wait.Code().KeyPacket().value();
  // Keeps 1188 bytes; resize would fill up with zeros if the packet were shorter.
  key_packet.resize(4 + 1184);  // the target pads with zeros again
  c.AddMode("key-packet", 1, key_packet);
  Result<core::LinkJoined> joined = core::LinkJoin(now, wait.Code());
  // The join packet and the message sealed in its session come from one LinkJoin, so they belong
  // together.
  if (joined) {
    c.AddMode("join-packet", 2, joined->packet);
    core::LinkMsg wait_msg{.Op = "wait"};
    Result<Bytes> sealed = joined->session.Seal(wait_msg);
    if (sealed) c.AddMode("sealed-wait", 4, *sealed);
  }
  core::LinkMsg offer{.Op = "offer"};
  offer.Dev = core::Device{core::DevID{7}, 2, Bytes(32, 1), FixedKEM(0x52).EncapsulationKey().Bytes(),
                           Bytes(32, 2), Bytes(32, 3), "Desk", 1700000000000};
  offer.BoxSec = Bytes(32, 4);
  c.AddMode("msg-offer", 3, json::Encode(offer));
  core::LinkMsg pack{.Op = "pack", .File = "AAAAAAAAAAAAAAAAAAAAAA", .Key = Bytes(32, 5), .SHA = Bytes(32, 6),
                     .Size = 4096};
  c.AddMode("msg-pack", 3, json::Encode(pack));
  for (std::string op : {"wait", "done", "no"}) c.AddMode("msg-" + op, 3, json::Encode(core::LinkMsg{.Op = op}));
  // Plaintexts the target seals itself: the length field, then the JSON.
  for (const core::LinkMsg& m : {offer, pack, core::LinkMsg{.Op = "done"}}) {
    std::string text = json::Encode(m);
    Bytes plain;
    // The cast fixes the field at four bytes: a text of 300 bytes gets 00 00 01 2C.
    AppendBigEndian(plain, static_cast<uint32_t>(text.size()));
    plain.insert(plain.end(), text.begin(), text.end());
    c.AddMode("plain-" + m.Op, 5, plain);
  }
}

}  // namespace zelvo::fuzz::seeds

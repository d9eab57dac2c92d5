#include "relay/turn.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "base/encoding.h"

namespace zelvo::relay {

TurnReply MakeTurnCredentials(const TurnConfig& config, UnixSeconds now) {
  TurnReply reply{config.urls, config.username, config.credential, config.ttl};
  if (config.shared_secret.empty()) return reply;
  // The TURN service's shared-secret mode: the username carries its own
  // expiry and the credential proves that the relay issued it.
  reply.username = std::to_string(now.count() + config.ttl) + ":zelvo";
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  HMAC(EVP_sha1(), config.shared_secret.data(), static_cast<int>(config.shared_secret.size()),
       reinterpret_cast<const uint8_t*>(reply.username.data()), reply.username.size(), mac, &mac_len);
  reply.credential = Base64(ByteView(mac, mac_len));
  return reply;
}

}  // namespace zelvo::relay

/*
 * Pins the text form of a transfer code, the inputs its parser accepts or refuses, and the choice
 * of addresses that may go into one. Codes are printed and parsed back, then a table checks single
 * deviations from a valid text together with the error each must give. The expected texts are
 * built from one fixed 32-byte secret, so they are the same on every run.
 */
#include "store/transfer_code.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/errors.h"
#include "store/stream_fixtures.h"

namespace zelvo::store {
namespace {

// 32 bytes are 256 bits, which at 6 bits a character need 43 characters without padding. Pattern
// repeats its sequence, so this matches the secret that the first test puts into its code.
const std::string kSecret43 = Base64Url(Pattern(32));

TEST(TransferCode, PrintsAndParsesBack) {
  TransferCode code;
  code.addrs = {"192.168.1.20"};
  code.port = 50000;
  code.secret = Secret(Pattern(32));
  std::string text = code.String();
  EXPECT_EQ(text, "ZLT2:192.168.1.20:50000:" + kSecret43);
  EXPECT_EQ(kSecret43.size(), 43u);
  Result<TransferCode> back = ParseTransferCode(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->addrs, code.addrs);
  EXPECT_EQ(back->port, 50000);
  EXPECT_EQ(Hex(back->secret.view()), Hex(code.secret.view()));

  code.addrs = {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1"};
  back = ParseTransferCode(code.String());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->addrs, code.addrs);
}

TEST(TransferCode, ParsingTable) {
  // Starts with the colon that ends the address part; cases that vary the port or the secret spell
  // out the rest themselves.
  const std::string tail = ":50000:" + kSecret43;
  // Some rows fix which check wins: "ZLT1:nonsense" is reported as an old code, but a line feed
  // turns "ZLT1:x" into a malformed one. Blanks and tabs at the end are tolerated, a line feed
  // there is not. The standard base64 row has 42 + 1 = 43 characters, the right length, so its
  // alphabet is what must be refused.
  struct Case {
    const char* name;
    std::string text;
    const Error* want;  // nullptr: accepted
  } cases[] = {
      {"one address", "ZLT2:10.1.2.3" + tail, nullptr},
      {"four addresses", "ZLT2:10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4" + tail, nullptr},
      {"trailing blank and tab", "ZLT2:10.1.2.3" + tail + " \t", nullptr},
      {"leading blanks", "  ZLT2:10.1.2.3" + tail, nullptr},
      {"lowest port", "ZLT2:10.1.2.3:1024:" + kSecret43, nullptr},
      {"highest port", "ZLT2:10.1.2.3:65535:" + kSecret43, nullptr},
      {"ZLT1", "ZLT1:10.1.2.3" + tail, &core::ErrTransferOld()},
      {"ZLT1 malformed", "ZLT1:nonsense", &core::ErrTransferOld()},
      {"ZLT1 alone", "ZLT1", &core::ErrTransferOld()},
      {"line feed at the end", "ZLT2:10.1.2.3" + tail + "\n", &core::ErrTransferCode()},
      {"carriage return inside", "ZLT2:10.1.2.3\r" + tail, &core::ErrTransferCode()},
      {"ZLT1 with a line feed", "ZLT1:x\n", &core::ErrTransferCode()},
      {"five addresses", "ZLT2:10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5" + tail, &core::ErrTransferCode()},
      {"public address", "ZLT2:8.8.8.8" + tail, &core::ErrTransferCode()},
      {"public among private", "ZLT2:10.0.0.1,8.8.8.8" + tail, &core::ErrTransferCode()},
      {"172.32 is public", "ZLT2:172.32.0.1" + tail, &core::ErrTransferCode()},
      {"loopback", "ZLT2:127.0.0.1" + tail, &core::ErrTransferCode()},
      {"IPv6", "ZLT2:[fd00::1]" + tail, &core::ErrTransferCode()},
      {"leading zero in an address", "ZLT2:10.01.2.3" + tail, &core::ErrTransferCode()},
      {"octet over 255", "ZLT2:10.1.2.256" + tail, &core::ErrTransferCode()},
      {"three octets", "ZLT2:10.1.2" + tail, &core::ErrTransferCode()},
      {"no address", "ZLT2:" + tail, &core::ErrTransferCode()},
      {"empty address in a list", "ZLT2:10.0.0.1," + tail, &core::ErrTransferCode()},
      {"port 1023", "ZLT2:10.1.2.3:1023:" + kSecret43, &core::ErrTransferCode()},
      {"port 65536", "ZLT2:10.1.2.3:65536:" + kSecret43, &core::ErrTransferCode()},
      {"port with a leading zero", "ZLT2:10.1.2.3:05000:" + kSecret43, &core::ErrTransferCode()},
      {"port with a plus", "ZLT2:10.1.2.3:+5000:" + kSecret43, &core::ErrTransferCode()},
      {"secret of 31 bytes", "ZLT2:10.1.2.3:50000:" + Base64Url(Pattern(31)), &core::ErrTransferCode()},
      {"secret of 33 bytes", "ZLT2:10.1.2.3:50000:" + Base64Url(Pattern(33)), &core::ErrTransferCode()},
      {"padded secret", "ZLT2:10.1.2.3" + tail + "=", &core::ErrTransferCode()},
      {"standard base64 secret", "ZLT2:10.1.2.3:50000:" + std::string(42, '+') + "A", &core::ErrTransferCode()},
      {"five parts", "ZLT2:10.1.2.3" + tail + ":x", &core::ErrTransferCode()},
      {"three parts", "ZLT2:10.1.2.3:50000", &core::ErrTransferCode()},
      {"other prefix", "ZLT3:10.1.2.3" + tail, &core::ErrTransferCode()},
      {"lower-case prefix", "zlt2:10.1.2.3" + tail, &core::ErrTransferCode()},
      {"empty", "", &core::ErrTransferCode()},
  };
  for (const Case& c : cases) {
    Result<TransferCode> code = ParseTransferCode(c.text);
    if (c.want == nullptr) {
      EXPECT_TRUE(code) << c.name;
    } else {
      // Reading error() needs a failed result, so a text accepted by mistake ends the test here
      // and the remaining rows do not run.
      ASSERT_FALSE(code) << c.name;
      EXPECT_TRUE(code.error().SameAs(*c.want)) << c.name << ": " << code.error().Message();
    }
  }
}

TEST(TransferCode, LanAddrs) {
  // The prefix length is stripped and the input order kept; the IPv6 and public entries are left
  // out.
  EXPECT_EQ(LanAddrs({"192.168.1.5/24", "fe80::1/64", "8.8.8.8/32", "10.0.0.2/8"}),
            (std::vector<std::string>{"192.168.1.5", "10.0.0.2"}));
  EXPECT_EQ(LanAddrs({"10.0.0.1", "10.0.0.2/8", "garbage", "", "/24", "172.20.1.1/16", "192.168.9.9", "10.9.9.9"}),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "172.20.1.1", "192.168.9.9"}));
  // Loopback, IPv6, an octet with a leading zero and link-local are all passed over, and having
  // nothing left gives an empty list, not an error.
  EXPECT_EQ(LanAddrs({"127.0.0.1/8", "::1/128", "10.00.0.1/8", "169.254.1.1/16"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace zelvo::store

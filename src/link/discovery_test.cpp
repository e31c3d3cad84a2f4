#include "link/discovery.h"

#include <gtest/gtest.h>

namespace pemf {
namespace {

TEST(Discovery, ChoosesTheLikelyDevicePort) {
  struct Case {
    std::vector<PortInfo> ports;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"/dev/ttyS0", "ttyS0"}}, std::nullopt},  // the machine's own console
      {{{"/dev/ttyS0", "ttyS0"}, {"/dev/ttyUSB0", "FT232R USB UART"}}, "/dev/ttyUSB0"},
      {{{"/dev/ttyACM0", "Some Serial Thing"}}, "/dev/ttyACM0"},
      {{{"/dev/ttyX", std::nullopt}}, std::nullopt},
      // the path rule wins over an earlier description match
      {{{"/dev/ttyACM0", "usb modem"}, {"/dev/cu.usbserial-1", std::nullopt}},
       "/dev/cu.usbserial-1"},
      {{{"/dev/tty.USB0", "nothing"}}, std::nullopt},  // the path rule is case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(choose_device_port(c.ports), c.expected);
}

}  // namespace
}  // namespace pemf

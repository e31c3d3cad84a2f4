/*
 * Exercises the simulated device over a real pseudo-terminal, as the link code sees it. One
 * parameterised test runs detection against each device family. Three more cover faults: a silent
 * device, one that unplugs mid-exchange, and a replug reached through a stable link path. A final
 * check decodes a stored row back into frequencies and seconds. Each test builds Options, starts a
 * SimulatedDevice, opens its path raw, and passes an Env made of a FastClock and a CaptureConsole
 * to detect_device.
 */
#include "devsim/device.h"

#include <gtest/gtest.h>

#include <chrono>

#include "link/fake_clock.h"
#include "link/identify.h"

namespace pemf::devsim {
namespace {

// One identification scenario: the options the simulated device is built with, and the type and
// serial that detect_device must report for them.
struct IdCase {
  Family family;
  std::string serial;
  std::string prefix;
  std::string type;
  std::string expected_serial;
};

// Lets gtest print a readable parameter value, type then prefix, when a case fails.
std::ostream& operator<<(std::ostream& os, const IdCase& c) {
  return os << c.type << " " << c.prefix;
}

class DeviceIdentification : public ::testing::TestWithParam<IdCase> {};

TEST_P(DeviceIdentification, IsIdentifiedOverARealPseudoTerminal) {
  const IdCase& c = GetParam();
  Options opt;
  opt.family = c.family;
  opt.serial = c.serial;
  opt.y_prefix = c.prefix;
  SimulatedDevice device(opt);
  FastClock clock;
  CaptureConsole console;
  Env env{clock, console};
  PortPtr port = open_port_raw(device.path());
  const auto id = detect_device(port.get(), env);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->device_type, c.type);
  EXPECT_EQ(id->serial_number, c.expected_serial);
}

// The third case shows that a non-empty y_prefix leaves type and serial unchanged. The fourth
// builds an 8-byte serial with an embedded NUL, which the two-argument string constructor keeps,
// and expects a reported serial of "ABDEFGH" with the NUL removed.
INSTANTIATE_TEST_SUITE_P(
    Families, DeviceIdentification,
    ::testing::Values(IdCase{Family::kVx118c, "VX000042", "", "VX118C", "VX000042"},
                      IdCase{Family::kTq40, "TQ123456", "", "TQ40", "TQ123456"},
                      IdCase{Family::kTq40, "TQ123456", "E123456789", "TQ40", "TQ123456"},
                      IdCase{Family::kVx118c, std::string("AB\0DEFGH", 8), "", "VX118C",
                             "ABDEFGH"}));

TEST(Device, SilentDeviceGivesNothingInAboutTwoSeconds) {
  Options opt;
  opt.faults.silent = true;
  SimulatedDevice device(opt);
  FastClock clock;
  CaptureConsole console;
  Env env{clock, console};
  PortPtr port = open_port_raw(device.path());
  // Measured with the real steady clock: detection must give up after about two seconds of wall
  // time even though a FastClock is injected.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(detect_device(port.get(), env).has_value());
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(secs, 1.9);
  EXPECT_LT(secs, 3.0);
}

TEST(Device, UnpluggedDeviceFailsClearlyInsteadOfHanging) {
  Options opt;
  opt.faults.unplug_after = 1;  // closes its end on the Q
  SimulatedDevice device(opt);
  FastClock clock;
  CaptureConsole console;
  Env env{clock, console};
  PortPtr port = open_port_raw(device.path());
  const auto start = std::chrono::steady_clock::now();
  // Either outcome counts as a clear failure, an empty result or a PortError, as long as it
  // arrives within three seconds.
  bool failed = false;
  try {
    failed = !detect_device(port.get(), env).has_value();
  } catch (const PortError&) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Once the device has closed its end, further writes on the same port must keep throwing.
  EXPECT_THROW(port->write({'Q'}), PortError);
}

TEST(Device, LinkPathFollowsAReplug) {
  Options opt;
  opt.link_path = ::testing::TempDir() + "devsim-link";
  SimulatedDevice device(opt);
  PortPtr old = open_port_raw(opt.link_path);
  device.unplug();
  // A port opened before the unplug stays dead. Only a fresh open of the same link path after
  // replug reaches a device that identifies.
  EXPECT_THROW(old->read(1, 100), PortError);
  device.replug();
  FastClock clock;
  CaptureConsole console;
  Env env{clock, console};
  PortPtr port = open_port_raw(opt.link_path);
  EXPECT_TRUE(detect_device(port.get(), env).has_value());
}

TEST(Device, DecodesRows) {
  // The same 36-character row the TQ40 encoder produces: 0x07D0 = 2000 tenths gives 200 Hz, and
  // the duration field 0x00F0 gives 240 seconds.
  const Row tq = SimulatedDevice::decode_row("07D003AC25E404D80C8A005A01EA00F00000", Family::kTq40);
  EXPECT_EQ(tq.frequencies, (std::vector<double>{200, 94, 970, 124, 321, 9, 49}));
  EXPECT_EQ(tq.seconds, 240);
}

}  // namespace
}  // namespace pemf::devsim

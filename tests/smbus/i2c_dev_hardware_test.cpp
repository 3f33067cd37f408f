// Bench check on a real bus: runs only with a gauge attached and KV_I2C_GAUGE naming its /dev/i2c-N.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gauge/gauge.h"
#include "gauge/host_ops.h"
#include "smbus/i2c_dev_link.h"

namespace kv {
namespace {

// Returns true as soon as any entry in /dev has a name starting with "i2c-"; a /dev that cannot be
// listed sets the error code instead of throwing, and the loop then sees no entries and returns
// false.
bool AnyI2cBus() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    if (entry.path().filename().string().starts_with("i2c-")) return true;
  }
  return false;
}

TEST(I2cDevHardware, GaugeAnswersWordReads) {
  // Both skips are needed: a machine without i2c-dev nodes cannot run this at all, and the
  // environment variable names which bus carries the gauge.
  if (!AnyI2cBus()) GTEST_SKIP() << "no /dev/i2c-* on this machine";
  const char* bus = std::getenv("KV_I2C_GAUGE");
  if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "set KV_I2C_GAUGE=/dev/i2c-N to the gauge's bus";
  std::string error;
  auto link = OpenI2cDevLink(bus, std::nullopt, &error);
  ASSERT_NE(link, nullptr) << error;
  // The link takes the address by non-const reference, so it lives in a local rather than being
  // passed as the constant.
  std::int16_t address = kGaugeAddress;
  std::int16_t rsoc = -1;
  ASSERT_EQ(link->ReadSMBusWord_(cmd::kRelativeStateOfCharge, rsoc, address), 0) << link->lastErrorText();
  // Relative state of charge is a percentage, so any real gauge answers 0 to 100; the -1 start
  // value shows a read that never stored anything.
  EXPECT_GE(rsoc, 0);
  EXPECT_LE(rsoc, 100);
  std::int16_t voltage = 0;
  ASSERT_EQ(link->ReadSMBusWord_(cmd::kVoltage, voltage, address), 0) << link->lastErrorText();
  EXPECT_GT(voltage, 0);
  // No pending failure may be left behind by the two successful reads.
  EXPECT_EQ(link->CheckForError(), 0);
}

}  // namespace
}  // namespace kv

// The emulated bus answers as i2c-dev and each bridge's driver answer, not more kindly.
#include "emulated_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern "C" {
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
}

namespace kv::test {
namespace {

constexpr unsigned kGauge = 0x0B;

std::unique_ptr<EmulatedBus> Bus(const std::string& profile, const std::string& stateFile = {}) {
  BusSettings settings;
  settings.path = "/dev/i2c-93";
  settings.profile = *FindBusProfile(profile);
  settings.dataFlashFile = stateFile;
  auto bus = std::make_unique<EmulatedBus>(settings);
  EXPECT_EQ(bus->Attach(), "");
  EXPECT_EQ(bus->Ioctl(I2C_SLAVE, reinterpret_cast<void*>(std::uintptr_t{kGauge})), 0);
  return bus;
}

int Rdwr(EmulatedBus& bus, std::vector<i2c_msg> msgs) {
  i2c_rdwr_ioctl_data args{msgs.data(), static_cast<std::uint32_t>(msgs.size())};
  return bus.Ioctl(I2C_RDWR, &args);
}

int Smbus(EmulatedBus& bus, std::uint8_t readWrite, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data) {
  i2c_smbus_ioctl_data args{readWrite, command, size, data};
  return bus.Ioctl(I2C_SMBUS, &args);
}

// Selects data-flash row `row` with a manufacturer-access word write.
void SelectRow(EmulatedBus& bus, int row) {
  i2c_smbus_data data{};
  data.word = static_cast<std::uint16_t>(0x0100 + row);
  ASSERT_EQ(Smbus(bus, I2C_SMBUS_WRITE, 0x00, I2C_SMBUS_WORD_DATA, &data), 0);
}

TEST(EmulatedBus, RefusesWhatI2cDevItselfRefuses) {
  auto bus = Bus("generic");
  std::array<std::uint8_t, 9000> big{};
  std::uint8_t command = 0x0D;
  EXPECT_EQ(Rdwr(*bus, {}), -EINVAL) << "no messages";
  EXPECT_EQ(Rdwr(*bus, std::vector<i2c_msg>(43, i2c_msg{kGauge, 0, 1, &command})), -EINVAL) << "more than 42";
  EXPECT_EQ(Rdwr(*bus, {i2c_msg{kGauge, 0, 8193, big.data()}}), -EINVAL) << "a message over 8192 bytes";
  EXPECT_EQ(Rdwr(*bus, {i2c_msg{kGauge, 0, 1, nullptr}}), -EFAULT) << "a buffer that is not there";
  i2c_smbus_data data{};
  EXPECT_EQ(Smbus(*bus, 2, 0x0D, I2C_SMBUS_WORD_DATA, &data), -EINVAL) << "a bad read_write";
  EXPECT_EQ(Smbus(*bus, I2C_SMBUS_READ, 0x0D, 99, &data), -EINVAL) << "a bad size";
  EXPECT_EQ(Smbus(*bus, I2C_SMBUS_READ, 0x0D, I2C_SMBUS_WORD_DATA, nullptr), -EINVAL) << "no data";
  EXPECT_EQ(bus->Ioctl(I2C_SLAVE, reinterpret_cast<void*>(std::uintptr_t{0x80})), -EINVAL);
  for (const unsigned long request : std::array<unsigned long, 3>{I2C_PEC, I2C_TIMEOUT, I2C_RETRIES}) {
    EXPECT_EQ(bus->Ioctl(request, reinterpret_cast<void*>(std::uintptr_t{1})), 0) << request;
  }
}

TEST(EmulatedBus, EachBridgeRefusesTheShapesItsDriverRefusesWithItsErrno) {
  // profile, what is sent, errno
  struct Case {
    const char* profile;
    const char* what;
    std::vector<std::uint16_t> lengths;  // write lengths; a read is marked by adding 0x8000
    int expected;
  };
  const Case cases[] = {
      {"cp2112", "a 64-byte write", {64}, -EINVAL},
      {"cp2112", "a 61-byte write", {61}, 1},
      {"cp2112", "17 bytes ahead of a read", {17, 0x8000 | 2}, -EINVAL},
      {"cp2112", "three messages", {1, 1, 1}, -EOPNOTSUPP},
      {"ft260", "3 bytes ahead of a read", {3, 0x8000 | 2}, -EOPNOTSUPP},
      {"ft260", "a 64-byte write, in chunks", {64}, 1},
      {"mcp2221", "a read then a write", {0x8000 | 2, 1}, -EOPNOTSUPP},
      {"mcp2221", "a 64-byte write", {64}, 1},
      {"i801", "any plain I2C", {1, 0x8000 | 2}, -EOPNOTSUPP},
      {"bcm2835", "a read before a write", {0x8000 | 2, 1}, -EOPNOTSUPP},
      {"bcm2835", "three messages", {1, 1, 0x8000 | 2}, 3},
      {"tiny-usb", "a zero-length read", {1, 0x8000}, -EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + ": " + c.what);
    auto bus = Bus(c.profile);
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<i2c_msg> msgs;
    for (const std::uint16_t length : c.lengths) {
      const bool read = (length & 0x8000) != 0;
      // A write of the status command, then filler: a gauge takes it and ignores it.
      buffers.emplace_back(length & 0x7FFF, 0xB1);
      msgs.push_back(i2c_msg{kGauge, static_cast<std::uint16_t>(read ? I2C_M_RD : 0),
                             static_cast<std::uint16_t>(length & 0x7FFF), buffers.back().data()});
    }
    EXPECT_EQ(Rdwr(*bus, msgs), c.expected);
  }
}

TEST(EmulatedBus, NoAnswerIsEachDriversOwnErrno) {
  const std::pair<const char*, int> cases[] = {{"generic", ENXIO}, {"cp2112", ETIMEDOUT}, {"ft260", EIO},
                                               {"mcp2221", ENXIO}, {"i801", ENXIO},       {"bcm2835", EREMOTEIO},
                                               {"tiny-usb", ENXIO}};
  for (const auto& [profile, nack] : cases) {
    SCOPED_TRACE(profile);
    auto bus = Bus(profile);
    ASSERT_EQ(bus->Ioctl(I2C_SLAVE, reinterpret_cast<void*>(std::uintptr_t{0x0C})), 0);
    i2c_smbus_data data{};
    EXPECT_EQ(Smbus(*bus, I2C_SMBUS_READ, 0x0D, I2C_SMBUS_WORD_DATA, &data), -nack);
  }
}

TEST(EmulatedBus, SmbusBlockReadsBringWhatEachDriverBrings) {
  // profile, bytes of a 32-byte row that arrive intact (the rest reads 0)
  const std::pair<const char*, std::size_t> cases[] = {
      {"generic", 32}, {"i801", 32}, {"cp2112", 31}, {"ft260", 0}, {"bcm2835", 0}};
  std::array<std::uint8_t, 33> whole{};
  {
    auto reference = Bus("generic");
    SelectRow(*reference, 0);
    std::array<std::uint8_t, 1> command{0x2F};
    ASSERT_EQ(Rdwr(*reference, {i2c_msg{kGauge, 0, 1, command.data()}, i2c_msg{kGauge, I2C_M_RD, 33, whole.data()}}),
              2);
    ASSERT_EQ(whole[0], 32);
  }
  for (const auto& [profile, intact] : cases) {
    SCOPED_TRACE(profile);
    auto bus = Bus(profile);
    SelectRow(*bus, 0);
    i2c_smbus_data data{};
    ASSERT_EQ(Smbus(*bus, I2C_SMBUS_READ, 0x2F, I2C_SMBUS_BLOCK_DATA, &data), 0);
    EXPECT_EQ(data.block[0], 32) << "the count arrives on every bridge";
    std::array<std::uint8_t, 33> expected{};
    std::copy_n(whole.begin(), 1 + intact, expected.begin());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data.block));
  }
  // hid-mcp2221 asks for the data without a read request: the chip gives an error, for SMBus and
  // I2C block reads alike, and a gauge that does not answer shows as the NAK it is.
  auto mcp2221 = Bus("mcp2221");
  SelectRow(*mcp2221, 0);
  i2c_smbus_data data{};
  EXPECT_EQ(Smbus(*mcp2221, I2C_SMBUS_READ, 0x2F, I2C_SMBUS_BLOCK_DATA, &data), -EIO);
  data.block[0] = 9;
  EXPECT_EQ(Smbus(*mcp2221, I2C_SMBUS_READ, 0x2F, I2C_SMBUS_I2C_BLOCK_DATA, &data), -EIO);
  ASSERT_EQ(mcp2221->Ioctl(I2C_SLAVE, reinterpret_cast<void*>(std::uintptr_t{0x0C})), 0);
  EXPECT_EQ(Smbus(*mcp2221, I2C_SMBUS_READ, 0x2F, I2C_SMBUS_BLOCK_DATA, &data), -ENXIO);
}

TEST(EmulatedBus, SmbusBlockWritesOverTheDriversLimitAreRefused) {
  // profile, data bytes, errno; no bytes the core refuses before any driver, as through Linux's
  // own drivers in the test VM
  const std::tuple<const char*, std::uint8_t, int> cases[] = {
      {"mcp2221", 31, 0}, {"mcp2221", 32, -EINVAL}, {"i801", 32, 0}, {"i801", 0, -EINVAL}, {"tiny-usb", 0, -EINVAL},
      {"generic", 33, -EINVAL}, {"bcm2835", 32, 0},
  };
  for (const auto& [profile, count, expected] : cases) {
    SCOPED_TRACE(std::string(profile) + " " + std::to_string(count));
    auto bus = Bus(profile);
    i2c_smbus_data data{};
    data.block[0] = count;
    // An identification write: the gauge takes any length.
    const int r = Smbus(*bus, I2C_SMBUS_WRITE, 0x22, I2C_SMBUS_BLOCK_DATA, &data);
    EXPECT_EQ(r, expected);
  }
}

TEST(EmulatedBus, TheGaugeKeepsItsStateAcrossProcesses) {
  TempDir temp("emulated_bus_");
  const std::string state = temp.root() + "gauge";
  {
    auto first = Bus("generic", state);
    i2c_smbus_data data{};
    data.word = 0x002D;  // into calibration mode
    ASSERT_EQ(Smbus(*first, I2C_SMBUS_WRITE, 0x00, I2C_SMBUS_WORD_DATA, &data), 0);
    SelectRow(*first, 7);
    // The first host program ends without closing the bus: the gauge keeps its state anyway.
  }
  auto second = Bus("generic", state);
  i2c_smbus_data status{};
  ASSERT_EQ(Smbus(*second, I2C_SMBUS_READ, 0xB1, I2C_SMBUS_WORD_DATA, &status), 0);
  EXPECT_EQ(status.word, 0x8000) << "still in calibration mode";
  std::array<std::uint8_t, 1> command{0x2F};
  std::array<std::uint8_t, 33> row{};
  ASSERT_EQ(Rdwr(*second, {i2c_msg{kGauge, 0, 1, command.data()}, i2c_msg{kGauge, I2C_M_RD, 33, row.data()}}), 2);
  EXPECT_EQ(row[0], 32) << "row 7 still selected: 0x2F answers a row";
}

TEST(EmulatedBus, ABusyGaugeAcknowledgesNothingAfterARowWrite) {
  BusSettings settings;
  settings.path = "/dev/i2c-93";
  settings.profile = *FindBusProfile("mcp2221");
  settings.busyMs = 600000;  // longer than any test runs: the gauge stays busy
  EmulatedBus bus(settings);
  ASSERT_EQ(bus.Attach(), "");
  ASSERT_EQ(bus.Ioctl(I2C_SLAVE, reinterpret_cast<void*>(std::uintptr_t{kGauge})), 0);
  SelectRow(bus, 0);
  i2c_smbus_data word{};
  ASSERT_EQ(Smbus(bus, I2C_SMBUS_READ, 0x0D, I2C_SMBUS_WORD_DATA, &word), 0) << "not busy before the write";
  std::array<std::uint8_t, 34> row{0x2F, 32};
  ASSERT_EQ(Rdwr(bus, {i2c_msg{kGauge, 0, 34, row.data()}}), 1);
  EXPECT_EQ(Smbus(bus, I2C_SMBUS_READ, 0x0D, I2C_SMBUS_WORD_DATA, &word), -ENXIO);
}

// The VM's bridge sets the busy time while the gauge is on the bus: the flash done at once, and
// the next row write as busy as the new time says.
TEST(WireGauge, ANewBusyTimeEndsTheOneUnderWay) {
  std::string error;
  std::unique_ptr<WireGauge> gauge = MakeWireGauge("", "", "", 600000, &error);
  ASSERT_TRUE(gauge) << error;
  const auto write = [&](std::vector<std::uint8_t> bytes) {
    const WireMessage message{kGauge, false, bytes.data(), bytes.size()};
    return gauge->Transfer(std::span(&message, 1));
  };
  const auto answers = [&] {
    std::uint8_t command = 0x0D;
    std::array<std::uint8_t, 2> word{};
    const std::array<WireMessage, 2> messages{WireMessage{kGauge, false, &command, 1},
                                              WireMessage{kGauge, true, word.data(), word.size()}};
    return gauge->Transfer(messages);
  };
  std::vector<std::uint8_t> row(34);
  row[0] = 0x2F;
  row[1] = 32;
  ASSERT_TRUE(write({0x00, 0x00, 0x01}));  // row 0 requested
  ASSERT_TRUE(write(row));
  ASSERT_FALSE(answers()) << "busy after the row write";
  gauge->SetBusyAfterWrite(std::chrono::milliseconds(0));
  EXPECT_TRUE(answers()) << "the busy time under way ended";
  ASSERT_TRUE(write(row));
  EXPECT_TRUE(answers()) << "no busy time after the next row write";
  gauge->SetBusyAfterWrite(std::chrono::milliseconds(600000));
  ASSERT_TRUE(write(row));
  EXPECT_FALSE(answers()) << "busy again after a row write";
}

}  // namespace
}  // namespace kv::test

// The PCA9548 model as the VM's fixture relies on it: the register, the selection at the STOP, and
// what the devices behind it see.
#include "kernel_vm/pca9548.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {
namespace {

// A device that acknowledges at `address`, answers reads with `reply` and counts what reached it.
class Probe : public WireDevice {
 public:
  Probe(std::uint16_t address, std::uint8_t reply, int* transfers)
      : address_(address), reply_(reply), transfers_(transfers) {}
  bool Transfer(std::span<const WireMessage> messages) override {
    ++*transfers_;
    for (const WireMessage& m : messages) {
      if (m.addr != address_) return false;
      if (m.read) std::fill_n(m.buf, m.len, reply_);
    }
    return true;
  }

 private:
  std::uint16_t address_;
  std::uint8_t reply_;
  int* transfers_;
};

class Pca9548Test : public ::testing::Test {
 protected:
  Pca9548Test() {
    std::vector<std::unique_ptr<WireDevice>> devices;
    for (int c = 0; c < Pca9548::kChannels; ++c) {
      devices.push_back(std::make_unique<Probe>(0x0B, static_cast<std::uint8_t>(0xF0 | c), &seen[c]));
    }
    mux = std::make_unique<Pca9548>(std::move(devices), std::vector<std::string>{});
  }

  bool Select(std::vector<std::uint8_t> bytes) {
    WireMessage write{Pca9548::kAddress, false, bytes.data(), bytes.size()};
    return mux->Transfer({&write, 1});
  }
  // A word read at 0x0B: acknowledged or not, and the first byte on the wire.
  std::pair<bool, std::uint8_t> ReadGauge() {
    std::uint8_t command = 0x09;
    std::uint8_t word[2] = {0, 0};
    const WireMessage messages[] = {{0x0B, false, &command, 1}, {0x0B, true, word, 2}};
    const bool acknowledged = mux->Transfer(messages);
    return {acknowledged, word[0]};
  }

  int seen[Pca9548::kChannels] = {};
  std::unique_ptr<Pca9548> mux;
};

TEST_F(Pca9548Test, NothingBelowAnswersUntilAChannelIsSelected) {
  EXPECT_FALSE(ReadGauge().first);
  for (const int count : seen) EXPECT_EQ(count, 0);
  EXPECT_TRUE(Select({0x00}));  // the chip itself answers with no channel enabled
}

TEST_F(Pca9548Test, OnlyTheSelectedChannelsDeviceIsReached) {
  ASSERT_TRUE(Select({1U << 5}));
  EXPECT_EQ(ReadGauge(), std::make_pair(true, std::uint8_t{0xF5}));
  for (int c = 0; c < Pca9548::kChannels; ++c) EXPECT_EQ(seen[c], c == 5 ? 1 : 0) << "channel " << c;
}

TEST_F(Pca9548Test, TheRegisterKeepsTheLastByteAndReadsBack) {
  ASSERT_TRUE(Select({0x01, 0x02, 1U << 3}));
  std::uint8_t control = 0;
  WireMessage read{Pca9548::kAddress, true, &control, 1};
  ASSERT_TRUE(mux->Transfer({&read, 1}));
  EXPECT_EQ(control, 1U << 3);
  ReadGauge();
  EXPECT_EQ(seen[3], 1);
  EXPECT_EQ(seen[1] + seen[0], 0);
}

TEST_F(Pca9548Test, ANewSelectionTakesEffectAtTheStop) {
  ASSERT_TRUE(Select({1U << 1}));
  // Select channel 2 and address the gauge in one transfer: it still goes down channel 1.
  std::uint8_t select = 1U << 2, command = 0x09;
  const WireMessage messages[] = {{Pca9548::kAddress, false, &select, 1}, {0x0B, false, &command, 1}};
  EXPECT_TRUE(mux->Transfer(messages));
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 0);
  EXPECT_EQ(mux->control(), 1U << 2);
  ReadGauge();
  EXPECT_EQ(seen[2], 1);
}

TEST_F(Pca9548Test, SeveralChannelsAtOnceReadTheWiredAnd) {
  ASSERT_TRUE(Select({(1U << 1) | (1U << 2)}));
  EXPECT_EQ(ReadGauge(), std::make_pair(true, std::uint8_t{0xF1 & 0xF2}));
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 1);
}

}  // namespace
}  // namespace kv::test

// Mux channels: the walk up sysfs to the root bridge, the locks over the bus tree, and the bus
// check's chain and statuses.
#include "smbus/bus_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "i2c_preload/sysfs_tree.h"
#include "smbus/bus_check.h"
#include "smbus/fake_i2c_kernel.h"
#include "smbus/i2c_dev_link.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using test::FakeI2cKernel;

// An MCP2221 on i2c-7, a pca9548 at 0x70 on it (channels i2c-8 .. i2c-15), and a pca9546 at 0x71
// on its channel 3 (i2c-11; channels i2c-20 .. i2c-23).
class MuxTree : public ::testing::Test {
 protected:
  MuxTree() {
    const std::string bridge = test::WriteSysfsAdapter(sysfs.root(), 7, "MCP2221 usb-i2c bridge");
    const auto channels = test::WriteSysfsMux(sysfs.root(), bridge, 7, "pca9548", 0x70, {8, 9, 10, 11, 12, 13, 14, 15});
    test::WriteSysfsMux(sysfs.root(), channels[3], 11, "pca9546", 0x71, {20, 21, 22, 23});
    test::WriteSysfsAdapter(sysfs.root(), 2, "SMBus I801 adapter at f040");
  }

  // The fake kernel with node i2c-`bus` named as the kernel names it.
  std::shared_ptr<FakeI2cKernel> Kernel(unsigned bus, std::string adapterName) {
    auto kernel = std::make_shared<FakeI2cKernel>();
    kernel->sysfsRoot = sysfs.root();
    kernel->node.minor = bus;
    kernel->adapterName = std::move(adapterName);
    kernel->functions = 0x0FFF8001;  // the MCP2221's, which its channels inherit
    return kernel;
  }

  test::TempDir sysfs{"i2c_sysfs_"};
};

TEST_F(MuxTree, EachChannelFindsItsRootBridgeThroughEveryMux) {
  const BusTree channel = FindBusTree(sysfs.root(), 11);
  EXPECT_EQ(channel.Describe(), "channel 3 of pca9548 at 0x70 on i2c-7 (MCP2221 usb-i2c bridge)");
  EXPECT_EQ(channel.rootBus, 7U);
  const BusTree nested = FindBusTree(sysfs.root(), 21);
  EXPECT_EQ(nested.Describe(),
            "channel 1 of pca9546 at 0x71 on i2c-11, channel 3 of pca9548 at 0x70 on i2c-7 (MCP2221 usb-i2c bridge)");
  EXPECT_EQ(nested.rootName, "MCP2221 usb-i2c bridge");
  // A bridge is its own root; a bus sysfs does not know, or no sysfs at all, has no tree.
  for (const auto& [root, bus, name] : {std::tuple{sysfs.root(), 7U, "MCP2221 usb-i2c bridge"},
                                        std::tuple{sysfs.root(), 40U, ""}, std::tuple{std::string(), 11U, ""}}) {
    const BusTree tree = FindBusTree(root, bus);
    EXPECT_FALSE(tree.isChannel()) << bus;
    EXPECT_EQ(tree.rootBus, bus);
    EXPECT_EQ(tree.rootName, name);
    EXPECT_EQ(tree.Describe(), "");
  }
  EXPECT_EQ(ChannelsBelow(sysfs.root(), 7), (std::vector<unsigned>{8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23}));
  EXPECT_EQ(ChannelsBelow(sysfs.root(), 11), (std::vector<unsigned>{20, 21, 22, 23}));
  EXPECT_TRUE(ChannelsBelow(sysfs.root(), 2).empty());
}

TEST_F(MuxTree, AChannelHoldsEveryBusAboveItSharedUntilItCloses) {
  auto kernel = Kernel(21, "i2c-11-mux (chan_id 1)");
  std::string error;
  auto link = OpenI2cDevLink("/dev/i2c-21", std::nullopt, &error, kernel);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_EQ(kernel->otherOpens(), (std::vector<std::string>{"/dev/i2c-11", "/dev/i2c-7"}));
  EXPECT_EQ(kernel->othersOpen(), 2U);
  EXPECT_EQ(link->bridgeName(), "MCP2221 usb-i2c bridge");
  EXPECT_EQ(link->limits().bridge, "MCP2221");
  link.reset();
  EXPECT_EQ(kernel->othersOpen(), 0U);
  EXPECT_EQ(kernel->closes(), 1);
}

TEST_F(MuxTree, RefusalsNameTheHolderAndWhereItWorks) {
  struct Case {
    const char* name;
    unsigned bus;
    std::map<std::string, int> exclusive;  // other nodes' holders
    bool nodeHeld;                         // the node itself is held by 4242
    std::string error;
  };
  const Case cases[] = {
      {"a program on the parent", 11, {{"/dev/i2c-7", 4242}}, false,
       "the bus /dev/i2c-11 is in use through its parent /dev/i2c-7 by 4242 (nbcal)"},
      {"a program on the channel above", 21, {{"/dev/i2c-11", 4242}}, false,
       "the bus /dev/i2c-21 is in use through its parent /dev/i2c-11 by 4242 (nbcal)"},
      {"a channel below the bus", 7, {{"/dev/i2c-13", 4242}}, true,
       "the bus /dev/i2c-7 is in use through its channel /dev/i2c-13 by 4242 (nbcal)"},
      {"a channel below a channel", 7, {{"/dev/i2c-22", 4242}}, true,
       "the bus /dev/i2c-7 is in use through its channel /dev/i2c-22 by 4242 (nbcal)"},
      {"a program on the bus itself", 7, {}, true, "the bus /dev/i2c-7 is in use by 4242 (nbcal)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kernel = Kernel(c.bus, "any");
    kernel->exclusiveHolders = c.exclusive;
    kernel->lockHolderName = "nbcal";
    if (c.nodeHeld) kernel->lockHolder = 4242;
    OpenFailure failure;
    EXPECT_EQ(OpenI2cDevLink("/dev/i2c-" + std::to_string(c.bus), std::nullopt, &failure, kernel), nullptr);
    EXPECT_EQ(failure.text, c.error);
    EXPECT_TRUE(failure.busInUse);
    EXPECT_EQ(kernel->othersOpen(), 0U) << "every bus locked on the way is let go";
    EXPECT_EQ(kernel->closes(), 1);
    const BusCheck check = UnopenedBus(failure);
    EXPECT_EQ(check.VerdictLine(), "bus in use: " + c.error);
    EXPECT_EQ(check.ExitStatus(), kBusInUse);
  }
  // Siblings hold the parent shared: a program on channel 8 opens while channel 9 works.
  auto kernel = Kernel(8, "i2c-7-mux (chan_id 0)");
  kernel->exclusiveHolders = {{"/dev/i2c-9", 4242}};
  std::string error;
  EXPECT_NE(OpenI2cDevLink("/dev/i2c-8", std::nullopt, &error, kernel), nullptr) << error;
}

TEST_F(MuxTree, BusCheckNamesTheChainAndJudgesByTheRootBridge) {
  auto kernel = Kernel(11, "i2c-7-mux (chan_id 3)");
  kernel->SetBlock(0x23, {0x01, 0x02});  // the raw output the live test reads
  std::string error;
  auto link = OpenI2cDevLink("/dev/i2c-11", std::nullopt, &error, kernel);
  ASSERT_NE(link, nullptr) << error;
  const BusCheck check = CheckBus(*link);
  ASSERT_GE(check.lines.size(), 9U);
  // After the bus and the running kernel's release.
  EXPECT_EQ(check.lines[2], "adapter i2c-7-mux (chan_id 3) (hid-mcp2221)");
  EXPECT_EQ(check.lines[3], "through channel 3 of pca9548 at 0x70 on i2c-7 (MCP2221 usb-i2c bridge)");
  // The MCP2221's driver refuses a 32-byte SMBus block write: the row goes as plain I2C.
  EXPECT_EQ(check.lines[8],
            "transfer block write of 32 bytes (calibration row): I2C write message (MCP2221: SMBus block writes of "
            "at most 31 bytes)");
  EXPECT_EQ(check.VerdictLine(), "bus ok");
  EXPECT_EQ(check.ExitStatus(), kBusOk);
}

TEST(RealSystemLocks, SharedAndExclusiveRefuseEachOtherAndTheHolderIsFound) {
  // Two opens of one file hold flocks as two programs would: /proc/locks names this process.
  test::TempDir temp("i2c_locks_");
  const std::string node = temp.Write("i2c-7", "");
  const auto system = LinuxI2cDevSystem();
  const int first = system->Open(node.c_str(), O_RDWR | O_CLOEXEC);
  const int second = system->Open(node.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  int holder = 0;
  EXPECT_EQ(system->LockShared(first, &holder), 0);
  EXPECT_EQ(system->LockShared(second, &holder), 0) << "shared locks go together, as sibling channels do";
  EXPECT_FALSE(system->HoldsExclusiveLock(getpid(), node.c_str()));
  EXPECT_EQ(system->LockExclusive(first, &holder), -EWOULDBLOCK);
  EXPECT_EQ(holder, getpid());
  system->Close(second);
  EXPECT_EQ(system->LockExclusive(first, &holder), 0);
  EXPECT_TRUE(system->HoldsExclusiveLock(getpid(), node.c_str()));
  EXPECT_FALSE(system->HoldsExclusiveLock(getpid() + 1, node.c_str()));
  const int third = system->Open(node.c_str(), O_RDONLY | O_CLOEXEC);
  holder = 0;
  EXPECT_EQ(system->LockShared(third, &holder), -EWOULDBLOCK);
  EXPECT_EQ(holder, getpid());
  system->Close(third);
  system->Close(first);
  EXPECT_EQ(system->SysfsRoot(), "/sys");
}

TEST(BusCheckStatus, EachVerdictHasAStatusOfItsOwn) {
  BusCheck check;
  EXPECT_EQ(check.ExitStatus(), 0);
  check.verdict = BusCheck::Verdict::Unusable;
  EXPECT_EQ(check.ExitStatus(), 1);
  check.verdict = BusCheck::Verdict::Limited;
  EXPECT_EQ(check.ExitStatus(), 5);
  check.verdict = BusCheck::Verdict::InUse;
  EXPECT_EQ(check.ExitStatus(), 6);
  EXPECT_EQ(UnopenedBus({"cannot open /dev/i2c-7: No such device", false}).ExitStatus(), 1);
}

}  // namespace
}  // namespace kv

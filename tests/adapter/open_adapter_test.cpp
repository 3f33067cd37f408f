// Opening the chosen gauge: the simulated gauge on its scenario, and why a scenario or a bus does not open.
#include "adapter/open_adapter.h"

#include <gtest/gtest.h>

#include "sim/simulated_gauge.h"
#include "smbus/fake_i2c_kernel.h"
#include "smbus/i2c_dev_link.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

constexpr auto kSim = GaugeChoice::Kind::Simulated;
constexpr auto kI2c = GaugeChoice::Kind::I2c;

// An empty choice opens the simulated gauge on the built-in scenario. Its link is the simulated
// gauge object itself, and its clock starts where a default Scenario says.
TEST(OpenAdapter, OpensTheSimulatedGaugeOnItsScenario) {
  const test::TempDir dir;
  // The file sets only the clock's start, so 3600 below can only have come from it.
  const std::string scenario = dir.Write("bench.ini", "[clock]\nstart = 3600\n");
  std::string error;

  const std::optional<Adapter> plain = OpenAdapter({}, &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->link, plain->simulated);
  EXPECT_NE(plain->simulated, nullptr);
  EXPECT_EQ(plain->clockStart, Scenario{}.clockStart);
  EXPECT_EQ(plain->description, "Simulated gauge");

  const std::optional<Adapter> fromFile = OpenAdapter({kSim, scenario, std::nullopt}, &error);
  ASSERT_TRUE(fromFile) << error;
  EXPECT_EQ(fromFile->link, fromFile->simulated);
  EXPECT_EQ(fromFile->clockStart, 3600.0);
  // The description names the scenario by its base name, without the temporary directory.
  EXPECT_EQ(fromFile->description, "Simulated gauge (bench.ini)");
}

TEST(OpenAdapter, SaysWhyAScenarioOrABusDoesNotOpen) {
  const test::TempDir dir;
  // senseGain sits on this file's third line, which the :3: of its expected error names.
  const std::string bad = dir.Write("bad.ini", "[bench]\ncurrent = 0\nsenseGain = -1\n");
  // A regular file opens, but is refused as not a character device of the i2c-dev major.
  const std::string notABus = dir.Write("not-a-bus", "data");
  // choice, the start of the error
  const struct {
    GaugeChoice choice;
    std::string error;
  } rows[] = {
      {{kSim, dir.root() + "none.ini", std::nullopt}, "cannot read scenario " + dir.root() + "none.ini: "},
      {{kSim, bad, std::nullopt}, bad + ":3: senseGain: \"-1\" must be above 0"},
      {{kI2c, "/nonexistent/i2c-9", std::nullopt}, "cannot open /nonexistent/i2c-9: "},
      {{kI2c, notABus, std::nullopt},
       "cannot use " + notABus + ": not an i2c-dev bus (a regular file, not a character device of the i2c-dev "
                                 "major 89; list buses with i2cdetect -l)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.choice.path);
    std::string error;
    EXPECT_FALSE(OpenAdapter(r.choice, &error));
    // Only the start is compared, since the system's reason after the colon for a failed read or
    // open is not fixed.
    EXPECT_EQ(error.substr(0, r.error.size()), r.error);
  }
}

TEST(OpenAdapter, ABridgesNoteFollowsTheFailedIdentificationAndItsNackReadsAsNoAnswer) {
  // The fake kernel answers the link's calls, so /dev/i2c-7 opens without a device.
  auto kernel = std::make_shared<test::FakeI2cKernel>();
  kernel->adapterName = "CP2112 SMBus Bridge on hidraw3";
  std::string error;
  Adapter bus;
  bus.link = OpenI2cDevLink("/dev/i2c-7", std::nullopt, &error, kernel);
  ASSERT_NE(bus.link, nullptr) << error;
  // Notes are set by hand here, so only how they are attached to messages is tested.
  bus.notes = {"this bridge cannot send ..."};
  // The notes follow a message that the Data Flash Configuration was not found, and not an
  // ordinary one such as Calibration done.
  EXPECT_EQ(NotesFollowingMessage(bus, "Data Flash Configuration not found. Please obtain ..."), bus.notes);
  EXPECT_TRUE(NotesFollowingMessage(bus, "Calibration done").empty());
  // On the bus, ETIMEDOUT names the gauge's address, 0x0B when none was chosen. On the simulated
  // gauge it reads as a bus timeout.
  EXPECT_EQ(DescribeHostCode(bus, ETIMEDOUT), "Connection timed out (ETIMEDOUT, no answer or bus error at 0x0B)");

  const std::optional<Adapter> simulated = OpenAdapter({}, &error);
  ASSERT_TRUE(simulated);
  EXPECT_TRUE(simulated->notes.empty());
  EXPECT_EQ(DescribeHostCode(*simulated, ETIMEDOUT), "Connection timed out (ETIMEDOUT, bus timeout)");
}

// A bus whose node went away while open (the bridge unplugged) is named; one still there, or the
// simulated gauge, is not.
TEST(OpenAdapter, ABusWhoseNodeWentAwayIsNamedAsGone) {
  auto kernel = std::make_shared<test::FakeI2cKernel>();
  std::string error;
  Adapter bus;
  bus.link = OpenI2cDevLink("/dev/i2c-7", std::nullopt, &error, kernel);
  ASSERT_NE(bus.link, nullptr) << error;
  // While the fake kernel's stat still succeeds, the bus is not named as gone.
  EXPECT_EQ(GoneBusText(bus), "");
  // From here the fake kernel's stat of the node fails with ENOENT.
  kernel->statErrno = ENOENT;
  EXPECT_EQ(GoneBusText(bus), "the bus /dev/i2c-7 is gone: its adapter was removed during the run (bridge unplugged?)");
  // The simulated gauge has no bus node, so it is not named as gone.
  EXPECT_EQ(GoneBusText(*OpenAdapter({}, &error)), "");
}

}  // namespace
}  // namespace kv

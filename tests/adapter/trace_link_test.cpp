// The trace decorator: one exact line per call, in call order, and the calls passed through unchanged.
#include "adapter/trace_link.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sim/simulated_gauge.h"
#include "smbus/fake_i2c_kernel.h"
#include "smbus/i2c_dev_link.h"

namespace kv {
namespace {

TEST(TraceLink, OneLinePerCallInTheTraceFormat) {
  // Word 0x09 fails on its first read, and block 0x2F on its second read. The trace therefore
  // shows both failed forms, and the third block read succeeds.
  ScenarioLoad load = ParseScenario("[faults]\nfail = read-word:0x09, read-block:0x2F@2\n", "t.ini");
  ASSERT_TRUE(load) << load.error;
  auto gauge = std::make_shared<SimulatedGauge>(*load.scenario);
  std::ostringstream out;
  double now = 0.0;
  // The clock reads `now` by reference, so each assignment sets the stamp of the lines that
  // follow. Stamps print with three decimals: 0.0404 as 0.040 and 1.2505 as 1.250.
  TraceLink trace(gauge, out, [&] { return now; });
  std::int16_t address = SimulatedGauge::kAddress;

  std::int16_t word = 0;
  EXPECT_EQ(trace.ReadSMBusWord_(0x0D, word, address), 0);
  // Register 0x0D reads 50, which the trace prints as word=0x0032.
  EXPECT_EQ(word, 50);
  now = 0.04;
  trace.WriteSMBusWord_(0x00, static_cast<std::int16_t>(0xF081), address);
  now = 0.0404;
  trace.WriteSMBusWord_(0x00, 0x0100, address);
  now = 0.16;
  // A 33-byte buffer, into which the gauge reports a block length of 32.
  std::vector<std::uint8_t> row(33, 0);
  std::int16_t length = 0;
  EXPECT_EQ(trace.ReadSMBusBlock_(0x2F, row, length, address), 0);
  EXPECT_EQ(length, 32);
  now = 1.2505;
  // Changing the first byte from 0x7F to 0x80 and writing it back shows the write reaching the
  // gauge's row 0, checked at the end.
  row[0] = 0x80;
  EXPECT_EQ(trace.WriteSMBusBlock(0x2F, row, 32, address), 0);
  now = 1.3;
  // A 4-byte buffer: the failed read prints only rc=5 with no data. The retry fills just 4 bytes,
  // len=4, starting with the 0x80 written above.
  std::vector<std::uint8_t> small(4, 0xEE);
  EXPECT_EQ(trace.ReadSMBusBlock_(0x2F, small, length, address), SimulatedGauge::kTransferFailed);
  EXPECT_EQ(trace.ReadSMBusBlock_(0x2F, small, length, address), 0);
  word = 0x1111;
  EXPECT_EQ(trace.ReadSMBusWord_(0x09, word, address), SimulatedGauge::kTransferFailed);
  // A failed read leaves the caller's word untouched, and its trace line carries no word field.
  EXPECT_EQ(word, 0x1111);
  // A zero-length write prints no data field at all.
  EXPECT_EQ(trace.WriteSMBusBlock(0x22, row, 0, address), 0);
  std::int16_t otherAddress = 0x16;
  // A write to an address other than the simulated gauge's shows rc=6 in the trace, while
  // CheckForError afterwards returns 5.
  trace.WriteSMBusWord_(0x00, 0x002D, otherAddress);
  now = 1.45;
  EXPECT_EQ(trace.CheckForError(), SimulatedGauge::kTransferFailed);

  const std::string defaultRow =
      " 1F 21 97 2D 43 0B FB 50 00 10 00 00 00 00 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF";
  EXPECT_EQ(out.str(),
            "0.000 ReadSMBusWord_ 0x0D -> rc=0 word=0x0032\n"
            "0.040 WriteSMBusWord_ 0x00 0xF081 -> rc=0\n"
            "0.040 WriteSMBusWord_ 0x00 0x0100 -> rc=0\n"
            "0.160 ReadSMBusBlock_ 0x2F -> rc=0 len=32 data=7F 74" + defaultRow + "\n"
            "1.250 WriteSMBusBlock 0x2F len=32 data=80 74" + defaultRow + " -> rc=0\n"
            "1.300 ReadSMBusBlock_ 0x2F -> rc=5\n"
            "1.300 ReadSMBusBlock_ 0x2F -> rc=0 len=4 data=80 74 1F 21\n"
            "1.300 ReadSMBusWord_ 0x09 -> rc=5\n"
            "1.300 WriteSMBusBlock 0x22 len=0 -> rc=0\n"
            "1.300 WriteSMBusWord_ 0x00 0x002D -> rc=6\n"
            "1.450 CheckForError -> 5\n");
  // All ten data calls count as transfers, the failed ones and the one to the other address
  // included. CheckForError does not count.
  EXPECT_EQ(gauge->transfers(), 10U);
  EXPECT_EQ(gauge->DataFlashRow(0)[0], 0x80);
}

// Each ioctl line is printed just before the line of the call that made it, with the same stamp.
TEST(TraceBusIoctls, TheKernelsViewGoesAheadOfEachCallAndStopsWhenAsked) {
  auto kernel = std::make_shared<test::FakeI2cKernel>();
  std::string error;
  std::shared_ptr<HostLink> bus = OpenI2cDevLink("/dev/i2c-7", std::nullopt, &error, kernel);
  ASSERT_NE(bus, nullptr) << error;
  std::ostringstream out;
  double now = 0.5;
  TraceLink traced(bus, out, [&now] { return now; });
  // Enabled on the bus itself, under the decorator. It returns true because the link is an i2c-dev
  // bus.
  ASSERT_TRUE(TraceBusIoctls(*bus, &out, [&now] { return now; }));
  std::int16_t address = 0x17;
  std::int16_t word = 0;
  traced.WriteSMBusWord_(0x00, 0x0100, address);
  now = 1.25;
  traced.ReadSMBusWord_(0x0D, word, address);
  // A null stream and an empty clock switch the ioctl lines off again, so the last read prints
  // only its own line.
  ASSERT_TRUE(TraceBusIoctls(*bus, nullptr, {}));
  traced.ReadSMBusWord_(0x0D, word, address);
  EXPECT_EQ(out.str(),
            "0.500 ioctl I2C_SMBUS write word 0x00 0x0100 -> ok\n"
            "0.500 WriteSMBusWord_ 0x00 0x0100 -> rc=0\n"
            "1.250 ioctl I2C_SMBUS read word 0x0D -> ok\n"
            "1.250 ReadSMBusWord_ 0x0D -> rc=0 word=0x0000\n"
            "1.250 ReadSMBusWord_ 0x0D -> rc=0 word=0x0000\n");
  auto simulated = std::make_shared<SimulatedGauge>();
  // The simulated gauge has no kernel beneath it, so the call returns false and writes nothing.
  EXPECT_FALSE(TraceBusIoctls(*simulated, &out, [] { return 0.0; })) << "no bus, no kernel view";
}

}  // namespace
}  // namespace kv

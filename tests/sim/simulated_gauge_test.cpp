// The simulated gauge: its command set, the bench model, scenario faults and injected faults.
#include "sim/simulated_gauge.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "formats/number_formats.h"

namespace kv {
namespace {

// A refused or failed transfer returns kEio, and kEnxio is returned when nothing answers at the
// address, as the absent and wrong-address cases show.
constexpr std::int16_t kEio = SimulatedGauge::kTransferFailed;
constexpr std::int16_t kEnxio = SimulatedGauge::kNotAcknowledged;

// A parse error fails the test, and the default Scenario is returned so the caller can still build
// a gauge.
Scenario Parsed(const char* text) {
  ScenarioLoad load = ParseScenario(text, "test.ini");
  EXPECT_TRUE(load) << load.error;
  return load ? *load.scenario : Scenario{};
}

// Talks to the gauge as the control does, at its address.
struct Bus {
  explicit Bus(SimulatedGauge& g) : gauge(g) {}

  // The 0x7777 prefill shows whether the gauge wrote the word, since a failed read leaves it
  // untouched.
  std::int16_t Word(std::int16_t command, HostCode expectedRc = 0) {
    std::int16_t word = 0x7777;
    EXPECT_EQ(gauge.ReadSMBusWord_(command, word, address), expectedRc) << "word read " << command;
    return word;
  }
  // Takes an int32 so literals above 0x7FFF, such as 0xF081, can be passed. The cast keeps their
  // 16-bit pattern.
  HostCode Mac(std::int32_t word, std::int16_t command = 0x00) {
    return gauge.WriteSMBusWord_(command, static_cast<std::int16_t>(word), address);
  }
  // The reply into a buffer of `size` bytes prefilled with 0xEE; rc in *rc.
  std::vector<std::uint8_t> Block(std::int16_t command, std::size_t size = 256, HostCode* rc = nullptr) {
    std::vector<std::uint8_t> buffer(size, 0xEE);
    std::int16_t length = -1;
    const HostCode code = gauge.ReadSMBusBlock_(command, buffer, length, address);
    if (rc) *rc = code;
    // On failure the 0xEE-filled buffer comes back whole, so callers can check that nothing was
    // written. On success it is cut to the length the gauge reported.
    if (code != 0) return buffer;
    EXPECT_GE(length, 0);
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
  }
  HostCode WriteBlock(std::int16_t command, std::vector<std::uint8_t> bytes) {
    return gauge.WriteSMBusBlock(command, bytes, static_cast<std::int16_t>(bytes.size()), address);
  }
  // Selecting row n is the manufacturer-access word 0x0100 + n, after which block command 0x2F
  // reads or writes that row.
  std::vector<std::uint8_t> ReadRow(int n) {
    EXPECT_EQ(Mac(0x0100 + n), 0);
    return Block(0x2F);
  }
  HostCode WriteRow(int n, const DataFlashRowBytes& row) {
    EXPECT_EQ(Mac(0x0100 + n), 0);
    return WriteBlock(0x2F, {row.begin(), row.end()});
  }
  // Three 62-byte zero writes in the order 0x22, 0x20, 0x22 arm identification. Block 0x2F then
  // returns the identity reply instead of a row, until the next row selection.
  void Identify() {
    const std::vector<std::uint8_t> zeros(62, 0);
    for (int command : {0x22, 0x20, 0x22}) EXPECT_EQ(WriteBlock(static_cast<std::int16_t>(command), zeros), 0);
  }

  SimulatedGauge& gauge;
  std::int16_t address = SimulatedGauge::kAddress;
};

std::vector<std::uint8_t> Bytes(const DataFlashRowBytes& row) { return {row.begin(), row.end()}; }

// Byte i is 0x11 * (i % 15 + 1) + i / 15, so i=0 gives 0x11, i=15 gives 0x12 and i=31 gives 0x24.
// The values are all distinct and never zero, so a stored copy cannot pass for an erased or
// default row.
DataFlashRowBytes DistinctRow() {
  DataFlashRowBytes row{};
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(0x11 * (i % 15 + 1) + i / 15);
  return row;
}

// Each known command is answered from the default bench. An unknown command returns kEio, and
// transfers() counts all 7 calls, the refused one included.
TEST(SimulatedGauge, WordReadsOfTheDefaultBench) {
  SimulatedGauge gauge;
  Bus bus(gauge);
  // command, word read
  const struct {
    std::int16_t command;
    std::int16_t word;
  } rows[] = {
      {0x00, 0},
      {0x08, 2972},   // internal sensor: (25.0 - 1.0) C in 0.1 K
      {0x09, 3990},   // 4000 - 10 mV
      {0x0A, -1953},  // -2000 mA read with gain 0.4768 where 0.4883 is true
      {0x0D, 50},
      {static_cast<std::int16_t>(0xB1), 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    EXPECT_EQ(bus.Word(r.command), r.word);
  }
  EXPECT_EQ(bus.Word(0x0B, kEio), 0x7777) << "an unknown command is refused and the word left alone";
  EXPECT_EQ(gauge.transfers(), 7U);
}

// A [words] entry replaces the model's reply and even makes the unknown command 0x0B answer.
// Unlisted commands such as 0x09 still come from the model.
TEST(SimulatedGauge, FixedWordsOverrideTheModel) {
  SimulatedGauge gauge(Parsed("[words]\n0x0D = 101\n0x0A = 0xF830\n0x0B = 7\n"));
  Bus bus(gauge);
  EXPECT_EQ(bus.Word(0x0D), 101);
  EXPECT_EQ(bus.Word(0x0A), static_cast<std::int16_t>(0xF830));
  EXPECT_EQ(bus.Word(0x0B), 7);
  EXPECT_EQ(bus.Word(0x09), 3990);
}

// MAC word 0x002D toggles calibration mode, which shows as bit 15 of word 0xB1. Other words
// written in between leave the mode alone.
TEST(SimulatedGauge, CalibrationModeToggles) {
  SimulatedGauge gauge;
  Bus bus(gauge);
  EXPECT_EQ(bus.Mac(0x002D), 0);
  EXPECT_TRUE(gauge.InCalibrationMode());
  EXPECT_EQ(static_cast<std::uint16_t>(bus.Word(0xB1)), 0x8000);
  for (std::int32_t ignored : {0x0000, 0x0001, 0x1234, 0xF000}) EXPECT_EQ(bus.Mac(ignored), 0);
  EXPECT_TRUE(gauge.InCalibrationMode());
  EXPECT_EQ(bus.Mac(0x002D), 0);
  EXPECT_FALSE(gauge.InCalibrationMode());
  EXPECT_EQ(bus.Word(0xB1), 0);
}

// Block 0x23 returns 8 bytes until raw output runs. Raw output needs calibration mode and then
// 0xF081 or 0xF082 to pick the type. While it runs, the block is 10 bytes: a sequence number in
// byte 0, the type in byte 1 and the value low byte first in bytes 2-3.
TEST(SimulatedGauge, RawOutputBlocks) {
  SimulatedGauge gauge;
  Bus bus(gauge);
  EXPECT_EQ(bus.Block(0x23).size(), 8U) << "out of raw output";
  bus.Mac(0xF081);
  EXPECT_EQ(bus.Block(0x23).size(), 8U) << "raw output needs calibration mode";

  bus.Mac(0x002D);
  bus.Mac(0xF080);
  bus.Mac(1);
  bus.Mac(0xF081);
  EXPECT_TRUE(gauge.InRawOutput());
  // type 1: round(-2000 / 0.4883 - 75) = -4171 = 0xEFB5, low byte first; byte 0 advances
  const auto first = bus.Block(0x23);
  ASSERT_EQ(first.size(), 10U);
  EXPECT_EQ(first[1], 1);
  EXPECT_EQ(first[2], 0xB5);
  EXPECT_EQ(first[3], 0xEF);
  const auto second = bus.Block(0x23);
  EXPECT_EQ(second[0], static_cast<std::uint8_t>(first[0] + 1));
  // An 11-byte buffer still gets a block, and the sequence advances once per read, whatever the
  // buffer size.
  EXPECT_EQ(bus.Block(0x23, 11)[0], static_cast<std::uint8_t>(first[0] + 2));

  bus.Mac(0xF082);  // type 2 carries ccOffsetRaw -75 = 0xFFB5
  const auto offset = bus.Block(0x23);
  ASSERT_EQ(offset.size(), 10U);
  EXPECT_EQ(offset[1], 2);
  EXPECT_EQ(offset[2], 0xB5);
  EXPECT_EQ(offset[3], 0xFF);

  // 0xF080 stops raw output, but calibration mode stays on, so 0xF081 restarts it without another
  // 0x002D.
  bus.Mac(0xF080);
  EXPECT_EQ(bus.Block(0x23).size(), 8U);
  bus.Mac(0xF081);
  EXPECT_EQ(bus.Block(0x23).size(), 10U);
  bus.Mac(0x002D);  // leaving calibration mode ends raw output too
  EXPECT_FALSE(gauge.InRawOutput());
  EXPECT_EQ(bus.Block(0x23).size(), 8U);
}

// With gain 0.001 the raw value 100000 / 0.001 - 75 far exceeds int16. Both the raw block and the
// current word saturate at 32767 instead of wrapping.
TEST(SimulatedGauge, RawValuesClampToSixteenBits) {
  SimulatedGauge gauge(Parsed("[bench]\ncurrent = 100000\nsenseGain = 0.001\n"));
  Bus bus(gauge);
  bus.Mac(0x002D);
  bus.Mac(0xF081);
  const auto block = bus.Block(0x23);
  EXPECT_EQ(JoinWord(block[3], block[2]), 32767);
  EXPECT_EQ(bus.Word(0x0A), 32767);
}

// Block 0x2F works on the selected row and fails with kEio before any selection. Only a write of
// exactly 32 bytes is stored, and a read copies at most as many bytes as the buffer holds.
TEST(SimulatedGauge, RowsAreSelectedReadAndWritten) {
  SimulatedGauge gauge;
  Bus bus(gauge);
  std::int16_t length = 0;
  std::vector<std::uint8_t> buffer(33, 0xEE);
  EXPECT_EQ(gauge.ReadSMBusBlock_(0x2F, buffer, length, bus.address), kEio) << "no row selected yet";
  EXPECT_EQ(bus.WriteBlock(0x2F, std::vector<std::uint8_t>(32, 0)), kEio);

  EXPECT_EQ(bus.ReadRow(0), Bytes(InitialDataFlashRow(Scenario{}, 0)));
  EXPECT_EQ(bus.ReadRow(15)[12], 0x20);

  const DataFlashRowBytes row = DistinctRow();
  EXPECT_EQ(bus.WriteRow(7, row), 0);
  EXPECT_EQ(gauge.DataFlashRow(7), row);
  EXPECT_EQ(bus.ReadRow(7), Bytes(row));
  EXPECT_EQ(gauge.DataFlashRow(6), InitialDataFlashRow(Scenario{}, 6));
  EXPECT_EQ(gauge.DataFlashRow(8), InitialDataFlashRow(Scenario{}, 8));

  // a block read fills only what the reply holds, and no more than the buffer
  buffer.assign(40, 0xEE);
  length = 0;
  ASSERT_EQ(gauge.ReadSMBusBlock_(0x2F, buffer, length, bus.address), 0);
  EXPECT_EQ(length, 32);
  EXPECT_EQ(buffer[32], 0xEE);
  // The 5-byte buffer gets the first five row bytes, and the reported length is 5, so Bus::Block
  // does not pad it.
  EXPECT_EQ(bus.Block(0x2F, 5), std::vector<std::uint8_t>(row.begin(), row.begin() + 5));

  // a write of any length but 32, or past the caller's span, stores nothing
  for (std::size_t size : {0U, 31U, 33U}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(bus.WriteBlock(0x2F, std::vector<std::uint8_t>(size, 0x55)), kEio);
  }
  const std::vector<std::uint8_t> shortSpan(16, 0x55);
  // The stated length 32 exceeds the 16-byte span, so the write is refused before any byte is
  // copied.
  EXPECT_EQ(gauge.WriteSMBusBlock(0x2F, shortSpan, 32, bus.address), kEio);
  EXPECT_EQ(gauge.DataFlashRow(7), row);
  // DataFlashRow checks its index and throws std::out_of_range outside 0..255.
  EXPECT_THROW(gauge.DataFlashRow(256), std::out_of_range);
  EXPECT_THROW(gauge.DataFlashRow(-1), std::out_of_range);
}

TEST(SimulatedGauge, IdentificationReply) {
  SimulatedGauge gauge;
  Bus bus(gauge);
  bus.Identify();
  EXPECT_EQ(bus.Block(0x2F, 129), (std::vector<std::uint8_t>{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0, 0, 0, 0}));
  EXPECT_EQ(bus.Block(0x2F, 4), (std::vector<std::uint8_t>{0x0A, 0x31, 0x02, 0x05}));
  EXPECT_EQ(bus.WriteBlock(0x2F, std::vector<std::uint8_t>(32, 0)), kEio) << "no row to write to";
  EXPECT_EQ(bus.ReadRow(0).size(), 32U) << "a row selection switches 0x2F back to rows";

  // A reply longer than the default eleven bytes is returned whole, here 13 bytes.
  SimulatedGauge other(Parsed("[identity]\nreply = 0A 31 02 05 00 1C 00 00 00 00 01 12 0B\n"));
  Bus otherBus(other);
  for (int command : {0x20, 0x22}) otherBus.WriteBlock(static_cast<std::int16_t>(command), std::vector<std::uint8_t>(62, 0));
  HostCode rc = 0;
  otherBus.Block(0x2F, 129, &rc);
  EXPECT_EQ(rc, kEio) << "out of order: not armed";
  otherBus.Identify();
  EXPECT_EQ(otherBus.Block(0x2F).size(), 13U);
}

// With macCommand 0x44, MAC words are taken on 0x44 as well as 0x00. Other commands are refused
// with kEio and change no state.
TEST(SimulatedGauge, MacWordsOnTheConfiguredCommand) {
  SimulatedGauge gauge(Parsed("[identity]\nmacCommand = 0x44\n"));
  Bus bus(gauge);
  EXPECT_EQ(bus.Mac(0x002D, 0x44), 0);
  EXPECT_TRUE(gauge.InCalibrationMode());
  EXPECT_EQ(bus.Mac(0x010F, 0x00), 0) << "0x00 still takes manufacturer-access words";
  EXPECT_EQ(bus.Block(0x2F)[12], 0x20);
  EXPECT_EQ(bus.Mac(0x002D, 0x45), kEio);
  EXPECT_TRUE(gauge.InCalibrationMode());
}

// A transfer to any address but kAddress gets kEnxio and changes nothing, and the caller's address
// argument is left as it was. Each refused transfer still counts and queues one pending error, and
// CheckForError drains them one per call.
TEST(SimulatedGauge, TransfersToAnotherAddressAreNotAcknowledged) {
  SimulatedGauge gauge;
  std::int16_t address = 0x16;
  std::int16_t word = 0x1234;
  EXPECT_EQ(gauge.ReadSMBusWord_(0x0D, word, address), kEnxio);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(gauge.WriteSMBusWord_(0x00, 0x002D, address), kEnxio);
  EXPECT_FALSE(gauge.InCalibrationMode());
  EXPECT_EQ(address, 0x16);
  EXPECT_EQ(gauge.lastError(), kEnxio);
  EXPECT_EQ(gauge.CheckForError(), kEnxio);
  EXPECT_EQ(gauge.CheckForError(), kEnxio);
  EXPECT_EQ(gauge.CheckForError(), 0);
  EXPECT_EQ(gauge.transfers(), 2U);
}

// Each reading, before and after writing the constant that corrects it, compared with the bench value.
TEST(SimulatedGauge, CalibrationConstantsMakeTheGaugeReadTrue) {
  // With zero current, ccOffsetRaw -72 and boardRaw -70, the current word reads 2 before any
  // constant is written.
  SimulatedGauge gauge(Parsed("[bench]\ncurrent = 0\nccOffsetRaw = -72\nboardRaw = -70\n"));
  Bus bus(gauge);
  bus.Mac(0x002D);
  auto row = gauge.DataFlashRow(0);

  // coulomb counter offset: raw offset x 16 into bytes 8-9, high byte first
  EXPECT_EQ(bus.Word(0x0A), 2);
  bus.Mac(0xF082);
  const auto offsetBlock = bus.Block(0x23);
  const WordBytes cc = SplitWord(static_cast<std::int16_t>(JoinWord(offsetBlock[3], offsetBlock[2]) * 16));
  row[8] = cc.high;
  row[9] = cc.low;
  // The whole row is written back each time, so constants stored earlier stay in place as the next
  // one is added.
  ASSERT_EQ(bus.WriteRow(0, row), 0);
  EXPECT_EQ(bus.Word(0x0A), 1);

  // board offset: raw x 16 - stored offset into byte 12
  bus.Mac(0xF081);
  const auto rawBlock = bus.Block(0x23);
  // The board constant subtracts the offset already stored in bytes 8-9, read back high byte
  // first, and only its low byte goes into byte 12.
  const int board = JoinWord(rawBlock[3], rawBlock[2]) * 16 - JoinWord(row[8], row[9]);
  row[12] = static_cast<std::uint8_t>(board & 0xFF);
  ASSERT_EQ(bus.WriteRow(0, row), 0);
  EXPECT_EQ(bus.Word(0x0A), 0);

  // pack current: gain x actual / measured into bytes 0-3
  std::string error;
  // SetBench changes a bench value while the gauge runs, and reports errors in the same key:
  // message form as SetBenchValue.
  ASSERT_TRUE(gauge.SetBench("current", "-2000", &error)) << error;
  const std::int16_t measured = bus.Word(0x0A);
  EXPECT_EQ(measured, -1953);
  // The new gain is the old 0.4768 scaled by true over measured current, -2000 / -1953.
  // EncodeF4Hex yields hex digits that the loop splits, two at a time, into bytes 0-3 in order.
  const std::string gain = *EncodeF4Hex(-2000.0 * 0.4768 / measured);
  for (std::size_t i = 0; i < 4; ++i) row[i] = static_cast<std::uint8_t>(std::stoi(gain.substr(2 * i, 2), nullptr, 16));
  ASSERT_EQ(bus.WriteRow(0, row), 0);
  EXPECT_EQ(bus.Word(0x0A), -2000);

  // voltage: true - measured into byte 15
  EXPECT_EQ(bus.Word(0x09), 3990);
  row[15] = 10;
  ASSERT_EQ(bus.WriteRow(0, row), 0);
  EXPECT_EQ(bus.Word(0x09), 4000);

  // temperatures: (true - measured) x 10 into byte 13 (internal) and 14 (external)
  EXPECT_EQ(bus.Word(0x08), 2972);
  row[13] = 10;
  ASSERT_EQ(bus.WriteRow(0, row), 0);
  EXPECT_EQ(bus.Word(0x08), 2982);

  // Setting bit 0 of byte 12 in row 15 selects the external sensor for word 0x08.
  auto select = gauge.DataFlashRow(15);
  select[12] |= 0x01;
  ASSERT_EQ(bus.WriteRow(15, select), 0);
  EXPECT_EQ(bus.Word(0x08), 2997) << "external sensor: (25.0 + 1.5) C";
  // -15 tenths cancels the +1.5 C external error, and the cast stores it as its two's-complement
  // byte.
  row[14] = static_cast<std::uint8_t>(-15);
  ASSERT_EQ(bus.WriteRow(0, row), 0);
  EXPECT_EQ(bus.Word(0x08), 2982);

  ASSERT_TRUE(gauge.SetBench("externalTemperature", "30", &error));
  EXPECT_EQ(bus.Word(0x08), 3032) << "bench values change while the gauge runs";
  EXPECT_FALSE(gauge.SetBench("externalTemperature", "warm", &error));
  EXPECT_EQ(error, "externalTemperature: \"warm\" is not a number");
}

// Each [faults] key of a scenario file, and what the control sees on the bus because of it.
TEST(SimulatedGauge, ScenarioFaults) {
  // Each case builds a fresh gauge from its scenario and runs its check. The lambdas capture
  // nothing, so they convert to the plain function pointer.
  const struct {
    const char* name;
    const char* scenario;
    void (*check)(SimulatedGauge& gauge, Bus& bus);
  } faults[] = {
      {"absent", "[faults]\nabsent = 1\n",
       [](SimulatedGauge& gauge, Bus& bus) {
         EXPECT_EQ(bus.Word(0x0D, kEnxio), 0x7777);
         EXPECT_EQ(bus.Mac(0x002D), kEnxio);
         EXPECT_EQ(gauge.CheckForError(), kEnxio);
         EXPECT_EQ(gauge.CheckForError(), kEnxio);
         EXPECT_EQ(gauge.CheckForError(), 0);
       }},
      {"sealed", "[faults]\nsealed = 1\n",
       [](SimulatedGauge& gauge, Bus& bus) {
         // When sealed, a row write reports success but stores nothing and queues no error.
         EXPECT_EQ(bus.WriteRow(0, DistinctRow()), 0);
         EXPECT_EQ(gauge.DataFlashRow(0), InitialDataFlashRow(Scenario{}, 0));
         EXPECT_EQ(gauge.CheckForError(), 0);
       }},
      {"fail @N and @N+", "[faults]\nfail = read-block:0x2F@2, write-word:0x00@3+\n",
       [](SimulatedGauge& gauge, Bus& bus) {
         HostCode rc = 0;
         EXPECT_EQ(bus.ReadRow(0).size(), 32U);
         // The first block read, inside ReadRow, was call 1. This is call 2, which @2 fails while
         // leaving the buffer untouched, and the next read succeeds again.
         const auto untouched = bus.Block(0x2F, 33, &rc);
         EXPECT_EQ(rc, kEio);
         EXPECT_EQ(untouched, std::vector<std::uint8_t>(33, 0xEE));
         bus.Block(0x2F, 33, &rc);
         EXPECT_EQ(rc, 0);
         // ReadRow's row selection was word write 1 on 0x00, so this is call 2. From call 3 on,
         // @3+ fails every write.
         EXPECT_EQ(bus.Mac(0x002D), 0) << "second word write";
         EXPECT_EQ(bus.Mac(0x002D), kEio) << "third word write";
         EXPECT_EQ(bus.Mac(0x002D), kEio);
         EXPECT_TRUE(gauge.InCalibrationMode()) << "failed writes are not applied";
       }},
      {"fail every time", "[faults]\nfail = read-word:0x0D\n",
       [](SimulatedGauge&, Bus& bus) {
         // Without @N, every read of 0x0D fails while other commands still answer.
         for (int i = 0; i < 3; ++i) bus.Word(0x0D, kEio);
         bus.Word(0x09);
       }},
      {"blockLength", "[faults]\nblockLength = 0x2F:31\n",
       [](SimulatedGauge& gauge, Bus& bus) {
         // blockLength 0x2F:31 cuts the row reply to its first 31 bytes.
         EXPECT_EQ(bus.ReadRow(0),
                   std::vector<std::uint8_t>(gauge.DataFlashRow(0).begin(), gauge.DataFlashRow(0).end() - 1));
       }},
      {"rawOutput = never", "[faults]\nrawOutput = never\n",
       [](SimulatedGauge&, Bus& bus) {
         // never keeps block 0x23 at 8 bytes for both raw types, even in calibration mode.
         bus.Mac(0x002D);
         bus.Mac(0xF081);
         EXPECT_EQ(bus.Block(0x23).size(), 8U);
         bus.Mac(0xF082);
         EXPECT_EQ(bus.Block(0x23).size(), 8U);
       }},
      {"rawOutput = stuck-sequence", "[faults]\nrawOutput = stuck-sequence\n",
       [](SimulatedGauge&, Bus& bus) {
         // stuck-sequence keeps byte 0 at 0 on every block instead of advancing it.
         bus.Mac(0x002D);
         bus.Mac(0xF081);
         for (int i = 0; i < 3; ++i) {
           const auto block = bus.Block(0x23);
           ASSERT_EQ(block.size(), 10U);
           EXPECT_EQ(block[0], 0);
           EXPECT_EQ(block[1], 1);
         }
       }},
      {"rawOutput = never-ends", "[faults]\nrawOutput = never-ends\n",
       [](SimulatedGauge&, Bus& bus) {
         // never-ends returns raw blocks before calibration mode and after 0xF080 or leaving the
         // mode, while 0xF082 still switches the type to 2.
         EXPECT_EQ(bus.Block(0x23).size(), 10U);
         bus.Mac(0x002D);
         bus.Mac(0xF082);
         EXPECT_EQ(bus.Block(0x23)[1], 2);
         bus.Mac(0xF080);
         EXPECT_EQ(bus.Block(0x23).size(), 10U);
         bus.Mac(0x002D);
         EXPECT_EQ(bus.Block(0x23).size(), 10U);
       }},
      {"calibrationMode = refuse", "[faults]\ncalibrationMode = refuse\n",
       [](SimulatedGauge&, Bus& bus) {
         // refuse acknowledges 0x002D, but the mode bit stays clear and raw output cannot start.
         EXPECT_EQ(bus.Mac(0x002D), 0);
         EXPECT_EQ(bus.Word(0xB1), 0);
         bus.Mac(0xF081);
         EXPECT_EQ(bus.Block(0x23).size(), 8U);
       }},
      {"pendingErrors", "[faults]\npendingErrors = 2\n",
       [](SimulatedGauge& gauge, Bus&) {
         // The errors are queued before any transfer, and CheckForError returns nonzero until both
         // are drained.
         EXPECT_NE(gauge.CheckForError(), 0);
         EXPECT_NE(gauge.CheckForError(), 0);
         EXPECT_EQ(gauge.CheckForError(), 0);
       }},
      {"pendingErrors forever", "[faults]\npendingErrors = -1\n",
       [](SimulatedGauge& gauge, Bus&) {
         // With -1, CheckForError stays nonzero; all 100 calls returning nonzero show the queue
         // does not run out.
         for (int i = 0; i < 100; ++i) ASSERT_NE(gauge.CheckForError(), 0);
       }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    SimulatedGauge gauge(Parsed(fault.scenario));
    Bus bus(gauge);
    fault.check(gauge, bus);
  }
}

// Counts the signals raised in the process while it lives, and restores the old handler.
class SignalCounter {
 public:
  // count_ is one static shared by every instance, so it is reset here, and two live counters
  // would count each other's signals. Copying is deleted so the old handler is restored exactly
  // once.
  explicit SignalCounter(int signal) : signal_(signal), previous_(std::signal(signal, &Count)) { count_ = 0; }
  ~SignalCounter() { std::signal(signal_, previous_); }
  SignalCounter(const SignalCounter&) = delete;
  SignalCounter& operator=(const SignalCounter&) = delete;
  int count() const { return count_; }

 private:
  // The plain assignment avoids ++ on a volatile, which C++20 deprecates, and a volatile
  // sig_atomic_t is what a handler may write.
  static void Count(int) { count_ = count_ + 1; }
  static inline volatile std::sig_atomic_t count_ = 0;
  int signal_;
  void (*previous_)(int);
};

// SIGHUP@2 raises the signal once, as transfer 2 begins, and later transfers raise nothing.
TEST(SimulatedGauge, ScenarioSignalIsRaisedAsItsTransferBegins) {
  SimulatedGauge gauge(Parsed("[faults]\nsignal = SIGHUP@2\n"));
  Bus bus(gauge);
  SignalCounter hangups(SIGHUP);
  EXPECT_EQ(bus.Word(0x0D), 50);
  EXPECT_EQ(hangups.count(), 0);
  EXPECT_EQ(bus.Word(0x09), 3990) << "the transfer is answered as usual";
  EXPECT_EQ(hangups.count(), 1);
  EXPECT_EQ(bus.Word(0x0D), 50);
  EXPECT_EQ(hangups.count(), 1);
}

// InjectFault arms one fault for transfer number at, counting from 1. HostCode fails that transfer
// with kEio. ShortBlock affects only a block read, cutting the row to 31 bytes, and WriteNack
// affects only writes, returning kEnxio. A refused row selection leaves no row, so the later row
// read and write fail with kEio as well.
TEST(SimulatedGauge, InjectedFaultsHitTheNthTransfer) {
  // kind, transfer: 1 word read 0x0D, 2 row request, 3 row read, 4 row write; expected rcs, row stored
  const struct {
    FaultKind kind;
    std::uint64_t at;
    HostCode rc[4];
    std::size_t rowLength;
    bool stored;
  } rows[] = {
      {FaultKind::HostCode, 1, {kEio, 0, 0, 0}, 32, true},
      {FaultKind::HostCode, 3, {0, 0, kEio, 0}, 0, true},
      {FaultKind::HostCode, 4, {0, 0, 0, kEio}, 32, false},
      {FaultKind::ShortBlock, 3, {0, 0, 0, 0}, 31, true},
      {FaultKind::ShortBlock, 1, {0, 0, 0, 0}, 32, true},
      {FaultKind::ShortBlock, 4, {0, 0, 0, 0}, 32, true},
      {FaultKind::WriteNack, 4, {0, 0, 0, kEnxio}, 32, false},
      {FaultKind::WriteNack, 2, {0, kEnxio, kEio, kEio}, 0, false},
      {FaultKind::WriteNack, 3, {0, 0, 0, 0}, 32, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(r.kind) << " at " << r.at);
    SimulatedGauge gauge;
    gauge.InjectFault(r.at, r.kind);
    Bus bus(gauge);
    std::int16_t word = 0x7777;
    EXPECT_EQ(gauge.ReadSMBusWord_(0x0D, word, bus.address), r.rc[0]);
    // A failed read leaves the 0x7777 prefill, and a good one returns the default rsoc of 50.
    EXPECT_EQ(word, r.rc[0] == 0 ? 50 : 0x7777);
    EXPECT_EQ(bus.Mac(0x0100), r.rc[1]);
    HostCode rc = 0;
    const auto read = bus.Block(0x2F, 33, &rc);
    EXPECT_EQ(rc, r.rc[2]);
    if (rc == 0) {
      EXPECT_EQ(read.size(), r.rowLength);
    } else {
      EXPECT_EQ(read, std::vector<std::uint8_t>(33, 0xEE));
    }
    EXPECT_EQ(bus.WriteBlock(0x2F, Bytes(DistinctRow())), r.rc[3]);
    EXPECT_EQ(gauge.DataFlashRow(0) == DistinctRow(), r.stored);
    EXPECT_EQ(gauge.transfers(), 4U);
    // Draining CheckForError counts the queued errors. Each failed transfer, including those that
    // fail only because an earlier fault left no row, must leave exactly one.
    int pending = 0;
    while (gauge.CheckForError() != 0) ++pending;
    int failed = 0;
    for (HostCode code : r.rc) failed += code != 0 ? 1 : 0;
    EXPECT_EQ(pending, failed) << "every failed transfer leaves one pending error";
    EXPECT_EQ(gauge.transfers(), 4U) << "CheckForError is not a transfer";
  }
}

}  // namespace
}  // namespace kv

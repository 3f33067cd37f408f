// Raw voltage and temperatures: the select-bit round trip through row 15, failures and timing.
#include "gauge/raw_readout.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <span>

#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "support/fake_host_link.h"

namespace kv {
namespace {

using test::Call;
using test::FakeHostLink;
using test::Op;

// BenchLink turns its raw output on and off on MAC writes of the two commands below.
constexpr std::int16_t kMac = 0x44;
constexpr std::int16_t kExitCal = -3968;    // 0xF080
constexpr std::int16_t kOutputCal = -3967;  // 0xF081
constexpr std::int16_t kInternalWord = 2972;  // 24.00 C
constexpr std::int16_t kExternalWord = 2997;  // 26.50 C

using Row = std::array<std::uint8_t, 32>;

// Byte i is 0x11 + 7 x i modulo 256, distinct over 32 positions because 7 is odd, so a moved or
// altered byte shows. Byte 12, the select byte, is then replaced.
Row DistinctRow(std::uint8_t selectByte) {
  Row row{};
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(0x11 + 7 * i);
  row[12] = selectByte;
  return row;
}

// A gauge as far as this readout sees it: raw output on 0x23, row 15 on 0x2F,
// command 0x08 reporting the sensor that bit 0 of row byte 12 selects.
class BenchLink : public FakeHostLink {
 public:
  // Select byte 0x20 has bit 0 clear, so command 0x08 answers with the internal word.
  Row row15 = DistinctRow(0x20);
  bool sealed = false;            // block writes are ignored
  bool sequenceStuck = false;     // raw output never gets going
  bool neverLeaves = false;       // raw output cannot be ended
  // Bytes delivered per read of 0x2F, taken from the front of row15; fewer than 32 makes a short
  // row.
  std::size_t rowReadLength = 32;
  // The n-th call (1-based) of an operation on a command fails.
  std::map<std::pair<Op, std::int16_t>, int> failAt;

  // Each override counts its call through Arm first, so a scheduled failure hits this very
  // transfer.
  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) override {
    Arm(Op::ReadWord, command);
    // The reply depends on byte 12 of the stored row at the moment of the read, so the order of
    // the two temperature words follows the select bit as it stands.
    if (command == 0x08) SetWord(0x08, (row15[12] & 1) != 0 ? kExternalWord : kInternalWord);
    if (command == 0x09) SetWord(0x09, 3990);
    return FakeHostLink::ReadSMBusWord_(command, word, targetAddress);
  }
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) override {
    Arm(Op::WriteWord, command);
    // MAC writes of the exit and output commands turn the simulated raw output off and on.
    if (command == kMac && word == kExitCal) rawOutput_ = false;
    if (command == kMac && word == kOutputCal) rawOutput_ = true;
    return FakeHostLink::WriteSMBusWord_(command, word, targetAddress);
  }
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override {
    Arm(Op::ReadBlock, command);
    if (command == 0x23) {
      // While raw output runs, or can't be left, each 0x23 read gives a 10-byte type-1 block with
      // a rising sequence byte, or 0 when stuck. Otherwise the read gives an 8-byte block.
      if (rawOutput_ || neverLeaves) {
        const auto seq = static_cast<std::uint8_t>(sequenceStuck ? 0 : ++sequence_);
        SetBlock(0x23, {seq, 1, 0x10, 0xFF, 0, 0, 0, 0, 0, 0});
      } else {
        SetBlock(0x23, std::vector<std::uint8_t>(8));
      }
    }
    if (command == 0x2F) SetBlock(0x2F, {row15.begin(), row15.begin() + static_cast<std::ptrdiff_t>(rowReadLength)});
    return FakeHostLink::ReadSMBusBlock_(command, bytes, length, targetAddress);
  }
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& targetAddress) override {
    Arm(Op::WriteBlock, command);
    const HostCode rc = FakeHostLink::WriteSMBusBlock(command, bytes, length, targetAddress);
    // Only a successful, unsealed write of a full 32-byte row to 0x2F reaches row15, so on a
    // sealed gauge the read-back shows the old select byte.
    if (command == 0x2F && rc == 0 && !sealed && calls().back().data.size() == row15.size()) {
      std::copy(calls().back().data.begin(), calls().back().data.end(), row15.begin());
    }
    return rc;
  }

  // The temperature words delivered, in order.
  std::vector<std::int16_t> TemperatureReads() const {
    std::vector<std::int16_t> out;
    for (const auto& c : CallsOf(Op::ReadWord)) {
      // Failed reads are left out, so the list holds only words the readout actually received.
      if (c.command == 0x08 && c.rc == 0) out.push_back(c.word);
    }
    return out;
  }
  // The transfers of the readout itself, without raw-output control.
  std::vector<std::string> Readout() const {
    std::vector<std::string> out;
    for (const auto& line : Transcript()) {
      // Drops the MAC writes and the 0x23 reads, leaving only the readout's own transfers.
      if (line.rfind("W 0x44", 0) != 0 && line != "RB 0x23") out.push_back(line);
    }
    return out;
  }

 private:
  void Arm(Op op, std::int16_t command) {
    // Counts are 1-based and kept per operation and command, so failAt[{ReadWord, 0x08}] = 2 fails
    // only the second temperature read.
    const int n = ++counts_[{op, command}];
    auto it = failAt.find({op, command});
    // Arms one failure just before the base transfer runs.
    if (it != failAt.end() && it->second == n) Fail(op, command, 1);
  }
  bool rawOutput_ = false;
  int sequence_ = 0;
  std::map<std::pair<Op, std::int16_t>, int> counts_;
};

struct RawReadoutTest : ::testing::Test {
  RawReadoutTest() { Restart(); }
  // A fresh link per row; the clock is not reset, so recorded times are absolute, but Gap only
  // uses differences.
  void Restart() {
    link = std::make_shared<BenchLink>();
    context.hostLink = link;
    context.targetAddress = kGaugeAddress;
    context.macCommand = kMac;
    context.exitCalCommand = kExitCal;
    context.outputCalValuesCommand = kOutputCal;
    context.rawCalDataBlockSize = 10;
    // Stale values show which fields the readout overwrites.
    context.measuredCellVoltage = 1;
    context.measuredInternalTemperature = "stale";
    context.measuredExternalTemperature = "stale";
    messages.clear();
    times.clear();
    // Records the time of every call, error checks included, which is why Gap maps transcript
    // positions back to call indices.
    link->SetObserver([this](const Call&) { times.push_back(clock.Elapsed()); });
  }
  // Seconds from the n-th call matching `a` to the next call matching `b`.
  double Gap(const std::string& a, const std::string& b) const {
    const auto t = link->Transcript();
    // The search takes the first entry equal to a from the start, then the next entry equal to b
    // after it; a missing entry makes the at() calls throw.
    std::size_t i = 0;
    while (i < t.size() && t[i] != a) ++i;
    std::size_t j = i + 1;
    while (j < t.size() && t[j] != b) ++j;
    // Transcript() skips error checks; map back to the call index.
    std::vector<std::size_t> index;
    for (std::size_t k = 0; k < link->calls().size(); ++k) {
      if (link->calls()[k].op != Op::CheckForError) index.push_back(k);
    }
    return times.at(index.at(j)) - times.at(index.at(i));
  }

  std::shared_ptr<BenchLink> link;
  GaugeContext context;
  VirtualClock clock{1.0};
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};
  std::vector<double> times;
};

TEST_F(RawReadoutTest, ConsecutiveCallsAlternateTheSensorOrder) {
  // Kept so each iteration can check that only byte 12 of the row differs.
  const Row original = link->row15;
  // Voltage, a row request and read, the first temperature, a request and write of the changed
  // row, a request and read-back, then the second temperature.
  const std::vector<std::string> readout{"R 0x09", "W 0x00 0x010F", "RB 0x2F", "R 0x08",  "W 0x00 0x010F",
                                         "WB 0x2F 32", "W 0x00 0x010F", "RB 0x2F", "R 0x08"};
  // select byte before, temperature words in the order read, select byte after
  const struct { std::uint8_t before; std::vector<std::int16_t> order; std::uint8_t after; } calls[] = {
      {0x20, {kInternalWord, kExternalWord}, 0x21},
      {0x21, {kExternalWord, kInternalWord}, 0x20},
      {0x20, {kInternalWord, kExternalWord}, 0x21},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(static_cast<int>(c.before));
    link->ClearCalls();
    // The row is not reset between iterations, so each call starts from the byte the previous call
    // wrote.
    ASSERT_EQ(link->row15[12], c.before);
    EXPECT_EQ(ReadRawVoltageTemperature(gauge), 0);
    EXPECT_EQ(context.measuredCellVoltage, 3990);
    // The texts land in the same fields whichever sensor was read first.
    EXPECT_EQ(context.measuredInternalTemperature, "24.00");
    EXPECT_EQ(context.measuredExternalTemperature, "26.50");
    EXPECT_EQ(link->TemperatureReads(), c.order);
    EXPECT_EQ(link->Readout(), readout);
    Row expected = original;
    expected[12] = c.after;
    EXPECT_EQ(link->row15, expected);
  }
  EXPECT_TRUE(messages.messages().empty());
}

// Only bit 0 of byte 12 flips. With bit 0 clear at the start, the code waits 50 ms after the first
// temperature and 70 ms after the row write. With bit 0 set, it waits none and then 100 ms.
TEST_F(RawReadoutTest, SelectBitFlipsAloneWithTheBranchWaits) {
  // byte 12 before, byte 12 written, wait after the first temperature, wait after the block write
  const struct { std::uint8_t before; std::uint8_t written; double afterTemperature; double afterWrite; } rows[] = {
      {0x20, 0x21, 0.050, 0.070}, {0x00, 0x01, 0.050, 0.070}, {0x21, 0x20, 0.0, 0.100},
      {0xE1, 0xE0, 0.0, 0.100},   {0xFF, 0xFE, 0.0, 0.100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.before));
    Restart();
    link->row15 = DistinctRow(r.before);
    EXPECT_EQ(ReadRawVoltageTemperature(gauge), 0);
    EXPECT_EQ(link->row15, DistinctRow(r.written));
    // From the first temperature read to the next row request after it.
    EXPECT_NEAR(Gap("R 0x08", "W 0x00 0x010F"), r.afterTemperature, 0.001);
    EXPECT_NEAR(Gap("WB 0x2F 32", "W 0x00 0x010F"), r.afterWrite, 0.001);
  }
}

// Each row fails one transfer, and the readout returns 1 with that transfer's message alone.
TEST_F(RawReadoutTest, EachTransferFailureShowsItsMessageAndStops) {
  const char* kVoltage = "Error returning values of Voltage. Please check communications.";
  const char* kWord = "Error writing SMB Word. Please check communications.";
  const char* kBlock = "Error returning Block. Please check communications.";
  const char* kTemperature = "Error returning values of Temperature. Please check communications.";
  const char* kBlockWrite = "Error writing SMB Block. Please check communications.";
  // failing transfer (op, command, n-th), message, internal and external text, byte 12 on the gauge afterwards
  const struct {
    const char* name;
    Op op;
    std::int16_t command;
    int nth;
    const char* message;
    const char* internal;
    std::uint8_t selectAfter;
  } rows[] = {
      {"voltage read", Op::ReadWord, 0x09, 1, kVoltage, "0", 0x20},
      {"first row request", Op::WriteWord, 0x00, 1, kWord, "0", 0x20},
      {"row read", Op::ReadBlock, 0x2F, 1, kBlock, "0", 0x20},
      {"first temperature", Op::ReadWord, 0x08, 1, kTemperature, "0", 0x20},
      {"second row request", Op::WriteWord, 0x00, 2, kWord, "24.00", 0x20},
      {"row write", Op::WriteBlock, 0x2F, 1, kBlockWrite, "24.00", 0x20},
      {"third row request", Op::WriteWord, 0x00, 3, kWord, "24.00", 0x21},
      {"read-back", Op::ReadBlock, 0x2F, 2, kBlock, "24.00", 0x21},
      {"second temperature", Op::ReadWord, 0x08, 2, kTemperature, "24.00", 0x21},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Restart();
    link->failAt[{r.op, r.command}] = r.nth;
    EXPECT_EQ(ReadRawVoltageTemperature(gauge), 1);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{r.message});
    // "24.00" appears only when the failure comes after the first temperature read, which select
    // byte 0x20 makes the internal one. The external text stays "0" because the second read never
    // succeeds.
    EXPECT_EQ(context.measuredInternalTemperature, r.internal);
    EXPECT_EQ(context.measuredExternalTemperature, "0");
    // 0x21 once the row write has gone through.
    EXPECT_EQ(link->row15[12], r.selectAfter);
    // Stops at once: raw output is not left.
    EXPECT_EQ(link->calls().back().op, r.op);
    EXPECT_NE(link->calls().back().rc, 0);
  }
  // Checked once, after the last row, whose voltage read succeeded.
  EXPECT_EQ(context.measuredCellVoltage, 3990);
}

// On a sealed gauge the write goes out but the read-back shows the old byte, so the verification
// message follows the internal temperature. A 31-byte row is refused before any write or
// temperature read.
TEST_F(RawReadoutTest, RowThatDoesNotVerifyOrComesShortIsNotAccepted) {
  // sealed gauge, bytes per row read, message, row writes, internal temperature text
  const struct {
    const char* name;
    bool sealed;
    std::size_t rowLength;
    const char* message;
    std::size_t writes;
    const char* internal;
  } rows[] = {
      {"sealed", true, 32, "Writing SMBus block containing Temp bit failed verification.", 1, "24.00"},
      {"short row", false, 31, "Error returning Block. Please check communications.", 0, "0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Restart();
    link->sealed = r.sealed;
    link->rowReadLength = r.rowLength;
    EXPECT_EQ(ReadRawVoltageTemperature(gauge), 1);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{r.message});
    EXPECT_EQ(link->CallsOf(Op::WriteBlock).size(), r.writes);
    EXPECT_EQ(link->row15, DistinctRow(0x20));
    EXPECT_EQ(context.measuredInternalTemperature, r.internal);
    EXPECT_EQ(context.measuredExternalTemperature, "0");
  }
}

// Trouble entering or leaving raw output only shows a message. The readout still returns 0 with
// all values set and the select bit flipped. A stuck sequence shows the entry message twice, and
// the leaving text depends on which sensor was read first.
TEST_F(RawReadoutTest, RawOutputTroubleOnlyShowsItsMessage) {
  // stuck sequence, never leaves, select byte, messages
  const struct { const char* name; bool stuck; bool neverLeaves; std::uint8_t select; std::vector<std::string> texts; }
      rows[] = {
          {"entry fails", true, false, 0x20,
           {"Could not enter CEDV Raw Calibration mode", "Could not enter CEDV Raw Calibration mode"}},
          {"leaving fails, internal first", false, true, 0x20,
           {"Exiting Calibration mode failed. Calibration can be continued..."}},
          {"leaving fails, external first", false, true, 0x21,
           {"Exiting Calibration mode failed.Calibration can be continued..."}},
      };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Restart();
    link->sequenceStuck = r.stuck;
    link->neverLeaves = r.neverLeaves;
    link->row15 = DistinctRow(r.select);
    EXPECT_EQ(ReadRawVoltageTemperature(gauge), 0);
    EXPECT_EQ(messages.texts(), r.texts);
    EXPECT_EQ(context.measuredCellVoltage, 3990);
    EXPECT_EQ(context.measuredInternalTemperature, "24.00");
    EXPECT_EQ(context.measuredExternalTemperature, "26.50");
    EXPECT_EQ(link->row15[12], r.select ^ 1);
  }
}

// Words are deci-kelvin with 2732 as 0 C, printed with two decimals and at least two integer
// digits. So 2982 gives 25.00, 2735 gives 00.30 and 2700 gives -03.20. -1 is read as 65535, and
// (65535 - 2732) / 10 = 6280.30.
TEST(TemperatureText, DeciKelvinToDegreesCelsius) {
  // word, text
  const struct { std::int16_t word; const char* text; } rows[] = {
      {2982, "25.00"}, {2735, "00.30"}, {2700, "-03.20"}, {2732, "00.00"},
      {2972, "24.00"}, {3732, "100.00"}, {-1, "6280.30"},  // the word is taken as unsigned
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(TemperatureText(r.word), r.text);
  }
}

}  // namespace
}  // namespace kv

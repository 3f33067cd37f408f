// Calibration mode and raw output: what the gauge is sent, retry bounds and timing, in virtual time.
#include "gauge/cal_mode.h"

#include <gtest/gtest.h>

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

// A raw block: sequence byte, type byte, then distinct filler up to `length`.
struct RawReply {
  // First byte of the block, which the rows vary to show the sequence moving or stuck.
  std::uint8_t sequence;
  // Second byte of the block; going by the rows, entering raw output accepts type 1 and
  // ReadRawOffsetData accepts type 2.
  std::uint8_t type;
  // Bytes in the block; 10 matches context.rawCalDataBlockSize, and the rows refuse other lengths,
  // while on leaving an 8-byte block signals that raw output has ended.
  std::size_t length;
};

// Fills every byte with 0x30 plus its index, then overwrites bytes 0 and 1, so {5, 1, 4} gives
// {0x05, 0x01, 0x32, 0x33}; a length below 2 keeps only the bytes that exist.
std::vector<std::uint8_t> Block(const RawReply& r) {
  std::vector<std::uint8_t> b(r.length);
  for (std::size_t i = 0; i < r.length; ++i) b[i] = static_cast<std::uint8_t>(0x30 + i);
  if (r.length > 0) b[0] = r.sequence;
  if (r.length > 1) b[1] = r.type;
  return b;
}

std::vector<std::vector<std::uint8_t>> Blocks(const std::vector<RawReply>& replies) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& r : replies) out.push_back(Block(r));
  return out;
}

// `count` replies of `type` whose sequence byte keeps moving away from the change counter.
std::vector<RawReply> Moving(std::uint8_t type, int count, std::size_t length = 10) {
  // Sequence bytes run 0x40, 0x41 and so on, so no two consecutive replies share one.
  std::vector<RawReply> out;
  for (int i = 0; i < count; ++i) out.push_back({static_cast<std::uint8_t>(0x40 + i), type, length});
  return out;
}

std::vector<RawReply> Concat(std::vector<RawReply> a, const std::vector<RawReply>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Delivers blocks like FakeHostLink but reports a failure code for the next `codedReads` block reads.
class CodedReadLink : public FakeHostLink {
 public:
  // Number of upcoming block reads still to report code 9; at zero the base result passes through.
  int codedReads = 0;
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override {
    // The base read runs first, so the queued block is used up and its bytes delivered even when
    // the code is then replaced.
    const HostCode rc = FakeHostLink::ReadSMBusBlock_(command, bytes, length, targetAddress);
    if (codedReads > 0) {
      --codedReads;
      return 9;
    }
    return rc;
  }
};

struct CalModeTest : ::testing::Test {
  CalModeTest() { Attach(std::make_shared<CodedReadLink>()); }
  // Rewires the context to a new link with the command words the calibration routines send, and
  // records the virtual time of every block read.
  void Attach(std::shared_ptr<CodedReadLink> l) {
    link = std::move(l);
    context.hostLink = link;
    context.targetAddress = kGaugeAddress;
    context.macCommand = 0x44;
    context.calModeCommand = 0x2D;
    context.exitCalCommand = -3968;                   // 0xF080
    context.outputCalValuesCommand = -3967;           // 0xF081
    context.outputCalValuesforOffsetCommand = -3966;  // 0xF082
    context.rawCalDataBlockSize = 10;
    blockReadTimes.clear();
    link->SetObserver([this](const Call& c) {
      // Reads the clock member at call time, so after Restart swaps the clock the times come from
      // the new one.
      if (c.op == Op::ReadBlock) blockReadTimes.push_back(clock->Elapsed());
    });
  }
  void Restart() {
    clock = std::make_unique<VirtualClock>(1.0);  // near midnight's start, where a float clock is fine-grained
    // Built before Attach runs, over the same context, whose link Attach then replaces.
    gauge = std::make_unique<Gauge>(Gauge{context, *clock, messages});
    Attach(std::make_shared<CodedReadLink>());
  }

  std::shared_ptr<CodedReadLink> link;
  GaugeContext context;
  std::unique_ptr<VirtualClock> clock = std::make_unique<VirtualClock>(1.0);
  RecordingMessageBoxes messages;
  // Members initialize in declaration order, so context, clock and messages exist before this
  // Gauge is built from them.
  std::unique_ptr<Gauge> gauge = std::make_unique<Gauge>(Gauge{context, *clock, messages});
  std::vector<double> blockReadTimes;
};

// Each row reads status word 0xB1. Only when bit 15 is clear or the first read fails is 0x2D
// written through 0x44 and the status read again. inCalMode then takes bit 15 of the final read
// and overwrites its starting value, as the refused row shows.
TEST_F(CalModeTest, QueryRequestsCalibrationModeOnlyWhenBit15IsClear) {
  // 0xB1 replies, first read fails, flag before, flag after, transcript, seconds
  const struct {
    const char* name;
    std::vector<std::int16_t> status;
    bool firstReadFails;
    Bool16 before;
    Bool16 after;
    std::vector<std::string> transcript;
    double seconds;
  } rows[] = {
      {"already in the mode", {std::int16_t(0x8000)}, false, kFalse, kTrue, {"R 0xB1"}, 0.07},
      {"all bits set", {-1}, false, kFalse, kTrue, {"R 0xB1"}, 0.07},
      {"granted", {0x0001, std::int16_t(0x8001)}, false, kFalse, kTrue, {"R 0xB1", "W 0x44 0x002D", "R 0xB1"}, 0.26},
      {"refused", {0x0000, 0x4000}, false, kTrue, kFalse, {"R 0xB1", "W 0x44 0x002D", "R 0xB1"}, 0.26},
      {"failed first read", {std::int16_t(0x8000)}, true, kFalse, kTrue, {"R 0xB1", "W 0x44 0x002D", "R 0xB1"}, 0.26},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Restart();
    // One pending host error accounts for the two leading "E" entries in every expected
    // transcript.
    link->SetPendingErrors(1);
    link->QueueWords(0xB1, r.status);
    if (r.firstReadFails) link->Fail(Op::ReadWord, 0xB1);
    context.inCalMode = r.before;
    QueryCalibrationStatus(*gauge);
    EXPECT_EQ(context.inCalMode, r.after);
    std::vector<std::string> expected{"E", "E"};
    expected.insert(expected.end(), r.transcript.begin(), r.transcript.end());
    EXPECT_EQ(link->Transcript(true), expected);
    // A single status read takes 0.07 s in all; the request-and-reread path takes 0.26 s.
    EXPECT_NEAR(clock->Elapsed(), r.seconds, 0.001);
  }
  EXPECT_TRUE(messages.messages().empty());
}

// At most 12 block reads; the first comes at 2.16 s and each later one 1.16 s after it, so 4 reads
// end at 2.16 + 3 x 1.16 = 5.64 s and 12 at 14.92 s. A good first block still costs four reads. A
// good block first seen on read 11 succeeds, but one first seen on read 12 fails. A constant
// sequence byte of 5 passes where 0 never does.
TEST_F(CalModeTest, EnterRawCalibrationOutputNeedsThreeSequenceChanges) {
  // block replies, result, block reads, seconds
  const struct {
    const char* name;
    std::vector<RawReply> replies;
    int result;
    std::size_t reads;
    double seconds;
  } rows[] = {
      {"good first block still costs three requests", Moving(1, 4), 0, 4, 5.64},
      {"stuck sequence equal to the counter", {{0, 1, 10}}, 1, 12, 14.92},
      {"constant sequence byte counts as changes", {{5, 1, 10}}, 0, 4, 5.64},
      {"good on pass 10", Concat(Moving(2, 10), Moving(1, 1)), 0, 11, 13.76},
      {"good only on the last pass still fails", Concat(Moving(2, 11), Moving(1, 1)), 1, 12, 14.92},
      {"wrong length", Moving(1, 20, 9), 1, 12, 14.92},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Restart();
    // The single-reply rows rely on the same block coming back on every later read of 0x23.
    link->QueueBlocks(0x23, Blocks(r.replies));
    EXPECT_EQ(EnterRawCalibrationOutput(*gauge), r.result);
    EXPECT_EQ(blockReadTimes.size(), r.reads);
    EXPECT_NEAR(clock->Elapsed(), r.seconds, 0.002);
    // rawCalData keeps the bytes of the last block read, even when the result is a failure.
    const std::vector<std::uint8_t> last = link->CallsOf(Op::ReadBlock).back().data;
    EXPECT_TRUE(std::equal(last.begin(), last.end(), context.rawCalData.begin()));
  }
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(CalModeTest, EnterRawCalibrationOutputRequestsAndWaits) {
  // Each pass writes the exit command, the word 1 and the output command through 0x44, then reads
  // 0x23.
  link->QueueBlocks(0x23, Blocks(Moving(1, 4)));
  ASSERT_EQ(EnterRawCalibrationOutput(*gauge), 0);
  const std::vector<std::string> request{"W 0x44 0xF080", "W 0x44 0x0001", "W 0x44 0xF081", "RB 0x23"};
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), request.begin(), request.end());
  EXPECT_EQ(link->Transcript(), expected);
  // The first request waits 1000 ms more than the repeated ones.
  ASSERT_EQ(blockReadTimes.size(), 4U);
  EXPECT_NEAR(blockReadTimes[0], 2.16, 0.001);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_NEAR(blockReadTimes[i] - blockReadTimes[i - 1], 1.16, 0.001);
}

// A 10-byte type-2 block is taken at once, with at most 7 reads. The first read comes at 1.28 s
// and each repeat 1.19 s later, so a failure ends at 1.28 + 6 x 1.19 = 8.42 s. A good block first
// seen on read 7 still fails. Host code 9 on the first read does not stop a good block from being
// taken.
TEST_F(CalModeTest, ReadRawOffsetData) {
  // block replies, coded first read, result, block reads, seconds
  const struct {
    const char* name;
    std::vector<RawReply> replies;
    bool codedFirstRead;
    int result;
    std::size_t reads;
    double seconds;
  } rows[] = {
      {"good first block returns at once", {{0, 2, 10}}, false, 0, 1, 1.28},
      {"good first block with a host code passes the loop's first check", {{0, 2, 10}}, true, 0, 1, 1.28},
      {"good on pass 5", Concat(Moving(1, 5), Moving(2, 1)), false, 0, 6, 1.28 + 5 * 1.19},
      {"good only on the last pass still fails", Concat(Moving(1, 6), Moving(2, 1)), false, 1, 7, 1.28 + 6 * 1.19},
      {"never good", Moving(1, 10), false, 1, 7, 1.28 + 6 * 1.19},
      {"wrong length", {{0, 2, 11}}, false, 1, 7, 1.28 + 6 * 1.19},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Restart();
    link->QueueBlocks(0x23, Blocks(r.replies));
    // Only the first block read gets code 9, and only when the row asks for it.
    link->codedReads = r.codedFirstRead ? 1 : 0;
    EXPECT_EQ(ReadRawOffsetData(*gauge), r.result);
    EXPECT_EQ(blockReadTimes.size(), r.reads);
    EXPECT_NEAR(clock->Elapsed(), r.seconds, 0.002);
  }
  // The first request writes the offset command twice, a repeated one once.
  Restart();
  // One type-1 block and then a good type-2 block force exactly one repeat, so the first and the
  // repeated request can be compared.
  link->QueueBlocks(0x23, Blocks(Concat(Moving(1, 1), Moving(2, 1))));
  ASSERT_EQ(ReadRawOffsetData(*gauge), 0);
  EXPECT_EQ(link->Transcript(), (std::vector<std::string>{"W 0x44 0xF080", "W 0x44 0x0001", "W 0x44 0xF082",
                                                          "W 0x44 0xF082", "RB 0x23", "W 0x44 0xF080",
                                                          "W 0x44 0x0001", "W 0x44 0xF082", "RB 0x23"}));
  // The type byte of the accepted block ends up in rawCalData.
  EXPECT_EQ(context.rawCalData[1], 2);
}

// The first request makes two reads within 0.29 s, and each repeat adds one read 0.22 s later, up
// to 8 reads in all. An 8-byte block seen only on read 8 still fails.
TEST_F(CalModeTest, LeaveRawCalibrationOutput) {
  // lengths answered by 0x23, result, block reads, seconds
  const struct {
    const char* name;
    std::vector<std::size_t> lengths;
    int result;
    std::size_t reads;
    double seconds;
  } rows[] = {
      {"already out", {8}, 0, 2, 0.29},
      {"out at the second read", {10, 8}, 0, 2, 0.29},
      {"out after three repeats", {10, 10, 10, 10, 8}, 0, 5, 0.29 + 3 * 0.22},
      {"out only on the last pass still fails", {10, 10, 10, 10, 10, 10, 10, 8}, 1, 8, 0.29 + 6 * 0.22},
      {"never out", {10}, 1, 8, 0.29 + 6 * 0.22},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Restart();
    std::vector<RawReply> replies;
    for (std::size_t n : r.lengths) replies.push_back({0, 1, n});
    link->QueueBlocks(0x23, Blocks(replies));
    // A marker fill, so the check at the end of the loop shows that leaving never writes
    // rawCalData.
    context.rawCalData.fill(0xAA);
    EXPECT_EQ(LeaveRawCalibrationOutput(*gauge), r.result);
    EXPECT_EQ(blockReadTimes.size(), r.reads);
    EXPECT_NEAR(clock->Elapsed(), r.seconds, 0.002);
    for (std::uint8_t b : context.rawCalData) EXPECT_EQ(b, 0xAA);
  }
  // A repeated request writes the exit word without the 1.
  Restart();
  // Two full blocks, then an 8-byte one: both reads of the first request see 10 bytes, and one
  // repeat ends it.
  link->QueueBlocks(0x23, Blocks({{0, 1, 10}, {0, 1, 10}, {0, 1, 8}}));
  ASSERT_EQ(LeaveRawCalibrationOutput(*gauge), 0);
  EXPECT_EQ(link->Transcript(), (std::vector<std::string>{"W 0x44 0xF080", "W 0x44 0x0001", "RB 0x23", "RB 0x23",
                                                          "W 0x44 0xF080", "RB 0x23"}));
  EXPECT_TRUE(messages.messages().empty());
}

}  // namespace
}  // namespace kv

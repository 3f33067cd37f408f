// Device identification over a scripted host link, timed in virtual time.
#include "gauge/identify.h"

#include <gtest/gtest.h>

#include <optional>

#include "gauge/host_ops.h"
#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "support/fake_host_link.h"

namespace kv {
namespace {

using test::FakeHostLink;
using test::Op;

struct Pieces {
  std::string device, firmware, build, version;
  bool operator==(const Pieces&) const = default;
};

// Lets a failing EXPECT_EQ print the four pieces.
std::ostream& operator<<(std::ostream& os, const Pieces& p) {
  return os << p.device << " / " << p.firmware << " / " << p.build << " / " << p.version;
}

// Put into the context before each run; a refused reply must leave exactly these values.
const Pieces kEarlier{"d", "f", "b", "v"};

// A gauge with a scripted link whose identity pieces hold kEarlier.
struct Bench {
  // Not a test fixture itself, so the table test can build a fresh one per row, while
  // IdentifyFixture gets the same members through inheritance.
  Bench() {
    context.hostLink = link;
    context.targetAddress = kGaugeAddress;
    context.devicePiece = kEarlier.device;
    context.firmwarePiece = kEarlier.firmware;
    context.buildPiece = kEarlier.build;
    context.versionPiece = kEarlier.version;
  }
  Pieces pieces() const {
    return {context.devicePiece, context.firmwarePiece, context.buildPiece, context.versionPiece};
  }
  std::shared_ptr<FakeHostLink> link = std::make_shared<FakeHostLink>();
  GaugeContext context;
  VirtualClock clock;
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};
};

struct IdentifyFixture : ::testing::Test, Bench {};

// Pieces come from the first reply bytes: {0x0A, 0x31} gives device "A31", {0x02, 0x05} firmware
// "2_05", byte 6 = 7 build "7" and {0x00, 0x1C} version "001C". A 12-byte reply is refused, as are
// a 13-byte one whose byte 10 is 2, a 10-byte one and a failed read. Accepted replies take 0.9 s
// of virtual time, refused ones 0.4 s.
TEST(Identify, RepliesGivePiecesOrLeaveThemAlone) {
  // reply bytes, read fails, expected pieces (nothing: unchanged), virtual seconds spent
  const struct {
    std::vector<std::uint8_t> reply;
    bool readFails;
    std::optional<Pieces> expected;
    double seconds;
  } rows[] = {
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x00, 0x00, 0x00, 0x00}, false, Pieces{"A31", "2_05", "7", "001C"}, 0.9},
      // distinct bytes so a swapped or shifted byte shows
      {{0x1F, 0x0E, 0xAB, 0x3C, 0x4D, 0x5E, 0xC8, 0x77, 0x88, 0x99, 0xAA}, false, Pieces{"1F0E", "AB_3C", "200", "4D5E"}, 0.9},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x02, 12, 0x03}, false, Pieces{"000", "0_00", "12", "0000"}, 0.9},
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x00, 0x01, 0x02, 0x03, 0x04}, false, Pieces{"A31", "2_05", "0", "001C"}, 0.9},
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x08, 0x09, 0x0A, 0x01, 0x00, 0x15}, false, Pieces{"A31", "2_05", "15", "001C"}, 0.9},
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x08, 0x09, 0x0A, 0x01, 0x01, 0x05}, false, Pieces{"A31", "2_05", "15", "001C"}, 0.9},
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x08, 0x09, 0x0A, 0x01, 0x12, 0x0B}, false, Pieces{"A31", "2_05", "12B", "001C"}, 0.9},
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x08, 0x09, 0x0A, 0x01, 0x12}, false, std::nullopt, 0.4},
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x08, 0x09, 0x0A, 0x02, 0x12, 0x0B}, false, std::nullopt, 0.4},
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x08, 0x09, 0x0A}, false, std::nullopt, 0.4},
      {{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x00, 0x00, 0x00, 0x00}, true, std::nullopt, 0.4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "reply of " << r.reply.size() << " bytes, byte 6 = "
                                      << static_cast<int>(r.reply[6]) << ", read fails " << r.readFails);
    // A fresh bench per row, so link state, clock time and messages never carry over.
    Bench f;
    f.link->SetBlock(cmd::kDataFlashBlock, r.reply);
    if (r.readFails) f.link->Fail(Op::ReadBlock, cmd::kDataFlashBlock);
    IdentifyDevice(f.gauge);
    // nullopt means unchanged, so the expectation falls back to kEarlier.
    EXPECT_EQ(f.pieces(), r.expected.value_or(kEarlier));
    EXPECT_NEAR(f.clock.Elapsed(), r.seconds, 0.02);
    EXPECT_TRUE(f.messages.messages().empty());
  }
}

// Three 62-byte zero blocks go to 0x22, 0x20 and 0x22, then 0x2F is read once for 11 bytes, all at
// the gauge address.
TEST_F(IdentifyFixture, WakesTheGaugeThenReadsElevenBytesFrom0x2F) {
  link->SetBlock(cmd::kDataFlashBlock, {0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x00, 0x00, 0x00, 0x00});
  IdentifyDevice(gauge);
  EXPECT_EQ(link->Transcript(), (std::vector<std::string>{"WB 0x22 62", "WB 0x20 62", "WB 0x22 62", "RB 0x2F"}));
  for (const test::Call& call : link->calls()) {
    // Error checks are left out of the address and length checks.
    if (call.op == Op::CheckForError) continue;
    EXPECT_EQ(call.address, kGaugeAddress);
    if (call.op == Op::WriteBlock) {
      EXPECT_EQ(call.data, std::vector<std::uint8_t>(62, 0));
    } else {
      EXPECT_EQ(call.length, 11);
    }
  }
  // A clean run makes four error checks.
  EXPECT_EQ(link->CallsOf(Op::CheckForError).size(), 4U);
}

TEST_F(IdentifyFixture, SettleRestartsItsCountAfterAnErrorAndChecksAgainAtOnce) {
  link->SetBlock(cmd::kDataFlashBlock, {0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x00, 0x00, 0x00, 0x00});
  // Two errors turn up after the second clean check: the count starts again,
  // the errors are drained without a wait, and four clean rounds follow.
  int checks = 0;
  link->SetObserver([&](const test::Call& call) {
    if (call.op == Op::CheckForError && ++checks == 2) link->SetPendingErrors(2);
  });
  IdentifyDevice(gauge);
  // Checks 1 and 2 are clean, 3 and 4 drain the two errors and 5 to 8 are the four clean rounds
  // again. That adds two 0.1 s rounds to a clean run's 0.9 s.
  EXPECT_EQ(link->CallsOf(Op::CheckForError).size(), 8U);
  EXPECT_NEAR(clock.Elapsed(), 0.6 + 0.5, 0.02);
  EXPECT_EQ(pieces(), (Pieces{"A31", "2_05", "7", "001C"}));
}

TEST_F(IdentifyFixture, ErrorsPendingAtTheStartAreDrainedWithinTheFirstRound) {
  link->SetBlock(cmd::kDataFlashBlock, {0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x00, 0x00, 0x00, 0x00});
  link->SetPendingErrors(3);
  IdentifyDevice(gauge);
  // Three checks drain the errors with no wait and four clean checks follow, so the time matches a
  // clean run.
  EXPECT_EQ(link->CallsOf(Op::CheckForError).size(), 7U);
  EXPECT_NEAR(clock.Elapsed(), 0.9, 0.02);
}

TEST_F(IdentifyFixture, AHostThatNeverClearsItsErrorDoesNotHangIdentification) {
  link->SetBlock(cmd::kDataFlashBlock, {0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x00, 0x00, 0x00, 0x00});
  link->SetPendingErrors(-1);
  IdentifyDevice(gauge);
  // An error that never clears stops the checks at kMaxErrorChecks, yet the block is still read
  // once and the run takes 0.6 s.
  EXPECT_EQ(link->CallsOf(Op::CheckForError).size(), static_cast<std::size_t>(kMaxErrorChecks));
  EXPECT_EQ(link->CallsOf(Op::ReadBlock).size(), 1U);
  EXPECT_NEAR(clock.Elapsed(), 0.1 + 0.5, 0.02);
}

}  // namespace
}  // namespace kv

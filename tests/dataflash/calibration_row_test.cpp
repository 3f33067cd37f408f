// Calibration row read and verified write, against a scripted host link in virtual time.
#include "dataflash/calibration_row.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "support/fake_host_link.h"

namespace kv {
namespace {

using test::Call;
using test::FakeHostLink;
using test::Op;

constexpr std::int16_t kMac = 0x44;

std::vector<std::uint8_t> DistinctRow(std::uint8_t first, std::size_t n = 32) {
  std::vector<std::uint8_t> row(n);
  std::iota(row.begin(), row.end(), first);
  return row;
}

// What the control announced of row 0, in order: "read", "writing" or "read back", with the row.
class AnnouncedRows : public RowWatch {
 public:
  void RowRead(std::span<const std::uint8_t> row) override { heard.push_back({"read", {row.begin(), row.end()}}); }
  bool RowAboutToBeWritten(std::span<const std::uint8_t> row) override {
    heard.push_back({"writing", {row.begin(), row.end()}});
    return allowWrite;
  }
  void RowReadBack(std::span<const std::uint8_t> row) override {
    heard.push_back({"read back", {row.begin(), row.end()}});
  }
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> heard;
  bool allowWrite = true;
};

struct CalibrationRowTest : ::testing::Test {
  CalibrationRowTest() {
    context.rowWatch = announced;
    context.hostLink = link;
    context.targetAddress = kGaugeAddress;
    context.macCommand = kMac;
    context.exitCalCommand = -3968;
    context.rowReadSettleSeconds = 0.02F;
    link->SetBlock(0x23, std::vector<std::uint8_t>(8));  // out of raw output
  }
  // The gauge keeps what is written to row 0x2F and answers it on reads,
  // unless sealed; `corrupt` changes the stored copy.
  void EmulateRowStore(bool sealed, std::function<void(std::vector<std::uint8_t>&)> corrupt = {}) {
    link->SetObserver([this, sealed, corrupt](const Call& call) {
      if (call.op != Op::WriteBlock || call.command != 0x2F || sealed) return;
      std::vector<std::uint8_t> stored = call.data;
      if (corrupt) corrupt(stored);
      link->SetBlock(0x2F, stored);
    });
  }
  void SetRowImage(const std::vector<std::uint8_t>& row) { std::copy(row.begin(), row.end(), context.rowBuffer.begin()); }

  std::shared_ptr<FakeHostLink> link = std::make_shared<FakeHostLink>();
  std::shared_ptr<AnnouncedRows> announced = std::make_shared<AnnouncedRows>();
  GaugeContext context;
  VirtualClock clock;
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};
};

TEST_F(CalibrationRowTest, ReadNeedsExactly32BytesAndSuccess) {
  // bytes delivered, read fails, row request fails, result
  const struct { std::size_t delivered; bool fails; bool requestFails; int result; } rows[] = {
      {32, false, false, 0}, {31, false, false, 1}, {33, false, false, 1}, {0, false, false, 1}, {32, true, false, 1},
      // Without the request the gauge answers the row it had selected before: not the calibration row.
      {32, false, true, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.delivered << " " << r.fails << " " << r.requestFails);
    link = std::make_shared<FakeHostLink>();
    context.hostLink = link;
    context.rowBuffer.fill(0xEE);
    link->SetBlock(0x2F, DistinctRow(0x11, r.delivered));
    if (r.fails) link->Fail(Op::ReadBlock, 0x2F);
    if (r.requestFails) link->Fail(Op::WriteWord, kMac);
    announced->heard.clear();
    EXPECT_EQ(ReadCalibrationRow(gauge), r.result);
    if (r.result == 0) {
      EXPECT_TRUE(std::equal(context.rowBuffer.begin(), context.rowBuffer.begin() + 32, DistinctRow(0x11).begin()));
      EXPECT_EQ(context.rowBuffer[32], 0xEE);
    }
    // Only a row read whole is announced as found.
    using Heard = decltype(announced->heard);
    EXPECT_EQ(announced->heard, (r.result == 0 ? Heard{{"read", DistinctRow(0x11)}} : Heard{}));
  }
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(CalibrationRowTest, ReadRequestsTheRowAndWaits) {
  link->SetPendingErrors(2);
  link->SetBlock(0x2F, DistinctRow(0x11));
  EXPECT_EQ(ReadCalibrationRow(gauge), 0);
  EXPECT_EQ(link->Transcript(true), (std::vector<std::string>{"E", "E", "E", "W 0x44 0x0100", "RB 0x2F"}));
  // 20 ms MAC settle + 100 ms before the read; 200 ms + 20 ms settle after it.
  EXPECT_NEAR(clock.Elapsed(), 0.340, 0.005);
}

TEST_F(CalibrationRowTest, WriteSendsTheRowThenReadsItBack) {
  std::vector<double> at;
  link->SetObserver([this, &at](const Call& call) {
    at.push_back(clock.Elapsed());
    if (call.op == Op::WriteBlock) link->SetBlock(0x2F, call.data);
  });
  SetRowImage(DistinctRow(0x11));
  context.rowBuffer[32] = 0xEE;  // never sent or compared
  EXPECT_EQ(WriteCalibrationRow(gauge), 0);
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_EQ(link->Transcript(true),
            (std::vector<std::string>{"E", "W 0x44 0xF080", "W 0x44 0x0001", "RB 0x23", "RB 0x23",  // leave raw output
                                      "W 0x44 0x0100", "WB 0x2F 32", "E", "W 0x44 0x0100", "RB 0x2F"}));
  const auto& calls = link->calls();
  EXPECT_EQ(calls[6].data, DistinctRow(0x11));
  // Leaving raw output takes 290 ms; the block write follows the request after 20 + 10 + 10 ms,
  // the read-back follows the block write after 200 + 20 + 10 ms.
  EXPECT_NEAR(at[6] - at[5], 0.040, 0.003);
  EXPECT_NEAR(at[9] - at[6], 0.230, 0.003);
  EXPECT_NEAR(at[6], 0.290 + 0.040, 0.005);
}

TEST_F(CalibrationRowTest, VerificationFailures) {
  // gauge sealed, byte changed in the store, read-back fails, result
  const struct { const char* name; bool sealed; int corruptByte; bool readBackFails; int result; } rows[] = {
      {"stored as sent", false, -1, false, 0},
      {"sealed gauge keeps the old row", true, -1, false, 1},
      {"byte 31 differs", false, 31, false, 1},
      {"byte 0 differs", false, 0, false, 1},
      {"read-back fails", false, -1, true, 1},
  };
  for (int (*write)(const Gauge&) : {&WriteCalibrationRow, &CommitCalibrationRow}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(r.name);
      link = std::make_shared<FakeHostLink>();
      context.hostLink = link;
      link->SetBlock(0x23, std::vector<std::uint8_t>(8));
      link->SetBlock(0x2F, DistinctRow(0x51));  // what the gauge held before
      messages.clear();
      EmulateRowStore(r.sealed, [&](std::vector<std::uint8_t>& row) {
        if (r.corruptByte >= 0) row[static_cast<std::size_t>(r.corruptByte)] ^= 0x80;
      });
      if (r.readBackFails) link->Fail(Op::ReadBlock, 0x2F);
      SetRowImage(DistinctRow(0x11));
      EXPECT_EQ(write(gauge), r.result);
      if (r.result == 0) {
        EXPECT_TRUE(messages.messages().empty());
      } else {
        EXPECT_EQ(messages.messages(),
                  (std::vector<RecordedMessage>{{"Calibration Row written failed verification.", "kv61730cal",
                                                 MessageIcon::None}}));
      }
    }
  }
}

TEST_F(CalibrationRowTest, WriteWhoseRowRequestFailedIsNotSent) {
  // The row request is the third word write on the MAC command (after leaving raw output).
  link->SetObserver([this](const Call& call) {
    if (call.op == Op::WriteWord && call.word == 0x0001) link->Fail(Op::WriteWord, kMac);
  });
  SetRowImage(DistinctRow(0x11));
  EXPECT_EQ(WriteCalibrationRow(gauge), 1);
  EXPECT_TRUE(link->CallsOf(Op::WriteBlock).empty()) << "the block would go to whatever row the gauge had selected";
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Calibration Row written failed verification."});
}

// The write is announced before the block goes out and may be vetoed; a complete read-back is
// announced as what the gauge holds now.
TEST_F(CalibrationRowTest, WriteIsAnnouncedAndMayBeVetoed) {
  using Heard = decltype(announced->heard);
  const struct {
    const char* name;
    bool allow;
    bool requestFails;
    bool readBackFails;
    int result;
    bool sent;
    Heard heard;
  } cases[] = {
      {"written", true, false, false, 0, true, {{"writing", DistinctRow(0x11)}, {"read back", DistinctRow(0x11)}}},
      {"vetoed", false, false, false, 1, false, {{"writing", DistinctRow(0x11)}}},
      {"row request failed", true, true, false, 1, false, {}},
      {"read-back failed", true, false, true, 1, true, {{"writing", DistinctRow(0x11)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeHostLink>();
    context.hostLink = link;
    link->SetBlock(0x23, std::vector<std::uint8_t>(8));
    link->SetBlock(0x2F, DistinctRow(0x51));
    EmulateRowStore(false);
    // The row request is the third word write on the MAC command (after leaving raw output).
    if (c.requestFails) {
      link->SetObserver([this](const Call& call) {
        if (call.op == Op::WriteWord && call.word == 0x0001) link->Fail(Op::WriteWord, kMac);
      });
    }
    if (c.readBackFails) link->Fail(Op::ReadBlock, 0x2F);
    announced->heard.clear();
    announced->allowWrite = c.allow;
    messages.clear();
    SetRowImage(DistinctRow(0x11));
    EXPECT_EQ(WriteCalibrationRow(gauge), c.result);
    EXPECT_EQ(announced->heard, c.heard);
    EXPECT_EQ(link->CallsOf(Op::WriteBlock).size(), c.sent ? 1U : 0U);
    EXPECT_EQ(messages.texts(), c.result == 0 ? std::vector<std::string>{}
                                              : std::vector<std::string>{"Calibration Row written failed verification."});
  }
}

TEST_F(CalibrationRowTest, EmptyReadBackDoesNotPassForAnAllZeroRow) {
  link->SetBlock(0x2F, {});
  context.rowBuffer.fill(0);
  EXPECT_EQ(WriteCalibrationRow(gauge), 1);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Calibration Row written failed verification."});
}

}  // namespace
}  // namespace kv

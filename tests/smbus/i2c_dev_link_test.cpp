// The i2c-dev link against the fake kernel: exact frames, bridge limits, host codes, open errors.
#include "smbus/i2c_dev_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <numeric>

#include "smbus/fake_i2c_kernel.h"
#include "i2c_preload/sysfs_tree.h"
#include "support/temp_dir.h"

extern "C" {
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
}

namespace kv {
namespace {

using test::FakeI2cKernel;

// The fake kernel records this path as the one opened, and the failure texts below quote it.
constexpr char kBus[] = "/dev/i2c-7";
// 0x17 is the smart-battery address 0x0B in 8-bit read form (0x0B << 1 | 1). The link takes it by
// non-const reference, so tests check afterwards that it still reads 0x17.
std::int16_t gAddress = 0x17;  // the control's form, passed by reference

// 0x11 0x22 ... so that a dropped, swapped or shifted byte shows.
std::vector<std::uint8_t> DistinctBytes(std::size_t n, std::uint8_t first = 0x11) {
  // Each byte is 0x11 * (i + 1) truncated to 8 bits: i = 0 gives 0x11, i = 14 gives 0xFF, i = 15
  // wraps to 0x10. Because 0x11 is odd, no value repeats within 256 bytes, so the 62-byte buffers
  // used here are all distinct.
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + 0x11 * i);
  return bytes;
}

// Each test gets a fresh fake kernel, and Open hands it to OpenI2cDevLink. ASSERT_* needs a void
// function, so an open failure is recorded with EXPECT and the caller receives nullptr.
class I2cDevLinkTest : public ::testing::Test {
 protected:
  std::unique_ptr<I2cDevLink> Open(std::optional<std::uint8_t> address = std::nullopt) {
    std::string error;
    auto link = OpenI2cDevLink(kBus, address, &error, kernel);
    EXPECT_NE(link, nullptr) << error;
    return link;
  }
  // Tests that loop over cases replace this pointer before calling Open, so each case's link talks
  // to a kernel with no earlier frames.
  std::shared_ptr<FakeI2cKernel> kernel = std::make_shared<FakeI2cKernel>();
};

TEST_F(I2cDevLinkTest, OpensReadWriteAndClaimsTheSmartBatteryAddress) {
  {
    auto link = Open();
    EXPECT_EQ(kernel->openedPath(), kBus);
    EXPECT_EQ(kernel->openFlags(), O_RDWR | O_CLOEXEC);
    // With no address override, the link claims the 7-bit smart-battery address 0x0B on the open
    // descriptor.
    EXPECT_EQ(kernel->slaveAddress(), 0x0B);
    EXPECT_EQ(link->address(), 0x0B);
    // The default fake adapter offers plain I2C, so block reads go out as a command write followed
    // by a read.
    EXPECT_TRUE(link->blockReadsAsI2c()) << "a bus with plain I2C reads blocks as write-then-read";
    EXPECT_TRUE(link->notes().empty());
    EXPECT_EQ(kernel->closes(), 0);
  }
  EXPECT_EQ(kernel->closes(), 1);
}

TEST_F(I2cDevLinkTest, WordReadsAndWritesCarryTheWordUnchanged) {
  auto link = Open();
  kernel->SetWord(0x0D, 0x0064);
  // As a signed 16-bit word, 0xFF38 is 0xFF38 - 0x10000 = -200.
  kernel->SetWord(0x0A, 0xFF38);  // -200 mA
  std::int16_t rsoc = 0;
  std::int16_t current = 0;
  EXPECT_EQ(link->ReadSMBusWord_(0x0D, rsoc, gAddress), 0);
  EXPECT_EQ(link->ReadSMBusWord_(0x0A, current, gAddress), 0);
  EXPECT_EQ(link->WriteSMBusWord_(0x00, 0x010F, gAddress), 0);
  // The frame text must show 0xF080 exactly, proving the signed word is sent bit for bit.
  EXPECT_EQ(link->WriteSMBusWord_(0x00, static_cast<std::int16_t>(0xF080), gAddress), 0);
  EXPECT_EQ(rsoc, 100);
  EXPECT_EQ(current, -200);
  EXPECT_EQ(gAddress, 0x17);
  EXPECT_EQ(kernel->FrameTexts(), (std::vector<std::string>{"SMBUS R word 0x0D", "SMBUS R word 0x0A",
                                                             "SMBUS W word 0x00 0x010F", "SMBUS W word 0x00 0xF080"}));
  // One transfer is counted per ioctl: two reads and two writes make 4.
  EXPECT_EQ(link->transfers(), 4u);
  EXPECT_EQ(link->failures(), 0u);
}

TEST_F(I2cDevLinkTest, FullSmbusBlockReadFillsTheRowAndReportsTheCount) {
  // A PC's SMBus: no plain I2C, native block reads.
  kernel->adapterName = "SMBus I801 adapter at f040";
  // Without I2C_FUNC_I2C, the link uses the adapter's native SMBus block read instead of the
  // plain-I2C form.
  kernel->functions = I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA;
  auto link = Open();
  EXPECT_FALSE(link->blockReadsAsI2c());
  const auto row = DistinctBytes(32);
  kernel->SetBlock(0x2F, row);
  std::array<std::uint8_t, 33> rowBuffer{};
  // This guard byte past the 32-byte row shows that the read stored no more than the 32 bytes the
  // count promised.
  rowBuffer[32] = 0xA5;
  std::int16_t length = 0;
  ASSERT_EQ(link->ReadSMBusBlock_(0x2F, rowBuffer, length, gAddress), 0);
  EXPECT_EQ(length, 32);
  EXPECT_TRUE(std::equal(row.begin(), row.end(), rowBuffer.begin()));
  EXPECT_EQ(rowBuffer[32], 0xA5);
  EXPECT_EQ(kernel->FrameTexts(), std::vector<std::string>{"SMBUS R block 0x2F"});
}

TEST_F(I2cDevLinkTest, BlockReplyLongerThanTheBufferStopsAtItsEnd) {
  auto link = Open();
  const auto reply = DistinctBytes(13);
  kernel->SetBlock(0x23, reply);
  // An 11-byte buffer inside guard bytes.
  std::array<std::uint8_t, 15> memory{};
  memory.fill(0xEE);
  std::int16_t length = 0;
  // The 11-byte span starts at index 2, so it covers memory[2] through memory[12]; indices 0, 1,
  // 13 and 14 are guards. The link copies only what fits but still reports the full count.
  ASSERT_EQ(link->ReadSMBusBlock_(0x23, std::span(memory).subspan(2, 11), length, gAddress), 0);
  EXPECT_EQ(length, 13) << "the count the gauge sent, so the caller sees the reply did not fit";
  EXPECT_EQ(std::vector(memory.begin() + 2, memory.begin() + 13), std::vector(reply.begin(), reply.begin() + 11));
  EXPECT_EQ(memory[0], 0xEE);
  EXPECT_EQ(memory[1], 0xEE);
  EXPECT_EQ(memory[13], 0xEE);
  EXPECT_EQ(memory[14], 0xEE);
}

TEST_F(I2cDevLinkTest, BlockCountOver32IsAProtocolErrorAndStoresNothing) {
  auto link = Open();
  // SetWireBlock gives the raw bytes on the wire, count byte first. Overwriting it with 40 makes
  // the gauge claim more than the 32 bytes SMBus allows.
  std::vector<std::uint8_t> wire = DistinctBytes(34);
  wire[0] = 40;
  kernel->SetWireBlock(0x2F, wire);
  std::array<std::uint8_t, 33> rowBuffer{};
  std::int16_t length = 5;
  EXPECT_EQ(link->ReadSMBusBlock_(0x2F, rowBuffer, length, gAddress), EPROTO);
  // A rejected count leaves both the length (preset to 5) and the buffer exactly as they were.
  EXPECT_EQ(length, 5);
  EXPECT_EQ(rowBuffer, (std::array<std::uint8_t, 33>{}));
  EXPECT_EQ(link->lastErrorText(),
            "cannot read block 0x2F at 0x0B: the gauge sent a block count of 40; SMBus blocks hold at most 32 bytes "
            "(EPROTO)");
  EXPECT_EQ(link->CheckForError(), EPROTO);
  // A pending error is reported by CheckForError once; the next call finds nothing and returns 0.
  EXPECT_EQ(link->CheckForError(), 0);
}

TEST_F(I2cDevLinkTest, BlockWritesUpTo32AreSmbusLongerOnesOneI2cMessage) {
  // length, expected frame
  struct Case {
    std::int16_t length;
    std::string frame;
  };
  // Up to 32 bytes fit one SMBus block write. Past that, the link sends one I2C message of
  // command, count and data: 33 bytes make 1 + 1 + 33 = 35, and 62 make 64.
  const Case cases[] = {
      {0, "SMBUS W block 0x22 [0]"},
      {31, "SMBUS W block 0x22 [31]"},
      {32, "SMBUS W block 0x22 [32]"},
      {33, "RDWR 0x0B w35"},
      {62, "RDWR 0x0B w64"},
  };
  const auto data = DistinctBytes(62);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // A fresh kernel per case means frames()[0] is this case's write and nothing earlier.
    kernel = std::make_shared<FakeI2cKernel>();
    auto link = Open();
    ASSERT_EQ(link->WriteSMBusBlock(0x22, data, c.length, gAddress), 0);
    ASSERT_EQ(kernel->frames().size(), 1u);
    const test::Frame& frame = kernel->frames()[0];
    EXPECT_EQ(frame.Text(), c.frame);
    // Command (I2C only), count, then exactly the first `length` bytes.
    std::vector<std::uint8_t> expected{static_cast<std::uint8_t>(c.length)};
    expected.insert(expected.end(), data.begin(), data.begin() + c.length);
    if (frame.request == I2C_SMBUS) {
      EXPECT_EQ(frame.command, 0x22);
      EXPECT_EQ(frame.block, expected);
    } else {
      expected.insert(expected.begin(), 0x22);
      // Flags 0 marks a write message; a read would carry I2C_M_RD.
      EXPECT_EQ(frame.messages[0].flags, 0);
      EXPECT_EQ(frame.messages[0].bytes, expected);
    }
  }
}

TEST_F(I2cDevLinkTest, RefusedCallsReachNoBus) {
  // what the call does wrong, expected code, expected text
  struct Case {
    const char* name;
    std::int16_t command;
    std::int16_t address;
    std::int16_t length;
    HostCode code;
    std::string text;
  };
  // Addresses are checked in 8-bit form, so 0x0B itself is refused, and -1 appears as its 16-bit
  // pattern 0xFFFF. The length must lie between 0 and the 62-byte buffer's size. Every refused
  // call still sets the error text and leaves one pending code.
  const Case cases[] = {
      {"other address", 0x22, 0x21, 4, ENXIO, "cannot write block 0x22 (4 bytes) at 0x0B: address 0x21 (8-bit form) is not the gauge (ENXIO)"},
      {"7-bit form passed", 0x22, 0x0B, 4, ENXIO, "cannot write block 0x22 (4 bytes) at 0x0B: address 0x0B (8-bit form) is not the gauge (ENXIO)"},
      {"negative address", 0x22, -1, 4, ENXIO, "cannot write block 0x22 (4 bytes) at 0x0B: address 0xFFFF (8-bit form) is not the gauge (ENXIO)"},
      {"command over 8 bits", 0x122, 0x17, 4, EINVAL, "cannot write block 0x122 (4 bytes) at 0x0B: command 0x122 does not fit an 8-bit SMBus command (EINVAL)"},
      {"length past the buffer", 0x22, 0x17, 63, EINVAL, "cannot write block 0x22 (63 bytes) at 0x0B: the buffer holds 62 bytes (EINVAL)"},
      {"negative length", 0x22, 0x17, -1, EINVAL, "cannot write block 0x22 (-1 bytes) at 0x0B: the buffer holds 62 bytes (EINVAL)"},
  };
  auto link = Open();
  const auto data = DistinctBytes(62);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy is made because the call takes the address by non-const reference; the next check
    // proves a refusal does not rewrite it.
    std::int16_t address = c.address;
    EXPECT_EQ(link->WriteSMBusBlock(c.command, data, c.length, address), c.code);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(link->lastErrorText(), c.text);
    EXPECT_EQ(link->CheckForError(), c.code);
  }
  std::int16_t word = 0;
  std::int16_t other = 0x20;
  EXPECT_EQ(link->ReadSMBusWord_(0x0D, word, other), ENXIO);
  // No refused call, including this word read at an address that is not the gauge, may reach the
  // kernel.
  EXPECT_TRUE(kernel->frames().empty());
}

TEST_F(I2cDevLinkTest, WriteFormAndOverriddenAddressAreTheGaugeToo) {
  // The override makes the link claim 0x0C, and it then also accepts 0x0C's 8-bit forms.
  auto link = Open(0x0C);
  EXPECT_EQ(kernel->slaveAddress(), 0x0C);
  std::int16_t word = 0;
  std::int16_t writeForm = 0x16;
  std::int16_t overridden = 0x19;  // 0x0C in 8-bit read form
  // The standard read form 0x17, the write form 0x16 and the override's read form 0x19 are all
  // accepted as the gauge.
  EXPECT_EQ(link->ReadSMBusWord_(0x0D, word, gAddress), 0);
  EXPECT_EQ(link->ReadSMBusWord_(0x0D, word, writeForm), 0);
  EXPECT_EQ(link->ReadSMBusWord_(0x0D, word, overridden), 0);
  const auto data = DistinctBytes(62);
  EXPECT_EQ(link->WriteSMBusBlock(0x20, data, 62, gAddress), 0);
  // Whatever form the caller passes, the I2C message is addressed to the claimed 7-bit address.
  EXPECT_EQ(kernel->frames().back().messages[0].addr, 0x0C);
}

TEST_F(I2cDevLinkTest, FailedTransfersReturnTheirErrnoAndArePendingOnceEach) {
  // errno the kernel returns; each is the host code and is reported once by CheckForError
  const int errnos[] = {ENXIO, EREMOTEIO, ETIMEDOUT, EIO, EAGAIN, EPROTO};
  auto link = Open();
  // Each following ioctl fails with the next errno in order, so the six calls below use up exactly
  // these six, one per call.
  kernel->QueueErrnos(std::vector<int>(std::begin(errnos), std::end(errnos)));
  std::int16_t word = 0x1234;
  std::array<std::uint8_t, 33> row{};
  std::int16_t length = 7;
  const auto data = DistinctBytes(62);
  std::vector<HostCode> returned;
  returned.push_back(link->ReadSMBusWord_(0x0D, word, gAddress));
  returned.push_back(link->WriteSMBusWord_(0x00, 0x0100, gAddress));
  returned.push_back(link->ReadSMBusBlock_(0x2F, row, length, gAddress));
  returned.push_back(link->WriteSMBusBlock(0x2F, data, 32, gAddress));
  returned.push_back(link->WriteSMBusBlock(0x22, data, 62, gAddress));
  returned.push_back(link->ReadSMBusWord_(0x08, word, gAddress));
  EXPECT_EQ(returned, std::vector<HostCode>(std::begin(errnos), std::end(errnos)));
  // A failed read stores nothing: the word keeps 0x1234 and the block length keeps 7.
  EXPECT_EQ(word, 0x1234) << "a failed read leaves the word alone";
  EXPECT_EQ(length, 7);
  EXPECT_EQ(link->transfers(), 6u);
  EXPECT_EQ(link->failures(), 6u);
  EXPECT_EQ(link->lastError(), EPROTO);
  // The last failure sets the text. Here EPROTO is glossed as a bad block count even on a word
  // read.
  EXPECT_EQ(link->lastErrorText(), "cannot read word 0x08 at 0x0B: Protocol error (EPROTO, bad block count)");
  // Pending codes come back in the order the failures happened, each exactly once.
  for (const int e : errnos) {
    SCOPED_TRACE(e);
    EXPECT_EQ(link->CheckForError(), e);
  }
  EXPECT_EQ(link->CheckForError(), 0);
  EXPECT_EQ(link->CheckForError(), 0);
  // A success afterwards leaves nothing pending and keeps the last failure for the status bar.
  EXPECT_EQ(link->ReadSMBusWord_(0x0D, word, gAddress), 0);
  EXPECT_EQ(link->CheckForError(), 0);
  EXPECT_EQ(link->lastError(), EPROTO);
}

TEST_F(I2cDevLinkTest, PendingErrorsAreBounded) {
  auto link = Open();
  // Ten failures more than the cap are made, yet only kMaxPendingErrors can be drained, so the
  // pending list never grows past its cap.
  const std::size_t failures = I2cDevLink::kMaxPendingErrors + 10;
  kernel->QueueErrnos(std::vector<int>(failures, ETIMEDOUT));
  std::int16_t word = 0;
  for (std::size_t i = 0; i < failures; ++i) link->ReadSMBusWord_(0x0D, word, gAddress);
  std::size_t reported = 0;
  while (link->CheckForError() != 0) ++reported;
  EXPECT_EQ(reported, I2cDevLink::kMaxPendingErrors);
}

TEST_F(I2cDevLinkTest, PartlyDoneI2cTransferIsAnIoError) {
  auto link = Open();
  // The fake reports that zero messages of the I2C_RDWR transfer were done, without an errno; the
  // link must still treat this as a failure.
  kernel->SetRdwrDone(0);
  const auto data = DistinctBytes(62);
  EXPECT_EQ(link->WriteSMBusBlock(0x22, data, 62, gAddress), EIO);
}

TEST_F(I2cDevLinkTest, Cp2112ReadsBlocksAsWriteThenReadAndRefusesLongWrites) {
  // The CP2112 is recognised by its adapter name, so its limits apply even with the fake's default
  // function bits.
  kernel->adapterName = "CP2112 SMBus Bridge on hidraw3";
  auto link = Open();
  EXPECT_TRUE(link->blockReadsAsI2c());
  const auto row = DistinctBytes(32);
  kernel->SetBlock(0x2F, row);
  std::array<std::uint8_t, 33> rowBuffer{};
  std::int16_t length = 0;
  ASSERT_EQ(link->ReadSMBusBlock_(0x2F, rowBuffer, length, gAddress), 0);
  EXPECT_EQ(length, 32);
  EXPECT_TRUE(std::equal(row.begin(), row.end(), rowBuffer.begin()));
  // One combined transfer is used: a 1-byte command write, then a 33-byte read holding the count
  // byte and up to 32 data bytes.
  ASSERT_EQ(kernel->FrameTexts(), std::vector<std::string>{"RDWR 0x0B w1 0x0B r33"});
  EXPECT_EQ(kernel->frames()[0].messages[0].bytes, std::vector<std::uint8_t>{0x2F});
  EXPECT_EQ(kernel->frames()[0].messages[1].flags, I2C_M_RD);

  // The 129-byte buffer is large enough that the length check passes, so the refusal below can
  // only come from the bridge's own message limit.
  const auto zeros = std::vector<std::uint8_t>(129, 0);
  // 62 data bytes plus command and count make a 64-byte message, over the CP2112's 61.
  EXPECT_EQ(link->WriteSMBusBlock(0x22, zeros, 62, gAddress), EMSGSIZE);
  EXPECT_EQ(link->lastErrorText(),
            "cannot write block 0x22 (62 bytes) at 0x0B: the CP2112 bridge sends at most 61 bytes in one write "
            "message; this block needs 64 (EMSGSIZE)");
  EXPECT_EQ(kernel->frames().size(), 1u) << "refused before the bus";
  EXPECT_EQ(link->WriteSMBusBlock(0x2F, row, 32, gAddress), 0);
  // A 32-byte block still fits the SMBus form, so the limit only affects longer writes.
  EXPECT_EQ(kernel->frames().back().Text(), "SMBUS W block 0x2F [32]");
}

TEST_F(I2cDevLinkTest, AdapterWithoutSmbusBlocksUsesPlainI2cAndChecksTheCount) {
  // This adapter has plain I2C but no SMBus block functions, so every block transfer goes out as
  // I2C_RDWR.
  kernel->functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_WORD_DATA;
  auto link = Open();
  EXPECT_TRUE(link->blockReadsAsI2c());
  kernel->SetBlock(0x2F, DistinctBytes(11));
  // The wire count 33 exceeds 32, so this block must be refused even though the read itself
  // succeeds.
  kernel->SetWireBlock(0x23, {33, 1, 2, 3});
  std::array<std::uint8_t, 129> reply{};
  std::int16_t length = 0;
  ASSERT_EQ(link->ReadSMBusBlock_(0x2F, reply, length, gAddress), 0);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(std::vector(reply.begin(), reply.begin() + 11), DistinctBytes(11));
  // The read always fetches 33 bytes; only the count's 11 bytes reach the buffer.
  EXPECT_EQ(reply[11], 0) << "the bus's padding after the count stays out of the buffer";
  // The transfer still reaches the bus, as the second frame shows; the count is checked only after
  // the bytes arrive.
  EXPECT_EQ(link->ReadSMBusBlock_(0x23, reply, length, gAddress), EPROTO);
  const auto data = DistinctBytes(4);
  // A 4-byte block becomes an I2C write of command, count and 4 bytes: w6.
  EXPECT_EQ(link->WriteSMBusBlock(0x2F, data, 4, gAddress), 0);
  EXPECT_EQ(kernel->FrameTexts(),
            (std::vector<std::string>{"RDWR 0x0B w1 0x0B r33", "RDWR 0x0B w1 0x0B r33", "RDWR 0x0B w6"}));
}

TEST_F(I2cDevLinkTest, SmbusOnlyAdapterRefusesLongBlocksWithoutClamping) {
  // SMBus block functions but no plain I2C: blocks over 32 bytes have no transfer at all.
  kernel->functions = I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA;
  auto link = Open();
  const auto data = DistinctBytes(62);
  // 33 bytes are refused outright rather than cut to 32 and sent.
  EXPECT_EQ(link->WriteSMBusBlock(0x20, data, 33, gAddress), EOPNOTSUPP);
  EXPECT_EQ(link->lastErrorText(),
            "cannot write block 0x20 (33 bytes) at 0x0B: the adapter cannot send plain I2C messages, which blocks "
            "over 32 bytes need (EOPNOTSUPP)");
  EXPECT_TRUE(kernel->frames().empty());
}

TEST_F(I2cDevLinkTest, TraceGetsOneLinePerIoctl) {
  auto link = Open();
  std::vector<std::string> lines;
  link->SetTrace([&](std::string_view line) { lines.emplace_back(line); });
  // A queued 0 lets that ioctl succeed, so only the second call, the 62-byte write, fails.
  kernel->QueueErrnos({0, ENXIO, 0, 0});
  std::int16_t word = 0;
  link->ReadSMBusWord_(0x0D, word, gAddress);
  link->WriteSMBusBlock(0x22, DistinctBytes(62), 62, gAddress);
  link->WriteSMBusWord_(0x00, 0x0100, gAddress);
  link->WriteSMBusBlock(0x2F, DistinctBytes(3), 3, gAddress);
  // The I2C_RDWR trace lists every byte in hex: command 0x22, count 0x3E (62), then the 62 data
  // bytes built in the next line.
  std::string identification = "I2C_RDWR 0x0B w64 [22 3E";
  for (const std::uint8_t b : DistinctBytes(62)) identification += " " + std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789ABCDEF"[b & 15];
  // A refused or failed ioctl is still traced, with the errno name in place of "ok".
  EXPECT_EQ(lines, (std::vector<std::string>{"I2C_SMBUS read word 0x0D -> ok", identification + "] -> ENXIO",
                                             "I2C_SMBUS write word 0x00 0x0100 -> ok",
                                             "I2C_SMBUS write block 0x2F [03 11 22 33] -> ok"}));
}

TEST(DescribeCode, NamesTheErrnoAndWhatItMeansOnTheBus) {
  // code, text
  const std::pair<HostCode, std::string> cases[] = {
      {0, "success"},
      {ENXIO, "No such device or address (ENXIO, no acknowledge)"},
      {ETIMEDOUT, "Connection timed out (ETIMEDOUT, bus timeout)"},
      {EIO, "Input/output error (EIO)"},
      {-1, "host code -1"},
      {100000, "host code 100000"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(DescribeCode(code), text);
  }
}

TEST(OpenI2cDevLink, FailuresSayWhatToDo) {
  // what goes wrong, expected error text
  struct Case {
    const char* name;
    void (*setUp)(FakeI2cKernel&);
    std::optional<std::uint8_t> address;
    std::string error;
  };
  // Each case makes one step of opening fail: stat, open, the node's type and major number,
  // I2C_FUNCS, the required functions, another holder of the bus, claiming the address, or an
  // address outside 0x03 to 0x77. Each message names a remedy where one exists.
  const Case cases[] = {
      {"no node", [](FakeI2cKernel& k) { k.statErrno = ENOENT; }, std::nullopt,
       "cannot open /dev/i2c-7: No such file or directory (no such bus: is the i2c-dev module loaded? list buses "
       "with i2cdetect -l)"},
      {"no permission", [](FakeI2cKernel& k) { k.openErrno = EACCES; }, std::nullopt,
       "cannot open /dev/i2c-7: Permission denied (add your user to the i2c group, or run as root)"},
      {"bridge unplugged", [](FakeI2cKernel& k) { k.openErrno = ENODEV; }, std::nullopt,
       "cannot open /dev/i2c-7: No such device (the adapter is gone: is the bridge still plugged in?)"},
      {"regular file", [](FakeI2cKernel& k) { k.node = {DeviceNode::Type::RegularFile, 0, 0}; }, std::nullopt,
       "cannot use /dev/i2c-7: not an i2c-dev bus (a regular file, not a character device of the i2c-dev major 89; "
       "list buses with i2cdetect -l)"},
      {"other character device", [](FakeI2cKernel& k) { k.node = {DeviceNode::Type::CharacterDevice, 4, 1}; },
       std::nullopt,
       "cannot use /dev/i2c-7: not an i2c-dev bus (character device 4:1, not a character device of the i2c-dev "
       "major 89; list buses with i2cdetect -l)"},
      {"directory", [](FakeI2cKernel& k) { k.node = {DeviceNode::Type::Directory, 0, 0}; }, std::nullopt,
       "cannot use /dev/i2c-7: not an i2c-dev bus (a directory, not a character device of the i2c-dev major 89; "
       "list buses with i2cdetect -l)"},
      {"i2c node without i2c ioctls", [](FakeI2cKernel& k) { k.funcsErrno = ENOTTY; }, std::nullopt,
       "cannot query the adapter of /dev/i2c-7: Inappropriate ioctl for device (not an i2c-dev bus: list buses "
       "with i2cdetect -l)"},
      {"no block reads", [](FakeI2cKernel& k) { k.functions = I2C_FUNC_SMBUS_EMUL; }, std::nullopt,
       "cannot use /dev/i2c-7: adapter cannot do SMBus block reads"},
      {"nothing", [](FakeI2cKernel& k) { k.functions = I2C_FUNC_SMBUS_QUICK; }, std::nullopt,
       "cannot use /dev/i2c-7: adapter cannot do SMBus word reads, SMBus word writes, SMBus block reads or SMBus "
       "block writes"},
      {"another program on the bus",
       [](FakeI2cKernel& k) {
         k.lockHolder = 4242;
         k.lockHolderName = "tessaro";
       },
       std::nullopt, "the bus /dev/i2c-7 is in use by 4242 (tessaro)"},
      {"driver owns the address", [](FakeI2cKernel& k) { k.slaveErrno = EBUSY; }, std::nullopt,
       "cannot claim address 0x0B on /dev/i2c-7: Device or resource busy (a kernel driver owns 0x0B: unbind it "
       "first, for example the smart-battery driver)"},
      {"reserved address", [](FakeI2cKernel&) {}, std::uint8_t{0x78},
       "cannot use address 0x78: 7-bit addresses run from 0x03 to 0x77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kernel = std::make_shared<FakeI2cKernel>();
    c.setUp(*kernel);
    std::string error;
    EXPECT_EQ(OpenI2cDevLink(kBus, c.address, &error, kernel), nullptr);
    EXPECT_EQ(error, c.error);
    // A node counts as opened when the fake recorded a path and open did not fail; such a
    // descriptor must be closed exactly once before the function returns nullptr.
    const bool opened = !kernel->openedPath().empty() && kernel->openErrno == 0;
    EXPECT_EQ(kernel->closes(), opened ? 1 : 0) << "an opened node is closed again";
    // A node that fails stat, or is not a character device of major 89, must be refused before
    // open is ever called.
    if (kernel->statErrno != 0 || kernel->node.type != DeviceNode::Type::CharacterDevice || kernel->node.major != 89) {
      EXPECT_EQ(kernel->openedPath(), "") << "only an i2c-dev node is opened";
    }
  }
}

TEST(OpenI2cDevLink, RealSystemNamesAMissingBusAndANodeThatIsNoBus) {
  std::string error;
  // This runs against the real filesystem rather than the fake kernel: a missing path, /dev/null
  // (character device 1:3) and a temporary regular file.
  EXPECT_EQ(OpenI2cDevLink("/dev/i2c-kv-missing", std::nullopt, &error), nullptr);
  EXPECT_EQ(error,
            "cannot open /dev/i2c-kv-missing: No such file or directory (no such bus: is the i2c-dev module loaded? "
            "list buses with i2cdetect -l)");
  EXPECT_EQ(OpenI2cDevLink("/dev/null", std::nullopt, &error), nullptr);
  EXPECT_EQ(error,
            "cannot use /dev/null: not an i2c-dev bus (character device 1:3, not a character device of the i2c-dev "
            "major 89; list buses with i2cdetect -l)");
  // A regular file is refused before it is opened: it keeps its mode and contents.
  test::TempDir temp("i2c_not_a_bus_");
  const std::string file = temp.Write("bus", "data");
  EXPECT_EQ(OpenI2cDevLink(file, std::nullopt, &error), nullptr);
  EXPECT_EQ(error, "cannot use " + file +
                       ": not an i2c-dev bus (a regular file, not a character device of the i2c-dev major 89; list "
                       "buses with i2cdetect -l)");
}

// Every bridge as its kernel driver reports and serves it: the transfer each of the gauge's
// operations takes, the note at open, and the driver's NACK errno in the operator's words.
TEST(BridgeTransfers, EachOperationTakesATransferTheDriverServes) {
  // Each row describes one adapter. `frames` lists the transfers actually sent; a refused 62-byte
  // write leaves only three. `note` is the warning given at open, empty when the write goes
  // through. `nack` is the driver's no-answer errno, with 0 skipping that check.
  struct Case {
    const char* adapterName;
    unsigned long functions;
    std::vector<std::string> frames;  // word read, block read, 32-byte row write, 62-byte write
    bool identificationNote;
    std::string note;
    int nack;
    std::string nackMeaning;  // what the driver's NACK errno reads as
  };
  const std::string cp2112Note =
      "this bridge cannot send the gauge's 62-byte identification writes (CP2112: at most 61 bytes per write); if "
      "the gauge is not identified, this is why";
  // The MCP2221 sends even the 32-byte row as plain I2C (w34 = command + count + 32), because its
  // SMBus block writes stop at 31 bytes.
  const Case cases[] = {
      {"CP2112 SMBus Bridge on hidraw3", 0x0FFE8001,
       {"SMBUS R word 0x0D", "RDWR 0x0B w1 0x0B r33", "SMBUS W block 0x2F [32]"}, true, cp2112Note, ETIMEDOUT,
       "no answer or bus error at 0x0B"},
      {"FT260 usb-i2c bridge on hidraw2", 0x0F7F0001,
       {"SMBUS R word 0x0D", "RDWR 0x0B w1 0x0B r33", "SMBUS W block 0x2F [32]"}, true,
       "this bridge cannot send the gauge's 62-byte identification writes (FT260: at most 60 bytes per write); if "
       "the gauge is not identified, this is why",
       EIO, "no answer or bus error at 0x0B"},
      {"MCP2221 usb-i2c bridge", 0x0FFF8001,
       {"SMBUS R word 0x0D", "RDWR 0x0B w1 0x0B r33", "RDWR 0x0B w34", "RDWR 0x0B w64"}, false, "", ENXIO,
       "no answer from the gauge at 0x0B"},
      {"SMBus I801 adapter at f040", 0x0FFF8008, {"SMBUS R word 0x0D", "SMBUS R block 0x2F", "SMBUS W block 0x2F [32]"},
       true,
       "this bridge cannot send the gauge's 62-byte identification writes (i801: no plain I2C); if the gauge is not "
       "identified, this is why",
       ENXIO, "no answer from the gauge at 0x0B"},
      {"bcm2835 (i2c@7e804000)", 0x0EFF0009,
       {"SMBUS R word 0x0D", "RDWR 0x0B w1 0x0B r33", "SMBUS W block 0x2F [32]", "RDWR 0x0B w64"}, false, "",
       EREMOTEIO, "no answer from the gauge at 0x0B"},
      {"i2c-tiny-usb at bus 001 device 004", 0x0EFF0001,
       {"SMBUS R word 0x0D", "RDWR 0x0B w1 0x0B r33", "SMBUS W block 0x2F [32]", "RDWR 0x0B w64"}, false, "", ENXIO,
       "no answer from the gauge at 0x0B"},
      // Unknown to the adapter: judged by I2C_FUNCS alone.
      {"some SMBus host", I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA,
       {"SMBUS R word 0x0D", "SMBUS R block 0x2F", "SMBUS W block 0x2F [32]"}, true,
       "this bridge cannot send the gauge's 62-byte identification writes (some SMBus host: no plain I2C); if the "
       "gauge is not identified, this is why",
       0, ""},
  };
  const auto data = DistinctBytes(62);
  // Each bridge on its own bus, and behind channel 3 of a mux on it: a channel has its parent's
  // functions and its transfers go through the bridge's driver, so the same holds there.
  for (const bool behindMux : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapterName) + (behindMux ? " behind a mux" : ""));
    // The mux has child buses 8 to 11, so minor 11 is channel 3. Its adapter name says nothing
    // about the bridge, so the link must find the parent through the sysfs tree to apply the same
    // limits.
    auto kernel = std::make_shared<FakeI2cKernel>();
    kernel->adapterName = c.adapterName;
    kernel->functions = c.functions;
    test::TempDir sysfs("i2c_sysfs_");
    if (behindMux) {
      const std::string bridge = test::WriteSysfsAdapter(sysfs.root(), 7, c.adapterName);
      test::WriteSysfsMux(sysfs.root(), bridge, 7, "pca9548", 0x70, {8, 9, 10, 11});
      kernel->sysfsRoot = sysfs.root();
      kernel->node.minor = 11;
      kernel->adapterName = "i2c-7-mux (chan_id 3)";
    }
    kernel->SetBlock(0x2F, DistinctBytes(32));
    std::string error;
    auto link = OpenI2cDevLink(kBus, std::nullopt, &error, kernel);
    ASSERT_NE(link, nullptr) << error;
    // A note is present exactly when the bridge cannot send the 62-byte write.
    EXPECT_EQ(link->notes(), c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    std::int16_t word = 0;
    std::array<std::uint8_t, 32> row{};
    std::int16_t length = 0;
    EXPECT_EQ(link->ReadSMBusWord_(0x0D, word, gAddress), 0);
    EXPECT_EQ(link->ReadSMBusBlock_(0x2F, row, length, gAddress), 0);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(std::vector(row.begin(), row.end()), DistinctBytes(32)) << "the 32nd byte too";
    EXPECT_EQ(link->WriteSMBusBlock(0x2F, data, 32, gAddress), 0);
    const HostCode identification = link->WriteSMBusBlock(0x20, data, 62, gAddress);
    // The 62-byte write fails exactly for the bridges that warned at open, and it sends nothing,
    // which the frame list confirms.
    EXPECT_EQ(identification != 0, c.identificationNote);
    EXPECT_EQ(kernel->FrameTexts(), c.frames) << "a refused write never reaches the bus";
    // One failure with the driver's own errno is queued; the error text must translate it the way
    // that driver means it.
    if (c.nack != 0) {
      kernel->QueueErrnos({c.nack});
      EXPECT_EQ(link->ReadSMBusWord_(0x0D, word, gAddress), c.nack);
      EXPECT_NE(link->lastErrorText().find(c.nackMeaning), std::string::npos) << link->lastErrorText();
    }
  }
}

TEST(BridgeTransfers, ErrnosReadAsEachBridgesDriverMeansThem) {
  auto kernel = std::make_shared<FakeI2cKernel>();
  kernel->adapterName = "CP2112 SMBus Bridge on hidraw0";
  std::string error;
  auto link = OpenI2cDevLink(kBus, std::nullopt, &error, kernel);
  ASSERT_NE(link, nullptr) << error;
  // The CP2112's driver reports a bus error as a timeout too: more than a NACK.
  EXPECT_EQ(link->DescribeBridgeCode(ETIMEDOUT), "Connection timed out (ETIMEDOUT, no answer or bus error at 0x0B)");
  EXPECT_EQ(link->DescribeBridgeCode(EIO), "Input/output error (EIO)");
  EXPECT_EQ(link->DescribeBridgeCode(EAGAIN), "Resource temporarily unavailable (EAGAIN, arbitration lost)");
  EXPECT_EQ(DescribeCode(ETIMEDOUT), "Connection timed out (ETIMEDOUT, bus timeout)") << "elsewhere a timeout";
  // The FT260's driver says EIO for a NACK, a lost arbitration and a bus error alike; the
  // MCP2221's says EAGAIN while its own I2C engine is busy.
  kernel = std::make_shared<FakeI2cKernel>();
  kernel->adapterName = "FT260 usb-i2c bridge on hidraw2";
  link = OpenI2cDevLink(kBus, std::nullopt, &error, kernel);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_EQ(link->DescribeBridgeCode(EIO), "Input/output error (EIO, no answer or bus error at 0x0B)");
  link.reset();
  kernel = std::make_shared<FakeI2cKernel>();
  kernel->adapterName = "MCP2221 usb-i2c bridge";
  link = OpenI2cDevLink(kBus, std::nullopt, &error, kernel);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_EQ(link->DescribeBridgeCode(EAGAIN), "Resource temporarily unavailable (EAGAIN, bridge busy)");
  EXPECT_EQ(link->DescribeBridgeCode(ENXIO), "No such device or address (ENXIO, no answer from the gauge at 0x0B)");
}

TEST(BridgeTransfers, LimitsRuleOutTheSmbusFormWhereTheDriverRefusesIt) {
  // bridge, functions, block length, transfer, limit
  struct Case {
    const char* adapterName;
    unsigned long functions;
    std::size_t count;
    Transfer transfer;
    std::string limit;
  };
  // `count` is data bytes only. The CP2112 takes 59 (59 + 2 = 61 bytes) but not 60; the FT260
  // takes 58 (60 bytes) but not 59. `limit` names the adapter limit that ruled a form out, and
  // stays empty when only the 32-byte SMBus cap did.
  const Case cases[] = {
      {"MCP2221 usb-i2c bridge", 0x0FFF8001, 31, Transfer::SmbusBlock, ""},
      {"MCP2221 usb-i2c bridge", 0x0FFF8001, 32, Transfer::I2cWrite, "SMBus block writes of at most 31 bytes"},
      {"CP2112 SMBus Bridge on hidraw3", 0x0FFE8001, 59, Transfer::I2cWrite, ""},
      {"CP2112 SMBus Bridge on hidraw3", 0x0FFE8001, 60, Transfer::None, "at most 61 bytes per write"},
      {"FT260 usb-i2c bridge on hidraw2", 0x0F7F0001, 58, Transfer::I2cWrite, ""},
      {"FT260 usb-i2c bridge on hidraw2", 0x0F7F0001, 59, Transfer::None, "at most 60 bytes per write"},
      {"SMBus I801 adapter at f040", 0x0FFF8008, 33, Transfer::None, "no plain I2C"},
      {"kv plain I2C", I2C_FUNC_I2C | I2C_FUNC_SMBUS_WORD_DATA, 4, Transfer::I2cWrite, "no SMBus block writes"},
      {"kv nothing", I2C_FUNC_SMBUS_WORD_DATA, 4, Transfer::None, "no SMBus block writes, no plain I2C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapterName) + " " + std::to_string(c.count));
    // The choice is worked out from the function bits and the name's limits alone, with no open
    // link needed.
    const TransferChoice choice = BlockWriteTransfer(c.functions, LimitsForAdapter(c.adapterName), c.count);
    // Names are compared instead of enum values, so a mismatch prints readably.
    EXPECT_EQ(TransferName(choice.transfer), TransferName(c.transfer));
    EXPECT_EQ(choice.limit, c.limit);
  }
}

TEST(BridgeTransfers, FunctionsDecodeInTheKernelsNames) {
  // Set bits are named as the kernel's I2C_FUNC_ constants without the prefix, in bit order.
  EXPECT_EQ(DecodeFunctions(0x0EFF0009),
            "I2C SMBUS_PEC SMBUS_QUICK SMBUS_READ_BYTE SMBUS_WRITE_BYTE SMBUS_READ_BYTE_DATA SMBUS_WRITE_BYTE_DATA "
            "SMBUS_READ_WORD_DATA SMBUS_WRITE_WORD_DATA SMBUS_PROC_CALL SMBUS_WRITE_BLOCK_DATA SMBUS_READ_I2C_BLOCK "
            "SMBUS_WRITE_I2C_BLOCK");
  EXPECT_EQ(DecodeFunctions(0), "none");
  // Bits that have no kernel name are gathered into one hex value after "unknown:", while known
  // bits are still named.
  EXPECT_EQ(DecodeFunctions(0x40000001), "I2C unknown:0x40000000");
}

}  // namespace
}  // namespace kv

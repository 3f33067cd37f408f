// The i2c-dev HostLink: SMBus word and block transfers, bridge limits, open-time checks.
#include "smbus/i2c_dev_link.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/number_formats.h"
#include "smbus/i2c_address.h"

extern "C" {
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
}

namespace kv {

namespace {

constexpr std::size_t kSmbusBlockMax = I2C_SMBUS_BLOCK_MAX;  // 32 data bytes
// Count byte + the longest SMBus block, read as plain I2C when SMBus block reads are out.
constexpr std::size_t kI2cBlockReadLength = 1 + kSmbusBlockMax;
// A block's count travels in one byte.
constexpr std::size_t kMaxBlockCount = 255;
// The character-device major number of every i2c-dev node (/dev/i2c-N).
constexpr unsigned kI2cDevMajor = 89;

std::string ErrnoText(int code) {
  // strerrordesc_np and strerrorname_np are glibc functions that return null for a code they do
  // not know, hence the fallback texts.
  const char* text = strerrordesc_np(code);
  return text != nullptr ? text : "Unknown error " + std::to_string(code);
}

std::string ErrnoName(int code) {
  const char* name = strerrorname_np(code);
  return name != nullptr ? name : "host code " + std::to_string(code);
}

// Short meanings for codes that i2c-dev transfers return. Any other code gives "", so DescribeCode
// adds no hint for it.
std::string_view CodeHint(int code) {
  switch (code) {
    case ENXIO:
    case EREMOTEIO:
      return "no acknowledge";
    case ETIMEDOUT:
      return "bus timeout";
    case EPROTO:
      return "bad block count";
    case EMSGSIZE:
      return "too long for the adapter";
    case EOPNOTSUPP:
      return "not possible on this adapter";
    case EAGAIN:
      return "arbitration lost";
    case ENODEV:
      return "adapter gone";
    default:
      return {};
  }
}

std::string OpenError(const std::string& path, int code) {
  std::string text = "cannot open " + path + ": " + ErrnoText(code);
  switch (code) {
    case ENOENT:
      return text + " (no such bus: is the i2c-dev module loaded? list buses with i2cdetect -l)";
    case EACCES:
    case EPERM:
      return text + " (add your user to the i2c group, or run as root)";
    case ENODEV:
    case ENXIO:
      return text + " (the adapter is gone: is the bridge still plugged in?)";
    default:
      return text;
  }
}

// Why `node` is no i2c-dev bus node, or "" when it is one.
std::string NotABusReason(const DeviceNode& node) {
  // Only a character device with major kI2cDevMajor passes; its minor is not checked here. A Stat
  // failure is handled by the caller before this runs.
  const std::string wanted = "not a character device of the i2c-dev major " + std::to_string(kI2cDevMajor);
  switch (node.type) {
    case DeviceNode::Type::CharacterDevice:
      if (node.major == kI2cDevMajor) return {};
      return "character device " + std::to_string(node.major) + ":" + std::to_string(node.minor) + ", " + wanted;
    case DeviceNode::Type::RegularFile:
      return "a regular file, " + wanted;
    case DeviceNode::Type::Directory:
      return "a directory, " + wanted;
    case DeviceNode::Type::Other:
      return wanted;
  }
  return wanted;
}

// The operations a calibration cannot do without, as "SMBus word reads, SMBus block reads".
std::string MissingFunctions(unsigned long functions, const BridgeLimits& limits) {
  std::vector<std::string> missing;
  const std::pair<BusOperation, std::string_view> needed[] = {
      {BusOperation::WordRead, "SMBus word reads"},
      {BusOperation::WordWrite, "SMBus word writes"},
      {BusOperation::BlockRead, "SMBus block reads"},
      {BusOperation::RowWrite, "SMBus block writes"},
  };
  for (const auto& [operation, name] : needed) {
    // An operation counts as missing only when ChooseTransfer finds no transfer at all for it with
    // these functions and bridge limits.
    const TransferChoice choice = ChooseTransfer(functions, limits, operation);
    if (choice.transfer != kv::Transfer::None) continue;
    // A known bridge's own limit is named; a plain lack of functions speaks for itself.
    const bool ownLimit = !limits.bridge.empty() && choice.limit.find("no ") != 0;
    // The limit text is added only for a named bridge, and only when the text does not begin with
    // "no ".
    missing.push_back(std::string(name) + (ownLimit ? " (" + choice.limit + ")" : ""));
  }
  std::string text;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Joins the names with commas and an "or" before the last: three missing give "A, B or C".
    if (i > 0) text += i + 1 == missing.size() ? " or " : ", ";
    text += missing[i];
  }
  return text;
}

// " [22 3E 00]": the bytes a write sends, as the trace of the kernel's view shows them.
std::string WrittenBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text = " [";
  for (std::size_t i = 0; i < count; ++i) {
    char hex[4];
    // Each byte takes at most three characters plus the NUL, hence the four-byte buffer.
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(bytes[i]));
    text += hex;
  }
  return text + "]";
}

std::string DescribeIoctl(unsigned long request, const void* arg) {
  // Builds the trace line for one ioctl. Data is shown only for writes: a word as four hex digits,
  // and a block as its count byte followed by that many data bytes (1 + block[0]).
  if (request == I2C_SMBUS) {
    const auto* args = static_cast<const i2c_smbus_ioctl_data*>(arg);
    const bool read = args->read_write == I2C_SMBUS_READ;
    std::string text = std::string("I2C_SMBUS ") + (read ? "read " : "write ");
    text += args->size == I2C_SMBUS_WORD_DATA ? "word " : args->size == I2C_SMBUS_BLOCK_DATA ? "block " : "size ";
    text += HexCode(args->command);
    if (!read && args->size == I2C_SMBUS_WORD_DATA) {
      char word[8];
      std::snprintf(word, sizeof word, " 0x%04X", static_cast<unsigned>(args->data->word));
      text += word;
    }
    if (!read && args->size == I2C_SMBUS_BLOCK_DATA) text += WrittenBytes(args->data->block, 1U + args->data->block[0]);
    return text;
  }
  if (request == I2C_RDWR) {
    const auto* args = static_cast<const i2c_rdwr_ioctl_data*>(arg);
    std::string text = "I2C_RDWR";
    // Each I2C_RDWR message shows as its address, r or w, and its length. Write messages also list
    // their bytes.
    for (std::uint32_t i = 0; i < args->nmsgs; ++i) {
      const i2c_msg& msg = args->msgs[i];
      const bool read = (msg.flags & I2C_M_RD) != 0;
      text += " " + HexCode(msg.addr) + (read ? " r" : " w") + std::to_string(msg.len);
      if (!read) text += WrittenBytes(msg.buf, msg.len);
    }
    return text;
  }
  return "ioctl " + HexCode(static_cast<unsigned>(request));
}

// " by 4242 (nbcal)": the holder of a bus's lock; "" when it is not known.
std::string HolderText(I2cDevSystem& system, int holder) {
  // A holder of 0 or below means the lock's owner is not known, and nothing is added.
  if (holder <= 0) return {};
  const std::string program = system.ProcessName(holder);
  return " by " + std::to_string(holder) + (program.empty() ? "" : " (" + program + ")");
}

// The node of the channel below `bus` that `holder` works on ("/dev/i2c-9"), "" when none.
std::string ChannelHeldBy(I2cDevSystem& system, const std::string& sysfs, unsigned bus, int holder) {
  // Returns the first channel below `bus` whose node the holder has locked exclusively. The in-use
  // message then names where that program actually works.
  if (holder <= 0) return {};
  for (const unsigned channel : ChannelsBelow(sysfs, bus)) {
    const std::string node = BusNodePath(channel);
    if (system.HoldsExclusiveLock(holder, node.c_str())) return node;
  }
  return {};
}

}  // namespace

std::string DescribeCode(HostCode code) {
  // 0 is success. A negative code, or one glibc has no name for, gives "host code N". Otherwise
  // the form is "text (NAME, hint)", for example "No such device or address (ENXIO, no
  // acknowledge)".
  if (code == 0) return "success";
  if (code < 0 || strerrorname_np(code) == nullptr) return "host code " + std::to_string(code);
  std::string text = ErrnoText(code) + " (" + ErrnoName(code);
  const std::string_view hint = CodeHint(code);
  if (!hint.empty()) text += ", " + std::string(hint);
  return text + ")";
}

std::unique_ptr<I2cDevLink> OpenI2cDevLink(const std::string& devicePath, std::optional<std::uint8_t> address7bit,
                                           std::string* error) {
  // Uses the real Linux system calls.
  return OpenI2cDevLink(devicePath, address7bit, error, LinuxI2cDevSystem());
}

std::unique_ptr<I2cDevLink> OpenI2cDevLink(const std::string& devicePath, std::optional<std::uint8_t> address7bit,
                                           std::string* error, std::shared_ptr<I2cDevSystem> system) {
  OpenFailure failure;
  // Keeps only the text of the failure; the in-use flag is dropped.
  auto link = OpenI2cDevLink(devicePath, address7bit, &failure, std::move(system));
  if (!link && error != nullptr) *error = std::move(failure.text);
  return link;
}

std::unique_ptr<I2cDevLink> OpenI2cDevLink(const std::string& devicePath, std::optional<std::uint8_t> address7bit,
                                           OpenFailure* failure, std::shared_ptr<I2cDevSystem> system) {
  auto fail = [&](std::string text, bool busInUse = false) -> std::unique_ptr<I2cDevLink> {
    if (failure != nullptr) *failure = {std::move(text), busInUse};
    return nullptr;
  };
  // Without an address given, the gauge is taken at the smart-battery address 0x0B.
  const std::uint8_t address = address7bit.value_or(kSmartBatteryAddress7);
  const std::string addressText = HexCode(address);
  if (address < kFirstI2cAddress7 || address > kLastI2cAddress7) {
    return fail("cannot use address " + addressText + ": 7-bit addresses run from 0x03 to 0x77");
  }

  // Only an i2c-dev node is opened read-write: a mistyped path (a file, a
  // terminal, a disk) must not be opened for writing, let alone sent ioctls.
  DeviceNode node;
  // Stat and the other system calls return a negative errno, which is negated for the message. The
  // node type is checked before any open, so nothing that is not an i2c-dev node is opened for
  // writing.
  if (const int r = system->Stat(devicePath.c_str(), &node); r < 0) return fail(OpenError(devicePath, -r));
  if (const std::string reason = NotABusReason(node); !reason.empty()) {
    return fail("cannot use " + devicePath + ": not an i2c-dev bus (" + reason + "; list buses with i2cdetect -l)");
  }

  // O_CLOEXEC keeps this descriptor, and the lock on it, out of programs started later.
  const int fd = system->Open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(OpenError(devicePath, -fd));
  std::vector<int> ancestorFds;
  // Every failure after the open goes through here. It closes the node and each ancestor opened so
  // far, so a failed open leaves no descriptor and no lock behind.
  auto failClosing = [&](std::string text, bool busInUse = false) {
    for (const int ancestor : ancestorFds) system->Close(ancestor);
    system->Close(fd);
    return fail(std::move(text), busInUse);
  };

  // One process per bus: another program's transfers must not interleave with this one's.
  // A program on a mux channel holds the bus above it too (shared, so sibling channels run at
  // once): a mux left connected would let the parent's program reach the channel's gauge.
  const std::string sysfs = system->SysfsRoot();
  int holder = 0;
  // EWOULDBLOCK means another program holds the bus. This is reported with busInUse set, the flag
  // that marks the bus as in use rather than unusable. Any other lock error is a plain failure.
  if (const int r = system->LockExclusive(fd, &holder); r == -EWOULDBLOCK) {
    std::string text = "the bus " + devicePath + " is in use";
    // The minor number of an i2c-dev node is its adapter number, which is why node.minor serves as
    // the bus here and in FindBusTree.
    if (const std::string channel = ChannelHeldBy(*system, sysfs, node.minor, holder); !channel.empty()) {
      text += " through its channel " + channel;
    }
    return failClosing(text + HolderText(*system, holder), true);
  } else if (r < 0) {
    return failClosing("cannot lock " + devicePath + ": " + ErrnoText(-r));
  }
  // For each mux above this bus, the parent bus is opened read-only and locked shared. An
  // exclusive holder of the parent keeps this open out, while sibling channels can share the
  // parent.
  const BusTree tree = FindBusTree(sysfs, node.minor);
  for (const MuxHop& hop : tree.hops) {
    const std::string parent = BusNodePath(hop.parentBus);
    const int parentFd = system->Open(parent.c_str(), O_RDONLY | O_CLOEXEC);
    if (parentFd < 0) return failClosing("cannot lock " + parent + ", the bus above " + devicePath + ": " + ErrnoText(-parentFd));
    ancestorFds.push_back(parentFd);
    if (const int r = system->LockShared(parentFd, &holder); r == -EWOULDBLOCK) {
      return failClosing("the bus " + devicePath + " is in use through its parent " + parent + HolderText(*system, holder),
                         true);
    } else if (r < 0) {
      return failClosing("cannot lock " + parent + ", the bus above " + devicePath + ": " + ErrnoText(-r));
    }
  }

  unsigned long functions = 0;
  // I2C_FUNCS fills in the adapter's function bitmask. ENOTTY means the node does not answer
  // i2c-dev ioctls.
  if (const int r = system->Ioctl(fd, I2C_FUNCS, &functions); r < 0) {
    std::string text = "cannot query the adapter of " + devicePath + ": " + ErrnoText(-r);
    if (-r == ENOTTY) text += " (not an i2c-dev bus: list buses with i2cdetect -l)";
    return failClosing(std::move(text));
  }
  // The adapter's name first: a known bridge's driver may not serve what I2C_FUNCS claims.
  // A mux channel has the functions of its parent, and its transfers go through the root
  // adapter's driver, so the root bridge's limits hold on it.
  std::string adapterName = system->AdapterName(fd);
  // On a mux channel, the root adapter's name picks the limits, because its driver carries the
  // transfers.
  const std::string bridgeName = tree.isChannel() ? tree.rootName : adapterName;
  const BridgeLimits limits = LimitsForAdapter(bridgeName);
  // The open is refused only when one of the four operations has no transfer at all on this
  // adapter.
  if (const std::string missing = MissingFunctions(functions, limits); !missing.empty()) {
    return failClosing("cannot use " + devicePath + ": adapter cannot do " + missing);
  }

  // I2C_SLAVE takes the address by value. It fails with EBUSY while a kernel
  // driver is bound to that address; the link never forces its way past one.
  if (const int r = system->Ioctl(fd, I2C_SLAVE, reinterpret_cast<void*>(std::uintptr_t{address})); r < 0) {
    // The claim is made last, after the locks and function checks, so a bus that fails those
    // checks never has an address claimed on it.
    std::string text = "cannot claim address " + addressText + " on " + devicePath + ": " + ErrnoText(-r);
    if (-r == EBUSY) {
      text += " (a kernel driver owns " + addressText + ": unbind it first, for example the smart-battery driver)";
    }
    return failClosing(std::move(text));
  }

  auto link = std::unique_ptr<I2cDevLink>(
      new I2cDevLink(std::move(system), fd, devicePath, address, functions, std::move(adapterName), tree));
  // The ancestor descriptors move into the link, whose destructor closes them after the channel's
  // own.
  link->ancestorFds_ = std::move(ancestorFds);
  return link;
}

I2cDevLink::I2cDevLink(std::shared_ptr<I2cDevSystem> system, int fd, std::string devicePath, std::uint8_t address,
                       unsigned long functions, std::string adapterName, BusTree tree)
    : system_(std::move(system)),
      fd_(fd),
      devicePath_(std::move(devicePath)),
      address_(address),
      functions_(functions),
      adapterName_(std::move(adapterName)),
      tree_(std::move(tree)) {
  // The limits are worked out again from the same bridge name used at open time, so the transfers
  // chosen later match what the open accepted.
  limits_ = LimitsForAdapter(bridgeName());
  // Fixed once per link: when set, every block read uses the plain I2C write-then-read form
  // instead of an SMBus block read.
  blockReadsAsI2c_ = BlockReadTransfer(functions_, limits_).transfer == kv::Transfer::I2cWriteRead;
  // Whether a real gauge identifies without the 62-byte writes is not known, so such a bus is
  // not refused: the operator is told before start-up why an identification may fail.
  if (std::string note = IdentificationNote(functions_, limits_, bridgeName()); !note.empty()) {
    notes_.push_back(std::move(note));
  }
}

const std::string& I2cDevLink::bridgeName() const { return tree_.isChannel() ? tree_.rootName : adapterName_; }

std::string I2cDevLink::DescribeBridgeCode(HostCode code) const {
  std::string meaning;
  // Code 0 is excluded, so a limit field of 0 never matches success. The bridge's own no-answer
  // and busy codes get their meaning; every other code falls back to DescribeCode.
  if (code != 0 && code == limits_.noAnswerErrno) {
    meaning = limits_.noAnswerMeaning.empty() ? "no answer from the gauge" : std::string(limits_.noAnswerMeaning);
    meaning += " at " + HexCode(address_);
  } else if (code != 0 && code == limits_.busyErrno) {
    meaning = "bridge busy";
  } else {
    return DescribeCode(code);
  }
  return ErrnoText(code) + " (" + ErrnoName(code) + ", " + meaning + ")";
}

bool I2cDevLink::NodeGone() const {
  DeviceNode node;
  // Only ENOENT counts as the node being gone; any other Stat failure does not.
  return system_->Stat(devicePath_.c_str(), &node) == -ENOENT;
}

I2cDevLink::~I2cDevLink() {
  // A failed close is only reported through the trace; the ancestors are closed either way.
  if (const int r = system_->Close(fd_); r < 0 && trace_) {
    trace_("close " + devicePath_ + " -> " + ErrnoName(-r));
  }
  // The buses above are let go after the channel: a program waiting for the parent finds it whole.
  for (const int ancestor : ancestorFds_) system_->Close(ancestor);
}

HostCode I2cDevLink::Transfer(unsigned long request, void* arg) {
  const int r = system_->Ioctl(fd_, request, arg);
  // A negative ioctl result is a negated errno, turned here into a positive HostCode.
  HostCode code = r < 0 ? -r : 0;
  // I2C_RDWR answers the number of messages done; fewer than sent is a failed transfer.
  if (code == 0 && request == I2C_RDWR && static_cast<std::uint32_t>(r) != static_cast<i2c_rdwr_ioctl_data*>(arg)->nmsgs) {
    code = EIO;
  }
  // Each ioctl is traced with its decoded arguments and "ok" or the error name.
  if (trace_) trace_(DescribeIoctl(request, arg) + " -> " + (code == 0 ? std::string("ok") : ErrnoName(code)));
  return code;
}

HostCode I2cDevLink::CheckCall(std::int16_t command, std::int16_t targetAddress, std::string* why) const {
  // Accepts the smart-battery address and the link's own address, in either 8-bit form. With
  // address_ 0x0B, targets 0x16 and 0x17 pass, while 0x18 shifts to 0x0C and gets ENXIO without
  // any transfer.
  const std::optional<std::uint8_t> seven = SevenBitFromControlAddress(targetAddress);
  if (!seven || (*seven != kSmartBatteryAddress7 && *seven != address_)) {
    *why = "address " + HexCode(static_cast<std::uint16_t>(targetAddress)) + " (8-bit form) is not the gauge";
    return ENXIO;
  }
  if (command < 0 || command > 0xFF) {
    *why = "command " + HexCode(static_cast<std::uint16_t>(command)) + " does not fit an 8-bit SMBus command";
    return EINVAL;
  }
  return 0;
}

HostCode I2cDevLink::Finish(HostCode code, std::string_view what, std::string_view why) {
  // Every call is counted, including those refused before a transfer. A failure also sets
  // lastError_ and its text, and queues the code for CheckForError.
  ++transfers_;
  if (code == 0) return 0;
  ++failures_;
  lastError_ = code;
  lastErrorText_ = "cannot " + std::string(what) + " at " + HexCode(address_) + ": ";
  // A refusal with its own reason shows that reason and the code's name. A failed transfer gets
  // the bridge-aware description instead.
  lastErrorText_ += why.empty() ? DescribeBridgeCode(code) : std::string(why) + " (" + ErrnoName(code) + ")";
  // When the queue is full, the oldest unreported code is dropped to make room.
  if (pending_.size() == kMaxPendingErrors) pending_.pop_front();
  pending_.push_back(code);
  return code;
}

HostCode I2cDevLink::ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) {
  const std::string what = "read word " + HexCode(static_cast<std::uint16_t>(command));
  std::string why;
  if (const HostCode code = CheckCall(command, targetAddress, &why); code != 0) return Finish(code, what, why);
  i2c_smbus_data data{};
  i2c_smbus_ioctl_data args{I2C_SMBUS_READ, static_cast<std::uint8_t>(command), I2C_SMBUS_WORD_DATA, &data};
  const HostCode code = Transfer(I2C_SMBUS, &args);
  // The word is set only on success. The unsigned word is taken as signed, so 0xFFFF becomes -1.
  if (code == 0) word = static_cast<std::int16_t>(data.word);
  return Finish(code, what);
}

HostCode I2cDevLink::WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) {
  const std::string what = "write word " + HexCode(static_cast<std::uint16_t>(command));
  std::string why;
  if (const HostCode code = CheckCall(command, targetAddress, &why); code != 0) return Finish(code, what, why);
  i2c_smbus_data data{};
  data.word = static_cast<std::uint16_t>(word);
  i2c_smbus_ioctl_data args{I2C_SMBUS_WRITE, static_cast<std::uint8_t>(command), I2C_SMBUS_WORD_DATA, &data};
  return Finish(Transfer(I2C_SMBUS, &args), what);
}

HostCode I2cDevLink::ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                                     std::int16_t& targetAddress) {
  const std::string what = "read block " + HexCode(static_cast<std::uint16_t>(command));
  std::string why;
  if (const HostCode code = CheckCall(command, targetAddress, &why); code != 0) return Finish(code, what, why);
  // ReadBlockAs calls Finish itself, so this path is counted once.
  return ReadBlockAs(blockReadsAsI2c_, static_cast<std::uint8_t>(command), bytes, length);
}

HostCode I2cDevLink::ReadBlockAs(bool asI2c, std::uint8_t cmd, std::span<std::uint8_t> bytes, std::int16_t& length) {
  const std::string what = "read block " + HexCode(cmd);
  // Both forms deliver the count byte and up to 32 data bytes.
  std::array<std::uint8_t, kI2cBlockReadLength> reply{};
  HostCode code = 0;
  if (asI2c) {
    std::uint8_t commandByte = cmd;
    // A one-byte write of the command, then a 33-byte read in the same transfer. The gauge's count
    // byte arrives first, as in an SMBus block read.
    std::array<i2c_msg, 2> msgs{i2c_msg{address_, 0, 1, &commandByte},
                                i2c_msg{address_, I2C_M_RD, static_cast<std::uint16_t>(reply.size()), reply.data()}};
    i2c_rdwr_ioctl_data args{msgs.data(), static_cast<std::uint32_t>(msgs.size())};
    code = Transfer(I2C_RDWR, &args);
  } else {
    i2c_smbus_data data{};
    i2c_smbus_ioctl_data args{I2C_SMBUS_READ, cmd, I2C_SMBUS_BLOCK_DATA, &data};
    code = Transfer(I2C_SMBUS, &args);
    // data.block holds the count byte followed by the data, the same layout as the I2C reply, so
    // both paths are parsed alike below.
    std::copy_n(data.block, reply.size(), reply.begin());
  }
  if (code != 0) return Finish(code, what);
  const std::size_t count = reply[0];
  // A count above 32 is rejected as EPROTO before anything is copied into the caller's buffer.
  if (count > kSmbusBlockMax) {
    return Finish(EPROTO, what, "the gauge sent a block count of " + std::to_string(count) +
                                    "; SMBus blocks hold at most 32 bytes");
  }
  // At most bytes.size() bytes are copied, but length reports the gauge's full count, so a caller
  // can see when its buffer was too short.
  std::copy_n(reply.begin() + 1, std::min(count, bytes.size()), bytes.begin());
  length = static_cast<std::int16_t>(count);
  return Finish(0, what);
}

HostCode I2cDevLink::WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                                     std::int16_t& targetAddress) {
  const std::string what =
      "write block " + HexCode(static_cast<std::uint16_t>(command)) + " (" + std::to_string(length) + " bytes)";
  std::string why;
  if (const HostCode code = CheckCall(command, targetAddress, &why); code != 0) return Finish(code, what, why);
  // A negative length, or one longer than the buffer, is refused as EINVAL before any transfer.
  if (length < 0 || static_cast<std::size_t>(length) > bytes.size()) {
    return Finish(EINVAL, what, "the buffer holds " + std::to_string(bytes.size()) + " bytes");
  }
  const auto count = static_cast<std::size_t>(length);
  if (count > kMaxBlockCount) return Finish(EMSGSIZE, what, "a block count byte holds at most 255");
  const auto cmd = static_cast<std::uint8_t>(command);

  // The choice depends on the count, so short blocks can go as SMBus block writes while longer
  // ones take the plain I2C path below.
  const TransferChoice choice = BlockWriteTransfer(functions_, limits_, count);
  if (choice.transfer == kv::Transfer::SmbusBlock) {
    i2c_smbus_data data{};
    data.block[0] = static_cast<std::uint8_t>(count);
    std::copy_n(bytes.begin(), count, data.block + 1);
    i2c_smbus_ioctl_data args{I2C_SMBUS_WRITE, cmd, I2C_SMBUS_BLOCK_DATA, &data};
    return Finish(Transfer(I2C_SMBUS, &args), what);
  }

  // Longer blocks (and blocks the SMBus form cannot take on this bus) go as one plain I2C
  // write: command, count, data. Never cut down to 32, never split.
  const std::size_t messageLength = 2 + count;
  // Both the plain-I2C path and its size check need I2C_FUNC_I2C, so its absence is reported
  // first, as EOPNOTSUPP.
  if ((functions_ & I2C_FUNC_I2C) == 0) {
    return Finish(EOPNOTSUPP, what, "the adapter cannot send plain I2C messages, which blocks over 32 bytes need");
  }
  // No transfer at this point is reported against the bridge's single-message limit: a 62-byte
  // block needs a 64-byte message.
  if (choice.transfer == kv::Transfer::None) {
    return Finish(EMSGSIZE, what,
                  "the " + std::string(limits_.bridge) + " bridge sends at most " +
                      std::to_string(limits_.maxI2cWrite) + " bytes in one write message; this block needs " +
                      std::to_string(messageLength));
  }
  std::vector<std::uint8_t> message;
  message.reserve(messageLength);
  message.push_back(cmd);
  message.push_back(static_cast<std::uint8_t>(count));
  message.insert(message.end(), bytes.begin(), bytes.begin() + length);
  // A single write message of command, count and data: 40 data bytes go as a 42-byte write.
  i2c_msg msg{address_, 0, static_cast<std::uint16_t>(messageLength), message.data()};
  i2c_rdwr_ioctl_data args{&msg, 1};
  return Finish(Transfer(I2C_RDWR, &args), what);
}

HostCode I2cDevLink::CheckForError() {
  // Hands out the oldest queued failure and removes it. Once all have been reported, it returns 0.
  if (pending_.empty()) return 0;
  const HostCode code = pending_.front();
  pending_.pop_front();
  return code;
}

}  // namespace kv

// The Linux SMBus adapter: a HostLink that drives the gauge through an i2c-dev bus node (/dev/i2c-N).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gauge/host_link.h"
#include "smbus/bridge_limits.h"
#include "smbus/bus_tree.h"
#include "smbus/i2c_dev_system.h"

namespace kv {

// Why a bus did not open: the sentence, and whether another program holds it (or a bus above
// or below it in the mux tree) rather than the bus being unusable.
struct OpenFailure {
  std::string text;
  bool busInUse = false;
};

// Host codes of this link: 0 on success, otherwise the positive errno of the
// failure (ENXIO no acknowledge, ETIMEDOUT, EPROTO bad block count, EMSGSIZE
// too long for the bridge, EOPNOTSUPP not possible on this adapter, EINVAL a
// refused argument).
//
// Addressing: the control passes its 8-bit read form 0x17 on every call. The
// link converts it to 7 bits (0x0B) and accepts it as "the gauge", which it
// reaches at its configured bus address (0x0B unless overridden at open). Any
// other address is refused with ENXIO; nothing is guessed.
//
// Block reads store at most the caller's span and set `length` to the count the
// gauge sent, so a reply longer than the buffer shows as length > bytes.size().
class I2cDevLink : public HostLink {
 public:
  // Pending errors kept for CheckForError; older ones are dropped beyond this.
  static constexpr std::size_t kMaxPendingErrors = 256;

  ~I2cDevLink() override;
  I2cDevLink(const I2cDevLink&) = delete;
  I2cDevLink& operator=(const I2cDevLink&) = delete;

  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) override;
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) override;
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override;
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& targetAddress) override;
  // Reports the codes of failed transfers not yet reported, oldest first, one
  // per call, then 0. Linux keeps no such state: the link does.
  HostCode CheckForError() override;

  // For the status bar: operations attempted, how many failed, the code of the
  // most recent failure (0 when none failed) and a sentence saying what failed.
  std::uint64_t transfers() const { return transfers_; }
  std::uint64_t failures() const { return failures_; }
  HostCode lastError() const { return lastError_; }
  const std::string& lastErrorText() const { return lastErrorText_; }

  const std::string& devicePath() const { return devicePath_; }
  // True when the node is no longer there: the kernel removed the adapter while it was open
  // (a USB bridge unplugged, its driver unbound); every transfer since has failed.
  bool NodeGone() const;
  std::uint8_t address() const { return address_; }
  const std::string& adapterName() const { return adapterName_; }
  // The adapter whose driver carries the transfers: the root bridge of a mux channel, else the bus's own.
  const std::string& bridgeName() const;
  // Where the bus sits: the muxes between it and the root bridge.
  const BusTree& tree() const { return tree_; }
  unsigned long functions() const { return functions_; }
  const BridgeLimits& limits() const { return limits_; }
  // True when block reads go as an I2C write-then-read of count + data rather
  // than as SMBus block reads (every bus with plain I2C; SMBus-only adapters read natively).
  bool blockReadsAsI2c() const { return blockReadsAsI2c_; }
  // What the operator must know about this bus before start-up: operations the bridge
  // cannot send ("this bridge cannot send the gauge's 62-byte identification writes ...").
  const std::vector<std::string>& notes() const { return notes_; }
  // A host code in this bridge's words: its driver's errno for a NACK reads as "no answer
  // from the gauge at 0x0B", whatever errno the driver uses for it.
  std::string DescribeBridgeCode(HostCode code) const;

  // A block read of the gauge in the form given, whatever form the link chose: for a bus check
  // that compares the two. Counts as a transfer; the code as ReadSMBusBlock_ gives it.
  HostCode ReadBlockAs(bool asI2c, std::uint8_t command, std::span<std::uint8_t> bytes, std::int16_t& length);

  // Receives one line per ioctl the link issues, with its outcome.
  void SetTrace(std::function<void(std::string_view)> trace) { trace_ = std::move(trace); }

 private:
  friend std::unique_ptr<I2cDevLink> OpenI2cDevLink(const std::string&, std::optional<std::uint8_t>,
                                                    OpenFailure*, std::shared_ptr<I2cDevSystem>);
  I2cDevLink(std::shared_ptr<I2cDevSystem> system, int fd, std::string devicePath, std::uint8_t address,
             unsigned long functions, std::string adapterName, BusTree tree);

  // The choke point: every ioctl of a transfer goes through here. Returns 0 or a positive errno.
  HostCode Transfer(unsigned long request, void* arg);
  // Checks what every operation checks; 0 or the code to fail with (and *why).
  HostCode CheckCall(std::int16_t command, std::int16_t targetAddress, std::string* why) const;
  HostCode Finish(HostCode code, std::string_view what, std::string_view why = {});


  std::shared_ptr<I2cDevSystem> system_;
  int fd_;
  std::string devicePath_;
  std::uint8_t address_;
  unsigned long functions_;
  std::string adapterName_;
  BusTree tree_;
  std::vector<int> ancestorFds_;  // the buses above a mux channel, each under a shared lock
  BridgeLimits limits_;
  bool blockReadsAsI2c_ = false;
  std::vector<std::string> notes_;

  std::uint64_t transfers_ = 0;
  std::uint64_t failures_ = 0;
  HostCode lastError_ = 0;
  std::string lastErrorText_;
  std::deque<HostCode> pending_;
  std::function<void(std::string_view)> trace_;
};

// Opens `devicePath` (an i2c-dev node such as /dev/i2c-7), checks that the
// adapter can do what the gauge needs and claims the gauge's address
// (`address7bit`, default 0x0B). Returns null and sets *error (when given) to a
// sentence for the operator when any of that fails.
std::unique_ptr<I2cDevLink> OpenI2cDevLink(const std::string& devicePath, std::optional<std::uint8_t> address7bit,
                                           std::string* error);
// The same over a given system layer (tests put a fake kernel here).
std::unique_ptr<I2cDevLink> OpenI2cDevLink(const std::string& devicePath, std::optional<std::uint8_t> address7bit,
                                           std::string* error, std::shared_ptr<I2cDevSystem> system);

std::unique_ptr<I2cDevLink> OpenI2cDevLink(const std::string& devicePath, std::optional<std::uint8_t> address7bit,
                                           OpenFailure* failure, std::shared_ptr<I2cDevSystem> system);

// Names a host code of this link for the trace and the status bar:
// "ENXIO: No such device or address (no acknowledge)", "success" for 0.
std::string DescribeCode(HostCode code);

}  // namespace kv

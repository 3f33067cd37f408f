// A fake kernel behind the i2c-dev seam: decodes the real ioctl structures, records frames, answers from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "smbus/i2c_dev_system.h"

namespace kv::test {

// One transfer ioctl as the kernel received it.
struct Frame {
  struct Message {
    std::uint16_t addr = 0;
    std::uint16_t flags = 0;
    std::uint16_t len = 0;
    std::vector<std::uint8_t> bytes;  // the bytes of a write message
  };
  unsigned long request = 0;  // I2C_SMBUS or I2C_RDWR
  // I2C_SMBUS
  std::uint8_t readWrite = 0;
  std::uint8_t command = 0;
  std::uint32_t size = 0;
  std::uint16_t word = 0;             // word written
  std::vector<std::uint8_t> block;    // block written: count byte, then data
  // I2C_RDWR
  std::vector<Message> messages;

  // "SMBUS R word 0x0D", "SMBUS W word 0x00 0x010F", "SMBUS R block 0x2F",
  // "SMBUS W block 0x2F [32]", "RDWR 0x0B w1 0x0B r33".
  std::string Text() const;
};

class FakeI2cKernel : public I2cDevSystem {
 public:
  static constexpr int kFd = 7;

  // The whole set a USB bridge with SMBus emulation reports.
  unsigned long functions = 0;
  std::string adapterName = "i2c-tiny-usb at bus 001 device 004";
  // What stat(2) says of the node: an i2c-dev node unless a test says otherwise.
  DeviceNode node{DeviceNode::Type::CharacterDevice, 89, 7};
  int statErrno = 0;
  int openErrno = 0;
  int funcsErrno = 0;
  int slaveErrno = 0;
  // Another process holds the bus's lock: its pid and name (0: the lock is free).
  int lockHolder = 0;
  std::string lockHolderName;
  // Where the fake's sysfs lies (a test folder with the adapters' links); "": none.
  std::string sysfsRoot;
  // Other nodes' exclusive locks: node path -> the pid holding it (named lockHolderName too).
  std::map<std::string, int> exclusiveHolders;

  FakeI2cKernel();

  // Word reads answer this word (0 when none is set).
  void SetWord(std::uint8_t command, std::uint16_t word) { words_[command] = word; }
  // Block reads answer these bytes as sent on the wire: count byte, then data.
  // An I2C read longer than this gets 0xFF for the rest, as from a released bus.
  void SetWireBlock(std::uint8_t command, std::vector<std::uint8_t> wire) { blocks_[command] = std::move(wire); }
  // A block reply of `data`, count byte in front.
  void SetBlock(std::uint8_t command, const std::vector<std::uint8_t>& data);
  // The next transfer ioctls fail with these errnos in turn (0: succeed).
  void QueueErrnos(std::vector<int> errnos) { errnos_.insert(errnos_.end(), errnos.begin(), errnos.end()); }
  // I2C_RDWR reports this many messages done instead of all of them.
  void SetRdwrDone(int done) { rdwrDone_ = done; }

  const std::vector<Frame>& frames() const { return frames_; }
  std::vector<std::string> FrameTexts() const;
  const std::string& openedPath() const { return openedPath_; }
  int openFlags() const { return openFlags_; }
  int slaveAddress() const { return slaveAddress_; }
  int closes() const { return closes_; }

  int Stat(const char* path, DeviceNode* node) override;
  int Open(const char* path, int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  int Close(int fd) override;
  std::string AdapterName(int fd) override;
  int LockExclusive(int fd, int* holderPid) override;
  int LockShared(int fd, int* holderPid) override;
  bool HoldsExclusiveLock(int pid, const char* path) override;
  std::string SysfsRoot() override { return sysfsRoot; }
  std::string ProcessName(int pid) override;

  // The nodes opened besides the bus (the buses above a mux channel), in order, and those
  // still open.
  const std::vector<std::string>& otherOpens() const { return otherOpens_; }
  std::size_t othersOpen() const { return others_.size(); }

 private:
  int Smbus(void* arg);
  int Rdwr(void* arg);
  std::vector<std::uint8_t> Wire(std::uint8_t command, std::size_t length) const;

  std::map<std::uint8_t, std::uint16_t> words_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> blocks_;
  std::deque<int> errnos_;
  int rdwrDone_ = -1;
  std::vector<Frame> frames_;
  std::string openedPath_;
  int openFlags_ = 0;
  int slaveAddress_ = -1;
  int closes_ = 0;
  bool open_ = false;
  std::vector<std::string> otherOpens_;
  std::map<int, std::string> others_;  // open descriptors of other nodes -> path
};

}  // namespace kv::test

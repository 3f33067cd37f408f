// The system calls of the i2c-dev adapter, behind one seam so tests can put a fake kernel there.
#pragma once

#include <memory>
#include <string>

namespace kv {

// What stat(2) tells of a path, as far as the adapter cares.
struct DeviceNode {
  enum class Type { CharacterDevice, Directory, RegularFile, Other };
  Type type = Type::Other;
  unsigned major = 0;  // device number, for a character device
  unsigned minor = 0;
};

// What the adapter asks of the kernel. Every call returns what the system call
// returns, or -errno on failure; none of them leaves its error in errno.
class I2cDevSystem {
 public:
  virtual ~I2cDevSystem() = default;

  // stat(2) of `path`, following symbolic links: 0 and *node, or -errno.
  virtual int Stat(const char* path, DeviceNode* node) = 0;
  virtual int Open(const char* path, int flags) = 0;
  // `arg` points at the request's own kernel structure (struct i2c_smbus_ioctl_data,
  // struct i2c_rdwr_ioctl_data, unsigned long for I2C_FUNCS) or is the address for I2C_SLAVE.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int Close(int fd) = 0;
  // The kernel's name of the adapter behind `fd` ("CP2112 SMBus Bridge on hidraw3"), "" when unknown.
  virtual std::string AdapterName(int fd) = 0;
  // Takes the advisory lock of the node behind `fd` without waiting: 0, or -EWOULDBLOCK while
  // another open of the node holds it (then *holderPid is its process, 0 when unknown), or -errno.
  // The lock goes with `fd` and is gone when it is closed.
  virtual int LockExclusive(int /*fd*/, int* /*holderPid*/) { return 0; }
  // The same for a shared lock: refused only while an exclusive one is held.
  virtual int LockShared(int /*fd*/, int* /*holderPid*/) { return 0; }
  // Whether process `pid` holds the exclusive advisory lock of the node at `path`.
  virtual bool HoldsExclusiveLock(int /*pid*/, const char* /*path*/) { return false; }
  // Where sysfs is mounted ("/sys"), for the adapters' tree; "" when there is none to read.
  virtual std::string SysfsRoot() { return {}; }
  // The name of process `pid` ("nbcal"), "" when unknown.
  virtual std::string ProcessName(int /*pid*/) { return {}; }
};

// The real system: SMBus transfers go through libi2c, everything else through ioctl(2).
std::shared_ptr<I2cDevSystem> LinuxI2cDevSystem();

}  // namespace kv

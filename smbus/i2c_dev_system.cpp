// The real system calls behind the i2c-dev seam.
#include "smbus/i2c_dev_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern "C" {
#include <i2c/smbus.h>
#include <linux/i2c-dev.h>
}

namespace kv {

namespace {

int ResultOrErrno(int result) { return result < 0 ? -errno : result; }

class LinuxSystem : public I2cDevSystem {
 public:
  int Stat(const char* path, DeviceNode* node) override {
    struct stat st {};
    if (::stat(path, &st) != 0) return -errno;
    node->type = S_ISCHR(st.st_mode)   ? DeviceNode::Type::CharacterDevice
                 : S_ISDIR(st.st_mode) ? DeviceNode::Type::Directory
                 : S_ISREG(st.st_mode) ? DeviceNode::Type::RegularFile
                                       : DeviceNode::Type::Other;
    node->major = major(st.st_rdev);
    node->minor = minor(st.st_rdev);
    return 0;
  }

  int Open(const char* path, int flags) override { return ResultOrErrno(::open(path, flags)); }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request == I2C_SMBUS) {
      // libi2c issues the same I2C_SMBUS ioctl and returns -errno on failure.
      auto* args = static_cast<i2c_smbus_ioctl_data*>(arg);
      const __s32 result = i2c_smbus_access(fd, static_cast<char>(args->read_write), args->command,
                                            static_cast<int>(args->size), args->data);
      return result < 0 ? result : 0;
    }
    if (request == I2C_SLAVE) {
      // The address goes by value, not through a pointer.
      return ResultOrErrno(::ioctl(fd, request, reinterpret_cast<unsigned long>(arg)));
    }
    return ResultOrErrno(::ioctl(fd, request, arg));
  }

  int Close(int fd) override { return ResultOrErrno(::close(fd)); }

  std::string AdapterName(int fd) override {
    // The i2c-dev node's class device carries the adapter's name; going by the
    // device number also works when the node was reached through a symlink.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    std::ifstream in("/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                     std::to_string(minor(st.st_rdev)) + "/name");
    std::string name;
    std::getline(in, name);
    return name;
  }

  int LockExclusive(int fd, int* holderPid) override { return Flock(fd, LOCK_EX, holderPid); }
  int LockShared(int fd, int* holderPid) override { return Flock(fd, LOCK_SH, holderPid); }

  bool HoldsExclusiveLock(int pid, const char* path) override {
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    bool held = false;
    ForEachFlock(st, [&](int holder, bool exclusive) { held = held || (exclusive && holder == pid); });
    return held;
  }

  std::string SysfsRoot() override { return "/sys"; }

  std::string ProcessName(int pid) override {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }

 private:
  // flock: held by this open of the node, so a second open in the same process is refused too.
  static int Flock(int fd, int operation, int* holderPid) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    const int error = errno;
    if (error != EWOULDBLOCK) return -error;
    *holderPid = FlockHolder(fd);
    return -EWOULDBLOCK;
  }

  // Calls `seen(pid, exclusive)` for each flock held on the file `st` describes, from
  // /proc/locks: its lines name the file by the device and inode it lives on.
  template <typename Seen>
  static void ForEachFlock(const struct stat& st, Seen seen) {
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
      // "1: FLOCK  ADVISORY  WRITE 4242 00:05:1234 0 EOF"; waiters have "->" after the number.
      std::istringstream words(line);
      std::string id, kind, mode, access, pid, file;
      if (!(words >> id >> kind) || kind != "FLOCK") continue;
      if (!(words >> mode >> access >> pid >> file) || file != wanted) continue;
      seen(std::atoi(pid.c_str()), access == "WRITE");
    }
  }

  // The process holding a flock on the file of `fd`, the exclusive holder first; 0 when none is found.
  static int FlockHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    int holder = 0;
    ForEachFlock(st, [&](int pid, bool exclusive) {
      if (holder == 0 || exclusive) holder = pid;
    });
    return holder;
  }
};

}  // namespace

std::shared_ptr<I2cDevSystem> LinuxI2cDevSystem() { return std::make_shared<LinuxSystem>(); }

}  // namespace kv

// The real system calls behind the i2c-dev seam.
#include "smbus/i2c_dev_system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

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
};

}  // namespace

std::shared_ptr<I2cDevSystem> LinuxI2cDevSystem() { return std::make_shared<LinuxSystem>(); }

}  // namespace kv

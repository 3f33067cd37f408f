// A preload library for tests: the i2c-dev node named by KV_I2C_BUS, emulated at the C library's
// system-call wrappers, so the shipped nbcal and tessaro run their real adapter code against the
// simulated gauge. Every other path and descriptor goes to the C library untouched.
//
// Intercepted: the open family, close, ioctl and flock on the node; stat/fstat so it is a
// character device of the i2c-dev major (89) with minor N; and the adapter's name, which the
// adapter reads from /sys/dev/char/89:N/name (with fopen, through the C++ streams).
//
// The node's lock is a real flock on a lock file beside the gauge's state file (KV_I2C_DATAFLASH
// + ".lock"), one open of it per open of the node; the node's stat gives that file's device and
// inode, so /proc/locks names the holder of the node's lock as it does on a real bus.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>  // std::recursive_mutex
#include <map>
#include <set>
#include <string>

#include "emulated_bus.h"

namespace {

constexpr unsigned kI2cDevMajor = 89;

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Node {
  std::recursive_mutex mutex;  // close() may close other files while it holds it
  std::unique_ptr<kv::test::EmulatedBus> bus;  // null: KV_I2C_BUS is not set
  std::string namePath;                        // /sys/dev/char/89:N/name
  std::set<int> fds;                           // open descriptors of the node
  std::map<int, int> lockFds;                  // node descriptor -> its open of the lock file
  std::string lockPath;                        // "" when the state file is not kept
};

Node& TheNode() {
  static Node* node = [] {
    auto* n = new Node;  // never destroyed: descriptors may be closed during exit
    kv::test::BusSettings settings = kv::test::BusSettings::FromEnvironment();
    if (!settings.path.empty()) {
      n->bus = std::make_unique<kv::test::EmulatedBus>(std::move(settings));
      n->namePath = "/sys/dev/char/" + std::to_string(kI2cDevMajor) + ":" + std::to_string(n->bus->minor()) + "/name";
      if (!n->bus->settings().dataFlashFile.empty()) n->lockPath = n->bus->settings().dataFlashFile + ".lock";
    }
    return n;
  }();
  return *node;
}

bool IsBus(const char* path) {
  const Node& node = TheNode();
  return node.bus != nullptr && path != nullptr && node.bus->settings().path == path;
}

bool IsName(const char* path) {
  const Node& node = TheNode();
  return node.bus != nullptr && path != nullptr && node.namePath == path;
}

bool IsBusFd(int fd) {
  Node& node = TheNode();
  if (node.bus == nullptr) return false;
  std::lock_guard lock(node.mutex);
  return node.fds.contains(fd);
}

// A descriptor for the node: /dev/null keeps the number taken while the node is open.
int OpenBus() {
  Node& node = TheNode();
  std::lock_guard lock(node.mutex);
  if (const std::string error = node.bus->Attach(); !error.empty()) {
    std::fprintf(stderr, "kv i2c preload: %s\n", error.c_str());
    errno = ENODEV;
    return -1;
  }
  const int fd = Real<int (*)(const char*, int, ...)>("open")("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fd;
  node.fds.insert(fd);
  if (!node.lockPath.empty()) {
    const int lockFd =
        Real<int (*)(const char*, int, ...)>("open")(node.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd >= 0) node.lockFds[fd] = lockFd;
  }
  return fd;
}

// The adapter's name, as sysfs gives it: one line.
int OpenName() {
  const int fd = memfd_create("i2c-adapter-name", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const std::string line = std::string(TheNode().bus->settings().profile.adapterName) + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    Real<int (*)(int)>("close")(fd);
    errno = EIO;
    return -1;
  }
  return fd;
}

void FillNodeStat(struct stat* st) {
  // The lock file's device and inode: where /proc/locks finds the node's lock.
  struct stat lockStat {};
  const std::string& lockPath = TheNode().lockPath;
  const bool haveLock =
      !lockPath.empty() && Real<int (*)(const char*, struct stat*)>("stat")(lockPath.c_str(), &lockStat) == 0;
  std::memset(st, 0, sizeof *st);
  if (haveLock) {
    st->st_dev = lockStat.st_dev;
    st->st_ino = lockStat.st_ino;
  }
  st->st_mode = S_IFCHR | 0660;
  st->st_rdev = makedev(kI2cDevMajor, TheNode().bus->minor());
  st->st_nlink = 1;
  st->st_blksize = 4096;
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int OpenOr(const char* name, const char* path, int flags, mode_t mode) {
  if (IsBus(path)) return OpenBus();
  if (IsName(path)) return OpenName();
  return Real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

int OpenAtOr(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  if (IsBus(path)) return OpenBus();
  if (IsName(path)) return OpenName();
  return Real<int (*)(int, const char*, int, ...)>(name)(dirfd, path, flags, mode);
}

}  // namespace

// The library is built with hidden visibility; only these wrappers are exported.
#define KV_EXPORT __attribute__((visibility("default")))

extern "C" {

KV_EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenOr("open", path, flags, mode);
}

KV_EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenOr("open64", path, flags, mode);
}

KV_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAtOr("openat", dirfd, path, flags, mode);
}

KV_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAtOr("openat64", dirfd, path, flags, mode);
}

// The checked forms that _FORTIFY_SOURCE builds call.
KV_EXPORT int __open_2(const char* path, int flags) { return OpenOr("open", path, flags, 0); }
KV_EXPORT int __open64_2(const char* path, int flags) { return OpenOr("open64", path, flags, 0); }

KV_EXPORT FILE* fopen(const char* path, const char* mode) {
  if (IsName(path)) {
    const int fd = OpenName();
    return fd < 0 ? nullptr : fdopen(fd, "r");
  }
  return Real<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

KV_EXPORT FILE* fopen64(const char* path, const char* mode) {
  if (IsName(path)) return fopen(path, mode);
  return Real<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

KV_EXPORT int close(int fd) {
  if (IsBusFd(fd)) {
    Node& node = TheNode();
    std::lock_guard lock(node.mutex);
    node.fds.erase(fd);
    node.bus->Detach();
    if (const auto lockFd = node.lockFds.find(fd); lockFd != node.lockFds.end()) {
      Real<int (*)(int)>("close")(lockFd->second);
      node.lockFds.erase(lockFd);
    }
  }
  return Real<int (*)(int)>("close")(fd);
}

KV_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (!IsBusFd(fd)) return Real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
  Node& node = TheNode();
  std::lock_guard lock(node.mutex);
  const int result = node.bus->Ioctl(request, arg);
  if (result >= 0) return result;
  errno = -result;
  return -1;
}

// The C library names both the call and its record structure flock.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
KV_EXPORT int flock(int fd, int operation) noexcept {
  if (!IsBusFd(fd)) return Real<int (*)(int, int)>("flock")(fd, operation);
  Node& node = TheNode();
  int lockFd = -1;
  {
    std::lock_guard lock(node.mutex);
    if (const auto it = node.lockFds.find(fd); it != node.lockFds.end()) lockFd = it->second;
  }
  // Without a state file each process has a gauge of its own: nothing to share, nothing to lock.
  return lockFd < 0 ? 0 : Real<int (*)(int, int)>("flock")(lockFd, operation);
}
#pragma GCC diagnostic pop

KV_EXPORT int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  if (!IsBus(path)) return Real<int (*)(const char*, struct stat*)>("stat")(path, st);
  FillNodeStat(st);
  return 0;
}

KV_EXPORT int stat64(const char* __restrict path, struct stat64* __restrict st) noexcept {
  static_assert(sizeof(struct stat64) == sizeof(struct stat), "one stat layout on this platform");
  if (!IsBus(path)) return Real<int (*)(const char*, struct stat64*)>("stat64")(path, st);
  FillNodeStat(reinterpret_cast<struct stat*>(st));
  return 0;
}

KV_EXPORT int lstat(const char* __restrict path, struct stat* __restrict st) noexcept {
  if (!IsBus(path)) return Real<int (*)(const char*, struct stat*)>("lstat")(path, st);
  FillNodeStat(st);
  return 0;
}

KV_EXPORT int lstat64(const char* __restrict path, struct stat64* __restrict st) noexcept {
  if (!IsBus(path)) return Real<int (*)(const char*, struct stat64*)>("lstat64")(path, st);
  FillNodeStat(reinterpret_cast<struct stat*>(st));
  return 0;
}

KV_EXPORT int fstat(int fd, struct stat* st) noexcept {
  if (!IsBusFd(fd)) return Real<int (*)(int, struct stat*)>("fstat")(fd, st);
  FillNodeStat(st);
  return 0;
}

KV_EXPORT int fstat64(int fd, struct stat64* st) noexcept {
  if (!IsBusFd(fd)) return Real<int (*)(int, struct stat64*)>("fstat64")(fd, st);
  FillNodeStat(reinterpret_cast<struct stat*>(st));
  return 0;
}

KV_EXPORT int fstatat(int dirfd, const char* __restrict path, struct stat* __restrict st, int flags) noexcept {
  if (!IsBus(path)) return Real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dirfd, path, st, flags);
  FillNodeStat(st);
  return 0;
}

KV_EXPORT int fstatat64(int dirfd, const char* __restrict path, struct stat64* __restrict st, int flags) noexcept {
  if (!IsBus(path)) return Real<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dirfd, path, st, flags);
  FillNodeStat(reinterpret_cast<struct stat*>(st));
  return 0;
}

}  // extern "C"

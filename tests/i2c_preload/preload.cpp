// A preload library for tests: the i2c-dev node named by KV_I2C_BUS, emulated at the C library's
// system-call wrappers, so the shipped nbcal and tessaro run their real adapter code against the
// simulated gauge. Every other path and descriptor goes to the C library untouched.
//
// Intercepted: the open family, close, ioctl and flock on the node; stat/fstat so it is a
// character device of the i2c-dev major (89) with minor N; and the adapter's name, which the
// adapter reads from /sys/dev/char/89:N/name (with fopen, through the C++ streams).
//
// With KV_I2C_MUX_CHANNELS=M the node is a bridge with a pca9548 at 0x70 on it: its channels are
// nodes of their own, /dev/i2c-(N+1) .. /dev/i2c-(N+M), each with its own gauge (state file
// KV_I2C_DATAFLASH.C for channel C), and the kernel's sysfs links between them are written once
// to KV_I2C_DATAFLASH.sysfs (kept: another bridge needs state files of its own); open, stat, realpath and readlink of /sys/class/i2c-dev/ and
// /sys/devices/kv-emulated/ paths answer from there. KV_I2C_COMPATIBLE gives the bus such a
// tree as well, the adapter's of_node in it.
//
// The node's lock is a real flock on a lock file beside the gauge's state file (KV_I2C_DATAFLASH
// + ".lock"), one open of it per open of the node; the node's stat gives that file's device and
// inode, so /proc/locks names the holder of the node's lock as it does on a real bus.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>  // std::recursive_mutex
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emulated_bus.h"
#include "sysfs_tree.h"

namespace {

constexpr unsigned kI2cDevMajor = 89;
// What the emulated sysfs answers for; every other path under /sys is the machine's.
constexpr std::string_view kSysfsFolders[] = {"/sys/class/i2c-dev", "/sys/devices/kv-emulated"};

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// One emulated i2c-dev node: the bus itself or one of its mux channels.
struct Node {
  std::unique_ptr<kv::test::EmulatedBus> bus;
  std::string namePath;        // /sys/dev/char/89:N/name
  std::set<int> fds;           // open descriptors of the node
  std::set<int> readOnlyFds;   // opened only to be locked: their close saves nothing
  std::map<int, int> lockFds;  // node descriptor -> its open of the lock file
  std::string lockPath;        // "" when the state file is not kept
};

struct Nodes {
  std::recursive_mutex mutex;  // close() may close other files while it holds it
  std::vector<std::unique_ptr<Node>> nodes;  // the bus first, then its channels; empty: KV_I2C_BUS unset
  std::string sysfsDir;        // the emulated sysfs's folder; "" without a mux or a device-tree node
};

std::unique_ptr<Node> MakeNode(kv::test::BusSettings settings) {
  auto node = std::make_unique<Node>();
  node->bus = std::make_unique<kv::test::EmulatedBus>(std::move(settings));
  node->namePath = "/sys/dev/char/" + std::to_string(kI2cDevMajor) + ":" + std::to_string(node->bus->minor()) + "/name";
  if (!node->bus->settings().dataFlashFile.empty()) node->lockPath = node->bus->settings().dataFlashFile + ".lock";
  return node;
}

// The bus of KV_I2C_BUS, and with KV_I2C_MUX_CHANNELS a pca9548 at 0x70 on it whose channel C is
// /dev/i2c-(N+1+C), named as the kernel names a channel, with a gauge of its own.
Nodes* CreateNodes() {
  auto* nodes = new Nodes;  // never destroyed: descriptors may be closed during exit
  kv::test::BusSettings settings = kv::test::BusSettings::FromEnvironment();
  if (settings.path.empty()) return nodes;
  nodes->nodes.push_back(MakeNode(settings));
  const unsigned parent = nodes->nodes.front()->bus->minor();
  static std::deque<std::string> channelNames;  // the profiles hold views of them
  for (int c = 0; c < settings.muxChannels; ++c) {
    kv::test::BusSettings channel = settings;
    channel.path = "/dev/i2c-" + std::to_string(parent + 1 + static_cast<unsigned>(c));
    channelNames.push_back("i2c-" + std::to_string(parent) + "-mux (chan_id " + std::to_string(c) + ")");
    channel.profile.adapterName = channelNames.back();
    if (!settings.dataFlashFile.empty()) channel.dataFlashFile = settings.dataFlashFile + "." + std::to_string(c);
    nodes->nodes.push_back(MakeNode(std::move(channel)));
  }
  const bool sysfsToTell = settings.muxChannels > 0 || !settings.compatible.empty();
  if (sysfsToTell && !settings.dataFlashFile.empty()) nodes->sysfsDir = settings.dataFlashFile + ".sysfs";
  return nodes;
}

// The emulated sysfs, written once into a folder of its own and renamed into place, so a
// process never reads another's half-written tree.
void WriteSysfs(const Nodes& nodes) {
  if (nodes.sysfsDir.empty() || access(nodes.sysfsDir.c_str(), F_OK) == 0) return;
  const std::string building = nodes.sysfsDir + ".new." + std::to_string(getpid());
  const kv::test::EmulatedBus& bus = *nodes.nodes.front()->bus;
  try {
    const std::string bridge =
        kv::test::WriteSysfsAdapter(building, bus.minor(), std::string(bus.settings().profile.adapterName),
                                    bus.settings().compatible);
    std::vector<unsigned> channels;
    for (std::size_t i = 1; i < nodes.nodes.size(); ++i) channels.push_back(nodes.nodes[i]->bus->minor());
    if (!channels.empty()) kv::test::WriteSysfsMux(building, bridge, bus.minor(), "pca9548", 0x70, channels);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv i2c preload: cannot write the emulated sysfs: %s\n", e.what());
  }
  if (rename(building.c_str(), nodes.sysfsDir.c_str()) != 0) std::filesystem::remove_all(building);
}

Nodes& TheNodes() {
  static Nodes* nodes = CreateNodes();
  // Writing the tree calls the wrappers below, which come back here: they find it unwritten yet.
  static std::atomic<int> written{0};
  int expected = 0;
  if (written.compare_exchange_strong(expected, 1)) {
    WriteSysfs(*nodes);
    written = 2;
  }
  return *nodes;
}

Node* NodeOfPath(const char* path) {
  if (path == nullptr) return nullptr;
  for (const auto& node : TheNodes().nodes) {
    if (node->bus->settings().path == path) return node.get();
  }
  return nullptr;
}

Node* NodeOfName(const char* path) {
  if (path == nullptr) return nullptr;
  for (const auto& node : TheNodes().nodes) {
    if (node->namePath == path) return node.get();
  }
  return nullptr;
}

Node* NodeOfFd(int fd) {
  Nodes& nodes = TheNodes();
  if (nodes.nodes.empty()) return nullptr;
  std::lock_guard lock(nodes.mutex);
  for (const auto& node : nodes.nodes) {
    if (node->fds.contains(fd)) return node.get();
  }
  return nullptr;
}

// A path of the emulated sysfs in its folder; null for any other path.
std::optional<std::string> SysfsFile(const char* path) {
  if (path == nullptr) return std::nullopt;
  const std::string& dir = TheNodes().sysfsDir;
  if (dir.empty()) return std::nullopt;
  const std::string_view text(path);
  for (const std::string_view folder : kSysfsFolders) {
    const bool inside = text.substr(0, folder.size()) == folder && (text.size() == folder.size() || text[folder.size()] == '/');
    if (inside) return dir + std::string(text.substr(4));  // less "/sys"
  }
  return std::nullopt;
}

// `path` itself, or where the emulated sysfs keeps it.
const char* Redirected(const char* path, std::optional<std::string>& keep) {
  keep = SysfsFile(path);
  return keep ? keep->c_str() : path;
}

// A descriptor for the node: /dev/null keeps the number taken while the node is open.
int OpenBus(Node& node, int flags) {
  Nodes& nodes = TheNodes();
  std::lock_guard lock(nodes.mutex);
  if (const std::string error = node.bus->Attach(); !error.empty()) {
    std::fprintf(stderr, "kv i2c preload: %s\n", error.c_str());
    errno = ENODEV;
    return -1;
  }
  const int fd = Real<int (*)(const char*, int, ...)>("open")("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fd;
  node.fds.insert(fd);
  if ((flags & O_ACCMODE) == O_RDONLY) node.readOnlyFds.insert(fd);
  if (!node.lockPath.empty()) {
    const int lockFd =
        Real<int (*)(const char*, int, ...)>("open")(node.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd >= 0) node.lockFds[fd] = lockFd;
  }
  return fd;
}

// The adapter's name, as sysfs gives it: one line.
int OpenName(const Node& node) {
  const int fd = memfd_create("i2c-adapter-name", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const std::string line = std::string(node.bus->settings().profile.adapterName) + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    Real<int (*)(int)>("close")(fd);
    errno = EIO;
    return -1;
  }
  return fd;
}

void FillNodeStat(const Node& node, struct stat* st) {
  // The lock file's device and inode: where /proc/locks finds the node's lock.
  struct stat lockStat {};
  const bool haveLock = !node.lockPath.empty() &&
                        Real<int (*)(const char*, struct stat*)>("stat")(node.lockPath.c_str(), &lockStat) == 0;
  std::memset(st, 0, sizeof *st);
  if (haveLock) {
    st->st_dev = lockStat.st_dev;
    st->st_ino = lockStat.st_ino;
  }
  st->st_mode = S_IFCHR | 0660;
  st->st_rdev = makedev(kI2cDevMajor, node.bus->minor());
  st->st_nlink = 1;
  st->st_blksize = 4096;
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int OpenOr(const char* name, const char* path, int flags, mode_t mode) {
  if (Node* node = NodeOfPath(path)) return OpenBus(*node, flags);
  if (const Node* node = NodeOfName(path)) return OpenName(*node);
  std::optional<std::string> keep;
  return Real<int (*)(const char*, int, ...)>(name)(Redirected(path, keep), flags, mode);
}

int OpenAtOr(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  if (Node* node = NodeOfPath(path)) return OpenBus(*node, flags);
  if (const Node* node = NodeOfName(path)) return OpenName(*node);
  std::optional<std::string> keep;
  return Real<int (*)(int, const char*, int, ...)>(name)(dirfd, Redirected(path, keep), flags, mode);
}

// stat and its kin: a node's own stat, an emulated sysfs path's file, else the C library's.
template <typename StatType, typename Call>
int StatOr(const char* path, StatType* st, Call real) {
  if (const Node* node = NodeOfPath(path)) {
    FillNodeStat(*node, reinterpret_cast<struct stat*>(st));
    return 0;
  }
  std::optional<std::string> keep;
  return real(Redirected(path, keep), st);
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
  if (const Node* node = NodeOfName(path)) {
    const int fd = OpenName(*node);
    return fd < 0 ? nullptr : fdopen(fd, "r");
  }
  std::optional<std::string> keep;
  return Real<FILE* (*)(const char*, const char*)>("fopen")(Redirected(path, keep), mode);
}

KV_EXPORT FILE* fopen64(const char* path, const char* mode) {
  if (NodeOfName(path) != nullptr) return fopen(path, mode);
  std::optional<std::string> keep;
  return Real<FILE* (*)(const char*, const char*)>("fopen64")(Redirected(path, keep), mode);
}

// A path through the emulated sysfs resolves inside its folder and is given back under /sys.
KV_EXPORT char* realpath(const char* __restrict path, char* __restrict resolved) noexcept {
  std::optional<std::string> keep;
  char* result = Real<char* (*)(const char*, char*)>("realpath")(Redirected(path, keep), resolved);
  const std::string& dir = TheNodes().sysfsDir;
  if (result == nullptr || !keep || std::strncmp(result, dir.c_str(), dir.size()) != 0) return result;
  const std::string back = "/sys" + std::string(result + dir.size());
  std::memcpy(result, back.c_str(), back.size() + 1);  // no longer than the folder's own path
  return result;
}

KV_EXPORT ssize_t readlink(const char* __restrict path, char* __restrict buffer, size_t size) noexcept {
  std::optional<std::string> keep;
  return Real<ssize_t (*)(const char*, char*, size_t)>("readlink")(Redirected(path, keep), buffer, size);
}

KV_EXPORT int close(int fd) {
  if (Node* node = NodeOfFd(fd)) {
    Nodes& nodes = TheNodes();
    std::lock_guard lock(nodes.mutex);
    node->fds.erase(fd);
    // An open only for the lock (the bus above a channel) leaves the gauge's state to its writers.
    if (node->readOnlyFds.erase(fd) == 0) node->bus->Detach();
    if (const auto lockFd = node->lockFds.find(fd); lockFd != node->lockFds.end()) {
      Real<int (*)(int)>("close")(lockFd->second);
      node->lockFds.erase(lockFd);
    }
  }
  return Real<int (*)(int)>("close")(fd);
}

KV_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  Node* node = NodeOfFd(fd);
  if (node == nullptr) return Real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
  std::lock_guard lock(TheNodes().mutex);
  const int result = node->bus->Ioctl(request, arg);
  if (result >= 0) return result;
  errno = -result;
  return -1;
}

// The C library names both the call and its record structure flock.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
KV_EXPORT int flock(int fd, int operation) noexcept {
  Node* node = NodeOfFd(fd);
  if (node == nullptr) return Real<int (*)(int, int)>("flock")(fd, operation);
  int lockFd = -1;
  {
    std::lock_guard lock(TheNodes().mutex);
    if (const auto it = node->lockFds.find(fd); it != node->lockFds.end()) lockFd = it->second;
  }
  // Without a state file each process has a gauge of its own: nothing to share, nothing to lock.
  return lockFd < 0 ? 0 : Real<int (*)(int, int)>("flock")(lockFd, operation);
}
#pragma GCC diagnostic pop

KV_EXPORT int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  return StatOr(path, st, Real<int (*)(const char*, struct stat*)>("stat"));
}

KV_EXPORT int stat64(const char* __restrict path, struct stat64* __restrict st) noexcept {
  static_assert(sizeof(struct stat64) == sizeof(struct stat), "one stat layout on this platform");
  return StatOr(path, st, Real<int (*)(const char*, struct stat64*)>("stat64"));
}

KV_EXPORT int lstat(const char* __restrict path, struct stat* __restrict st) noexcept {
  return StatOr(path, st, Real<int (*)(const char*, struct stat*)>("lstat"));
}

KV_EXPORT int lstat64(const char* __restrict path, struct stat64* __restrict st) noexcept {
  return StatOr(path, st, Real<int (*)(const char*, struct stat64*)>("lstat64"));
}

KV_EXPORT int fstat(int fd, struct stat* st) noexcept {
  const Node* node = NodeOfFd(fd);
  if (node == nullptr) return Real<int (*)(int, struct stat*)>("fstat")(fd, st);
  FillNodeStat(*node, st);
  return 0;
}

KV_EXPORT int fstat64(int fd, struct stat64* st) noexcept {
  const Node* node = NodeOfFd(fd);
  if (node == nullptr) return Real<int (*)(int, struct stat64*)>("fstat64")(fd, st);
  FillNodeStat(*node, reinterpret_cast<struct stat*>(st));
  return 0;
}

KV_EXPORT int fstatat(int dirfd, const char* __restrict path, struct stat* __restrict st, int flags) noexcept {
  return StatOr(path, st, [&](const char* p, struct stat* s) {
    return Real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dirfd, p, s, flags);
  });
}

KV_EXPORT int fstatat64(int dirfd, const char* __restrict path, struct stat64* __restrict st, int flags) noexcept {
  return StatOr(path, st, [&](const char* p, struct stat64* s) {
    return Real<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dirfd, p, s, flags);
  });
}

// ---- virtual time (KV_I2C_VIRTUAL_TIME=1) ----
// The process's clocks run ahead of the machine's by an offset that each sleep adds to instead
// of sleeping: a job that waits minutes for its gauge runs in seconds, its waits and the gauge's
// busy time measured on the same clock. For a process whose waits are sleeps; a wait on another
// process (a lock, a socket) still takes real time. With KV_I2C_REAL_TIME_FILE, sleeps are real
// again once that file exists (the clocks keep the lead they have, so they never go back): a run
// whose later part must meet the machine's clock, such as a bridge pulled in the middle of an
// operation, gets there without waiting out what comes before.

}  // extern "C"

namespace {

std::atomic<long long> virtualAheadNs{0};

bool VirtualTime() {
  static const bool on = [] {
    const char* value = std::getenv("KV_I2C_VIRTUAL_TIME");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return on;
}

// Sleeps skip ahead: virtual time, and no real-time file yet.
bool SleepsVirtually() {
  if (!VirtualTime()) return false;
  static const char* const realTimeFile = std::getenv("KV_I2C_REAL_TIME_FILE");
  static std::atomic<bool> real{false};
  if (realTimeFile != nullptr && !real && access(realTimeFile, F_OK) == 0) real = true;
  return !real;
}

// The clocks that run ahead: the ones a program waits on or reads the time of day from.
bool RunsAhead(clockid_t clock) {
  return clock == CLOCK_MONOTONIC || clock == CLOCK_REALTIME || clock == CLOCK_BOOTTIME ||
         clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_MONOTONIC_RAW;
}

constexpr long long kNsPerSecond = 1000000000LL;

long long Nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }

int RealClockGettime(clockid_t clock, timespec* t) {
  static const auto real = Real<int (*)(clockid_t, timespec*)>("clock_gettime");
  return real(clock, t);
}

// A sleep of `ns`: the clocks jump ahead, and the other threads get the processor once.
int SleepVirtually(long long ns) {
  if (ns > 0) virtualAheadNs += ns;
  sched_yield();
  return 0;
}

bool ValidRequest(const timespec* t) { return t != nullptr && t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < kNsPerSecond; }

}  // namespace

extern "C" {

KV_EXPORT int clock_gettime(clockid_t clock, timespec* t) noexcept {
  const int r = RealClockGettime(clock, t);
  if (r != 0 || !VirtualTime() || !RunsAhead(clock)) return r;
  const long long ns = Nanoseconds(*t) + virtualAheadNs.load();
  t->tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  t->tv_nsec = static_cast<long>(ns % kNsPerSecond);
  return 0;
}

KV_EXPORT int nanosleep(const timespec* request, timespec* remaining) {
  static const auto real = Real<int (*)(const timespec*, timespec*)>("nanosleep");
  if (!SleepsVirtually() || !ValidRequest(request)) return real(request, remaining);
  return SleepVirtually(Nanoseconds(*request));
}

KV_EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
  static const auto real = Real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  if (!VirtualTime() || !RunsAhead(clock) || !ValidRequest(request)) return real(clock, flags, request, remaining);
  const bool absolute = (flags & TIMER_ABSTIME) != 0;
  if (SleepsVirtually()) {
    if (!absolute) return SleepVirtually(Nanoseconds(*request));
    timespec now{};
    clock_gettime(clock, &now);
    return SleepVirtually(Nanoseconds(*request) - Nanoseconds(now));
  }
  if (!absolute) return real(clock, flags, request, remaining);
  // A time on the clock that runs ahead: the machine's clock reaches it that much sooner.
  const long long ns = std::max(0LL, Nanoseconds(*request) - virtualAheadNs.load());
  const timespec machine{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  return real(clock, flags, &machine, remaining);
}

KV_EXPORT int usleep(useconds_t microseconds) {
  static const auto real = Real<int (*)(useconds_t)>("usleep");
  if (!SleepsVirtually()) return real(microseconds);
  return SleepVirtually(static_cast<long long>(microseconds) * 1000);
}

}  // extern "C"

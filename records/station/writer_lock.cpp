// The lock a record's writer holds.
#include "records/station/writer_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "records/model/record_store.h"

namespace kv::records {

namespace {

std::atomic<FlockCall> flockCall{&::flock};

int Flock(int fd, int operation) { return flockCall.load()(fd, operation); }

// The station file with its symlinks resolved: the locks belong to the file, whichever path
// names it. Nothing when it cannot be resolved.
std::optional<std::string> RealFile(const std::string& stationFile) {
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(stationFile.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string Folder(const std::string& realFile) { return realFile + ".writers"; }

// The record's id as a file name: a UUID as it is, anything else in hex.
std::string LockFile(const std::string& realFile, const std::string& id) {
  const bool plain = !id.empty() && id.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
  std::string name = plain ? id : "x";
  if (!plain) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : id) {
      const auto byte = static_cast<unsigned char>(c);
      name += kHex[byte >> 4];
      name += kHex[byte & 15];
    }
  }
  return Folder(realFile) + "/" + name;
}

// A new lock file at `file`, locked, put in place whole (made under another name first, so
// that no one finds it there unlocked). -1 with errno set on failure.
int CreateLocked(const std::string& file) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::string temporary = file + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::fchmod(fd, 0644);
  // Waits only while a reader looks at the lock (a moment): no other writer has this id.
  if (Flock(fd, LOCK_EX) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

RecordWriterLock::RecordWriterLock(const std::string& stationFile, const std::string& id) {
  const std::optional<std::string> real = RealFile(stationFile);
  if (!real) {
    throw StoreError("records database " + stationFile + ": cannot lock its record " + id + ": " +
                     std::strerror(errno));
  }
  file_ = LockFile(*real, id);
  fd_ = CreateLocked(file_);
  if (fd_ < 0) {
    throw StoreError("records database " + stationFile + ": cannot lock " + file_ + ": " + std::strerror(errno));
  }
}

RecordWriterLock::~RecordWriterLock() {
  if (fd_ >= 0) ::close(fd_);
}

void RecordWriterLock::Reassert() {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_, &held) == 0 && ::stat(file_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    return;
  }
  const int fd = CreateLocked(file_);
  if (fd < 0) return;
  ::close(fd_);
  fd_ = fd;
}

bool RecordWriterAlive(const std::string& stationFile, const std::string& id) {
  const std::optional<std::string> real = RealFile(stationFile);
  if (!real) return true;
  const int fd = ::open(LockFile(*real, id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool taken = Flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return !taken;
}

void MarkRecordWithoutWriter(const std::string& stationFile, const std::string& id) {
  const std::optional<std::string> real = RealFile(stationFile);
  if (!real) return;
  const std::string file = LockFile(*real, id);
  std::error_code ec;
  std::filesystem::create_directories(Folder(*real), ec);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void RemoveRecordWriterLock(const std::string& stationFile, const std::string& id) {
  const std::optional<std::string> real = RealFile(stationFile);
  std::error_code ec;
  std::filesystem::remove(LockFile(real ? *real : stationFile, id), ec);
}

void SetFlockForTesting(FlockCall call) { flockCall = call != nullptr ? call : &::flock; }

}  // namespace kv::records

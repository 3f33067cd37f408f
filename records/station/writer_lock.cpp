// The lock a record's writer holds.
#include "records/station/writer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "records/model/record_store.h"

namespace kv::records {

namespace {

std::string Folder(const std::string& stationFile) { return stationFile + ".writers"; }

// The record's id as a file name: a UUID as it is, anything else in hex.
std::string LockFile(const std::string& stationFile, const std::string& id) {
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
  return Folder(stationFile) + "/" + name;
}

}  // namespace

RecordWriterLock::RecordWriterLock(const std::string& stationFile, const std::string& id) {
  std::error_code ec;
  std::filesystem::create_directories(Folder(stationFile), ec);
  const std::string file = LockFile(stationFile, id);
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Waits only while a reader looks at the lock (a moment): no other writer has this id.
  if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
    const std::string why = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw StoreError("records database " + stationFile + ": cannot lock " + file + ": " + why);
  }
}

RecordWriterLock::~RecordWriterLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool RecordWriterAlive(const std::string& stationFile, const std::string& id) {
  const int fd = ::open(LockFile(stationFile, id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never locked, or the record was closed meanwhile
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

void RemoveRecordWriterLock(const std::string& stationFile, const std::string& id) {
  std::error_code ec;
  std::filesystem::remove(LockFile(stationFile, id), ec);
}

}  // namespace kv::records

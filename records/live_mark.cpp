// Live marks: flock on one file per open record.
#include "records/live_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::records {

namespace {

// The folder sits beside the database file: for the database "st.db" and record "R1", the mark is
// "st.db.open/R1".
std::string MarkFolder(const std::string& databasePath) { return databasePath + ".open"; }
std::string MarkPath(const std::string& databasePath, const std::string& id) {
  return MarkFolder(databasePath) + "/" + id;
}

}  // namespace

LiveMark::LiveMark(const std::string& databasePath, const std::string& id) : path_(MarkPath(databasePath, id)) {
  // fd_ stays -1, so the destructor neither unlinks nor closes anything.
  if (databasePath.find("://") != std::string::npos) return;  // a line database: no open records there
  // The result is not checked, so a folder that already exists is reused as it is.
  mkdir(MarkFolder(databasePath).c_str(), 0777);
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // If another holder already has the lock, the descriptor is closed and fd_ reset, so this
  // object's destructor will not unlink the other holder's mark.
  if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

LiveMark::~LiveMark() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);
}

bool InProgress(const std::string& databasePath, const std::string& id) {
  const int fd = open(MarkPath(databasePath, id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared non-blocking lock fails only while some process holds the exclusive one; a lock this
  // call does take goes with the close. A missing file reads as not in progress.
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return held;
}

}  // namespace kv::records

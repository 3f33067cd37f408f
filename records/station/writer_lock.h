// Whether the process writing a record still runs. The writer holds an advisory lock on a
// file of the record's own beside the station file (FILE.writers/ID, FILE with its symlinks
// resolved, so that every path to the file finds the same locks) for as long as the record is
// open; the kernel drops the lock when the process ends in any way (exit, crash, SIGKILL,
// power cut), so a record whose lock can be taken has no writer left.
//
// The test fails closed: only a lock taken proves the writer gone. A lock file that is missing
// (removed by hand while its writer runs), cannot be opened, or whose lock cannot be tested
// (ENOLCK on a network file system, say) counts as a writer alive.
#pragma once

#include <string>

namespace kv::records {

class RecordWriterLock {
 public:
  // Creates the record's lock file and locks it. Throws StoreError.
  RecordWriterLock(const std::string& stationFile, const std::string& id);
  // Unlocks; the file stays for whoever closes the record.
  ~RecordWriterLock();
  RecordWriterLock(const RecordWriterLock&) = delete;
  RecordWriterLock& operator=(const RecordWriterLock&) = delete;

  // Makes sure the lock file at its path is the one this writer holds: one removed or replaced
  // meanwhile is made again and locked. Best effort: a writer whose record was closed by
  // mistake meanwhile finds out from the store, which takes changes to open records only.
  void Reassert();

 private:
  std::string file_;
  int fd_ = -1;
};

// False only when the lock of record `id` could be taken: its writer has ended.
bool RecordWriterAlive(const std::string& stationFile, const std::string& id);

// Makes the lock file of an open record that has no writer (a copy put into the file), so that
// the next writer's open can tell it ended. Best effort.
void MarkRecordWithoutWriter(const std::string& stationFile, const std::string& id);

// Removes the lock file of a record that is closed.
void RemoveRecordWriterLock(const std::string& stationFile, const std::string& id);

// The flock(2) the locks use; tests put one in its place that fails, as on a network file system.
using FlockCall = int (*)(int fd, int operation);
void SetFlockForTesting(FlockCall call);

}  // namespace kv::records

// Whether the process writing a record still runs. The writer holds an advisory lock on a
// file of the record's own beside the station file (FILE.writers/ID) for as long as the record
// is open; the kernel drops the lock when the process ends in any way (exit, crash, SIGKILL,
// power cut), so a record whose lock can be taken has no writer left.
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

 private:
  int fd_ = -1;
};

// True while a process holds the lock of record `id` (the record is being written now).
bool RecordWriterAlive(const std::string& stationFile, const std::string& id);

// Removes the lock file of a record that is closed.
void RemoveRecordWriterLock(const std::string& stationFile, const std::string& id);

}  // namespace kv::records

// Which open records belong to a process that still lives. While a record is open, its process
// holds an exclusive lock on a small file beside the station's database
// (<database>.open/<record id>); the lock goes with the process, however it ends, so a record
// left open by a process that was killed is told from one still being written.
#pragma once

#include <string>

namespace kv::records {

class LiveMark {
 public:
  // Marks record `id` of the database at `databasePath` as in progress; nothing when the mark
  // cannot be made (the record then reads as a killed one would).
  LiveMark(const std::string& databasePath, const std::string& id);
  ~LiveMark();
  LiveMark(const LiveMark&) = delete;
  LiveMark& operator=(const LiveMark&) = delete;

 private:
  int fd_ = -1;
  std::string path_;
};

// True while a process holds the mark of record `id`.
bool InProgress(const std::string& databasePath, const std::string& id);

}  // namespace kv::records

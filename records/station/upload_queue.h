// The station's file as an upload queue: the records waiting for the line's database and their
// marks, kept in the station's own SQLite file.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/model/record.h"

namespace kv::records {

// The station's side of an upload: the records waiting for the line, and their marks.
class UploadQueue {
 public:
  virtual ~UploadQueue() = default;
  // Closed records not yet marked uploaded, oldest first, at most `limit`.
  virtual std::vector<Record> Pending(int limit) = 0;
  // How many closed records wait.
  virtual int PendingCount() = 0;
  // Marks the records as stored on the line's database.
  virtual void MarkUploaded(const std::vector<std::string>& ids, TimePoint at) = 0;
  // Marks a record the line's database refused for its content: it waits no more.
  virtual void MarkRefused(const std::string& id, const std::string& reason, TimePoint at) = 0;
};

// The station's file as an upload queue (a connection of its own to the SQLite database).
// Throws StoreError.
std::unique_ptr<UploadQueue> OpenUploadQueue(const std::string& stationRecords);

// What the station's file says of its uploads.
struct UploadState {
  std::set<std::string> waiting;  // ids of records the line's database has not taken (open ones too)
  std::set<std::string> refused;  // ids of records it refused for their content
  int uploaded = 0;               // records it has taken
};
// Without `waitingIds` only the count of records taken (the ids of a station that never uploads
// are a year's worth).
UploadState ReadUploadState(const std::string& stationRecords, bool waitingIds = true);

}  // namespace kv::records

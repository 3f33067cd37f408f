// The station's side of store and forward: the closed records waiting for the line's
// database, and the marks its answers leave in the station's file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/model/record.h"

namespace kv::records {

// Where a batch ends in the queue; 0 is before the first record that waits.
using QueuePosition = std::int64_t;

struct PendingBatch {
  std::vector<Record> records;
  QueuePosition last = 0;  // the next batch starts after it
};

// A waiting record's rows as the station holds them, for a sender that writes them on without
// building records: the texts are views into the station's rows, valid during the call only.
struct StoredHead {
  std::string_view id;
  TimePoint started = 0;
  TimePoint ended = 0;
  std::string_view dut, station, operator_, gauge, software, device, firmware, build, version;
  Outcome outcome = Outcome::None;
};
struct StoredEntry {
  std::string_view recordId;
  int seq = 0;
  EntryKind kind = EntryKind::CcOffset;
  EntryResult result = EntryResult::Done;
  TimePoint started = 0;
  TimePoint ended = 0;
  std::optional<Row> asFound, asLeft;
  std::string_view inputs, measured, messages;  // in the compact text form of text_lists.h
};
struct StoredMeasurement {
  std::string_view recordId;
  int seq = 0;
  std::string_view name;
  std::optional<double> value, low, high;
  bool pass = false;
};
// Every head comes before the entries and measurements of its record.
class StoredRowSink {
 public:
  virtual ~StoredRowSink() = default;
  virtual void Head(const StoredHead& head) = 0;
  virtual void Entry(const StoredEntry& entry) = 0;
  virtual void Measurement(const StoredMeasurement& measurement) = 0;
};

struct PendingRows {
  std::vector<std::string> ids;  // the records handed to the sink, oldest first
  QueuePosition last = 0;        // the next batch starts after it
};

// One queue is used from one thread at a time (the uploader may read the next batch on a
// thread of its own while it sends the one before).
class UploadQueue {
 public:
  virtual ~UploadQueue() = default;
  // Closed records not yet marked uploaded, oldest first, at most `limit`.
  virtual std::vector<Record> Pending(int limit) = 0;
  // The same, after the batch that ended at `after`: the next batch can be read while the one
  // before it is still on its way to the line's database (and not yet marked).
  virtual PendingBatch PendingAfter(QueuePosition after, int limit) = 0;
  // The same batch as PendingAfter, its rows handed to `sink` as they are read.
  virtual PendingRows ReadPendingAfter(QueuePosition after, int limit, StoredRowSink& sink) = 0;
  // How many closed records wait.
  virtual int PendingCount() = 0;
  // Marks the records as stored on the line's database.
  virtual void MarkUploaded(const std::vector<std::string>& ids, TimePoint at) = 0;
  // Marks a record the line's database refused for its content: it waits no more.
  virtual void MarkRefused(const std::string& id, const std::string& reason, TimePoint at) = 0;
};

// The station's file as an upload queue, on the connection of a store of its own: the file is
// checked, migrated and its interrupted records closed as any store opens it. Throws StoreError.
std::unique_ptr<UploadQueue> OpenUploadQueue(const std::string& stationRecords);

// What the station's file says of its uploads.
struct UploadState {
  std::set<std::string> waiting;  // ids of records the line's database has not taken (open ones too)
  std::set<std::string> refused;  // ids of records it refused for their content
  int uploaded = 0;               // records it has taken
};
// Without `waitingIds` only the count of records taken (the ids of a station that never uploads
// are a year's worth). Reads as calrec's queries do: the file is opened read-only.
UploadState ReadUploadState(const std::string& stationRecords, bool waitingIds = true);

}  // namespace kv::records

// Store and forward: a station's records, committed to its own file first, go to the line's
// database when it can be reached. An upload is idempotent by record id, goes a batch per
// transaction, resumes where it stopped, and never blocks or fails a calibration.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/record.h"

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

struct UploadResult {
  int sent = 0;     // records sent to the line's database
  int stored = 0;   // of them, new there (the rest it had already)
  int waiting = 0;  // closed records still waiting on the station afterwards
  std::string error;  // why the upload stopped early; empty when everything went
  // Records the line's database refused for their content in this upload ("ID: reason"): they
  // are marked so on the station and not sent again.
  std::vector<std::string> refused;
};

inline constexpr int kUploadBatch = 500;

// Sends what waits in `queue` to the database at `url`, a batch per transaction, marking each
// batch uploaded once the database has committed it (a batch sent again after a failure in
// between is stored once). A record refused for its content (text that is not UTF-8, say) is
// marked refused and the others go on. Stops at the first other error and says why; never
// throws for the line's database being away. `stop`, when given, ends the upload between and within batches.
UploadResult Upload(UploadQueue& queue, const std::string& url, int batch = kUploadBatch,
                    const std::atomic<bool>* stop = nullptr);

// Uploads in the background while a front end calibrates: after each record (Notify) and,
// while records wait, again every so often until the database takes them. Nothing it does
// blocks the caller; stopping takes at most a fraction of a second.
class BackgroundUploader {
 public:
  // `log` receives one line when uploads start failing and one when they work again (the
  // location's password masked), from the uploader's thread.
  BackgroundUploader(std::string stationRecords, std::string url, std::function<void(const std::string&)> log);
  ~BackgroundUploader();
  BackgroundUploader(const BackgroundUploader&) = delete;
  BackgroundUploader& operator=(const BackgroundUploader&) = delete;

  // A record was closed: upload it soon.
  void Notify();
  // Waits until nothing is pending or the last attempt failed, at most `timeoutMs`; true when
  // nothing waits. For tests and for a front end that would like to finish before it exits.
  bool Drain(int timeoutMs);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Starts uploading the station's records at `stationRecords` to `url` in the background.
std::unique_ptr<BackgroundUploader> StartBackgroundUpload(const std::string& stationRecords, const std::string& url,
                                                          std::function<void(const std::string&)> log);

// The `upload` setting of the [records] section of the given Tessaro.ini ("" when not set).
std::string UploadSetting(const std::string& iniFile);

}  // namespace kv::records

// Store and forward: a station's records, committed to its own file first, go to the line's
// database when it can be reached. An upload is idempotent by record id, goes a batch per
// transaction, resumes where it stopped, and never blocks or fails a calibration.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/model/record.h"
#include "records/station/upload_queue.h"

namespace kv::records {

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
  // On `queue`, shared with the front end, instead of a connection of the uploader's own.
  BackgroundUploader(std::shared_ptr<UploadQueue> queue, std::string url, std::function<void(const std::string&)> log);
  ~BackgroundUploader();
  BackgroundUploader(const BackgroundUploader&) = delete;
  BackgroundUploader& operator=(const BackgroundUploader&) = delete;

  // A record was closed: upload it soon.
  void Notify();
  // Waits until nothing is pending or the last attempt failed, at most `timeoutMs`; true when
  // nothing waits. For tests and for a front end that would like to finish before it exits.
  bool Drain(int timeoutMs);

 private:
  // From the file at `stationRecords` when `queue` is null.
  BackgroundUploader(std::string stationRecords, std::shared_ptr<UploadQueue> queue, std::string url,
                     std::function<void(const std::string&)> log);

  struct State;
  std::shared_ptr<State> state_;
};

// Starts uploading the station's records at `stationRecords` to `url` in the background.
std::unique_ptr<BackgroundUploader> StartBackgroundUpload(const std::string& stationRecords, const std::string& url,
                                                          std::function<void(const std::string&)> log);
// The same from the queue of a station store the front end already holds (no connection of its own).
std::unique_ptr<BackgroundUploader> StartBackgroundUpload(std::shared_ptr<UploadQueue> queue, const std::string& url,
                                                          std::function<void(const std::string&)> log);

}  // namespace kv::records

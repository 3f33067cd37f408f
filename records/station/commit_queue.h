// Store writes on a thread of their own, in the order posted, so that a durable commit overlaps
// the waits of the calibration instead of adding to them. A front end waits for the queue only
// where order with the gauge matters: before a row write, and when a record begins and closes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "records/model/record_store.h"

namespace kv::records {

class CommitQueue {
 public:
  explicit CommitQueue(std::shared_ptr<RecordStore> store);
  // Runs what is posted, then stops.
  ~CommitQueue();
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;

  void Post(std::function<void(RecordStore&)> write);
  // Returns once everything posted so far has been written (or has failed).
  void Drain();
  // The first write that failed (its StoreError text); "" while none has.
  std::string failure() const;

 private:
  void Work();

  std::shared_ptr<RecordStore> store_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void(RecordStore&)>> writes_;
  bool busy_ = false;
  bool stop_ = false;
  std::string failure_;
  std::thread worker_;
};

}  // namespace kv::records

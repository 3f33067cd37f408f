// The store's writer thread.
#include "records/station/commit_queue.h"

namespace kv::records {

// Runs posted store writes one at a time, in posting order, on a worker thread started here; Post
// queues a write and wakes the worker, Drain waits until the queue is empty and no write runs, and
// the destructor sets stop and joins once the queue has emptied. Only the first failure's text is
// kept.
CommitQueue::CommitQueue(std::shared_ptr<RecordStore> store) : store_(std::move(store)), worker_([this] { Work(); }) {}

CommitQueue::~CommitQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void CommitQueue::Post(std::function<void(RecordStore&)> write) {
  {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(write));
  }
  wake_.notify_one();
}

void CommitQueue::Drain() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return writes_.empty() && !busy_; });
}

std::string CommitQueue::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void CommitQueue::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !writes_.empty(); });
    // With stop set, writes still queued run first; the worker returns only once the queue is
    // empty.
    if (writes_.empty()) return;  // stopping, and everything is written
    auto write = std::move(writes_.front());
    writes_.pop_front();
    busy_ = true;
    // Unlocked while the write runs so Post and failure() need not wait; busy_ keeps Drain waiting
    // meanwhile.
    lock.unlock();
    std::string failed;
    try {
      write(*store_);
    } catch (const std::exception& e) {
      failed = e.what();
    }
    lock.lock();
    busy_ = false;
    if (!failed.empty() && failure_.empty()) failure_ = failed;
    // busy_ is already false here, so a woken Drain sees its condition met.
    if (writes_.empty()) drained_.notify_all();
  }
}

}  // namespace kv::records

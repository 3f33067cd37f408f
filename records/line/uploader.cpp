// Store and forward: uploads of a station's records to the line's database.
#include "records/line/uploader.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "records/line/pg_copy_rows.h"
#include "records/line/pg_store.h"

namespace kv::records {

namespace {

constexpr int kUploadNice = 10;

// A record the line's database refuses for its content (not for the connection or a
// privilege) would otherwise hold up every record behind it.
bool RefusedForContent(const PgError& e) {
  return e.sqlState().starts_with("22") || e.sqlState().starts_with("23");
}

// A batch the line refused for the content of one of its records: each record in a transaction
// of its own, so that the others go on and the refused one is marked so.
void SendOneByOne(UploadQueue& queue, PgRecordStore& line, const std::vector<Record>& records, UploadResult& result) {
  for (const Record& record : records) {
    try {
      result.stored += line.PutNewRecords(std::span<const Record>(&record, 1));
      queue.MarkUploaded({record.id}, Now());
      ++result.sent;
    } catch (const PgError& single) {
      if (!RefusedForContent(single)) throw;
      queue.MarkRefused(record.id, single.what(), Now());
      result.refused.push_back(record.id + ": " + single.what());
    }
  }
}

// A batch as the uploader sends it: the COPY rows written while the station read it.
struct Batch {
  QueuePosition start = 0;  // where it was read from
  PendingRows pending;
  CopyRows rows;
};

// `spare`: the rows of a batch already sent, for their memory.
Batch ReadBatch(UploadQueue& queue, QueuePosition after, int limit, CopyRows spare = {}) {
  Batch batch;
  batch.start = after;
  StoredCopyRows rows(std::move(spare));
  batch.pending = queue.ReadPendingAfter(after, limit, rows);
  batch.rows = rows.Take();
  return batch;
}

// The records of `batch` as the station holds them now, to be sent one by one.
std::vector<Record> Records(UploadQueue& queue, const Batch& batch, int limit) {
  std::vector<Record> records = queue.PendingAfter(batch.start, limit).records;
  const std::set<std::string_view> ids(batch.pending.ids.begin(), batch.pending.ids.end());
  std::erase_if(records, [&](const Record& r) { return !ids.contains(r.id); });
  return records;
}

}  // namespace

UploadResult Upload(UploadQueue& queue, const std::string& url, int batch, const std::atomic<bool>* stop) {
  UploadResult result;
  try {
    PgRecordStore line(url, stop);
    Batch current = ReadBatch(queue, 0, batch);
    CopyRows spare;  // the memory of the batch sent before
    bool lookedBack = false;
    for (;;) {
      if (stop != nullptr && stop->load()) {
        result.error = "stopped";
        break;
      }
      if (current.pending.ids.empty()) {
        // Records closed during this upload with an older rid than the last batch's (a run
        // that was open meanwhile) still go in it; once, so that an upload always ends.
        if (current.start == 0 || lookedBack) break;
        lookedBack = true;
        current = ReadBatch(queue, 0, batch);
        if (current.pending.ids.empty()) break;
      }
      // The station reads the next batch while the line's database takes this one; the queue
      // is touched again only once that read is done.
      const auto readNext = [&queue, after = current.pending.last, batch, &spare] {
        return ReadBatch(queue, after, batch, std::move(spare));
      };
      std::future<Batch> ahead;
      try {
        ahead = std::async(std::launch::async, readNext);
      } catch (const std::system_error&) {
        ahead = std::async(std::launch::deferred, readNext);  // no thread to be had: read it after
      }
      std::optional<int> stored;  // nothing when the line refused a record of the batch
      try {
        stored = line.PutNewRows(current.rows);
      } catch (const PgError& e) {
        if (!RefusedForContent(e)) throw;  // `ahead` finishes its read before it goes
      }
      Batch next = ahead.get();
      if (stored) {
        result.stored += *stored;
        queue.MarkUploaded(current.pending.ids, Now());
        result.sent += static_cast<int>(current.pending.ids.size());
      } else {
        SendOneByOne(queue, line, Records(queue, current, batch), result);
      }
      spare = std::move(current.rows);
      current = std::move(next);
    }
  } catch (const StoreError& e) {
    result.error = e.what();
  }
  try {
    result.waiting = queue.PendingCount();
  } catch (const StoreError&) {
    result.waiting = -1;
  }
  return result;
}

struct BackgroundUploader::State {
  std::string station;
  std::string url;
  std::function<void(const std::string&)> log;

  std::mutex mutex;
  std::condition_variable changed;
  bool notified = true;  // what waits from earlier runs goes first
  bool busy = false;
  bool failing = false;
  int waiting = -1;  // after the last attempt; -1 before the first
  std::atomic<bool> stop{false};
  std::thread thread;

  void Run();
};

void BackgroundUploader::State::Run() {
  using namespace std::chrono_literals;
  // Uploads yield the processor to the calibration running beside them (Linux: per thread).
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kUploadNice);
  constexpr auto kFirstRetry = 1s;
  constexpr auto kLastRetry = 60s;
  auto retry = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
  std::unique_ptr<UploadQueue> queue;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      // With records waiting after a failure, try again later even without a new record.
      const bool again = failing && waiting != 0;
      const auto woken = [&] { return notified || stop.load(); };
      if (again) {
        changed.wait_for(lock, retry, woken);
      } else {
        changed.wait(lock, woken);
      }
      if (stop.load()) return;
      notified = false;
      busy = true;
    }
    UploadResult result;
    try {
      if (!queue) queue = OpenUploadQueue(station);
      result = Upload(*queue, url, kUploadBatch, &stop);
    } catch (const StoreError& e) {
      result.error = e.what();
      queue.reset();
    }
    if (stop.load()) return;
    const bool failed = !result.error.empty();
    std::string line;
    {
      std::lock_guard lock(mutex);
      if (failed && !failing) {
        // A count of none would understate: the record of a run still open waits too once closed.
        line = "upload to " + MaskPassword(url) + " failed: " + result.error + "; " +
               (result.waiting == 1  ? std::string("1 record waits on the station and goes later")
                : result.waiting > 1 ? std::to_string(result.waiting) + " records wait on the station and go later"
                                     : std::string("records wait on the station and go later"));
      } else if (!failed && failing) {
        line = "upload to " + MaskPassword(url) + " works again: " + std::to_string(result.sent) + " records sent";
      }
      failing = failed;
      waiting = result.waiting;
      busy = false;
      retry = failed ? std::min(retry * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLastRetry))
                     : std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
    }
    changed.notify_all();
    if (!line.empty() && log) log(line);
    for (const std::string& refused : result.refused) {
      if (log) log("the line's database refused record " + refused + "; it stays on the station and is not sent again");
    }
  }
}

BackgroundUploader::BackgroundUploader(std::string stationRecords, std::string url,
                                       std::function<void(const std::string&)> log)
    : state_(std::make_shared<State>()) {
  state_->station = std::move(stationRecords);
  state_->url = std::move(url);
  state_->log = std::move(log);
  state_->thread = std::thread([state = state_] { state->Run(); });
}

BackgroundUploader::~BackgroundUploader() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->changed.notify_all();
  // Every wait of the upload watches `stop`, so this returns within a fraction of a second.
  state_->thread.join();
}

void BackgroundUploader::Notify() {
  {
    std::lock_guard lock(state_->mutex);
    state_->notified = true;
  }
  state_->changed.notify_all();
}

bool BackgroundUploader::Drain(int timeoutMs) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return !state_->notified && !state_->busy && (state_->waiting == 0 || state_->failing);
  });
  return !state_->notified && !state_->busy && state_->waiting == 0;
}

std::unique_ptr<BackgroundUploader> StartBackgroundUpload(const std::string& stationRecords, const std::string& url,
                                                          std::function<void(const std::string&)> log) {
  return std::make_unique<BackgroundUploader>(stationRecords, url, std::move(log));
}

}  // namespace kv::records

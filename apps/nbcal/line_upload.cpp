// The run's background upload; without the line database's client, nothing to start.
#include "line_upload.h"

#include <algorithm>
#include <chrono>

#ifdef KV_RECORDS_POSTGRESQL
#include "config/host_settings.h"
#include "records/line/pg_connection.h"
#include "records/line/uploader.h"
#include "records/station/upload_queue.h"
#include "upload_setting.h"
#else
namespace kv::records {
class BackgroundUploader {};
}  // namespace kv::records
#endif

namespace kv::nbcal {

LineUpload::LineUpload() = default;

// The uploader stops first: its log callback writes into this object.
LineUpload::~LineUpload() { uploader_.reset(); }

#ifdef KV_RECORDS_POSTGRESQL

bool LineUpload::Available() { return true; }

std::string LineUpload::Setting(const std::string& appDir) { return UploadSetting(HostIniIn(appDir)); }

void LineUpload::Start(std::shared_ptr<records::UploadQueue> station, const std::string& url) {
  url_ = url;
  station_ = station;
  uploader_ = records::StartBackgroundUpload(std::move(station), url, [this](const std::string& line) {
    std::lock_guard lock(mutex_);
    notes_.push_back(line);
  });
}

bool LineUpload::Finish(int graceMs, const std::function<bool()>& stopRequested) {
  if (!uploader_) return true;
  uploader_->Notify();
  // In slices, so that a stop asked for meanwhile ends the wait.
  constexpr std::chrono::milliseconds kSlice{100};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(graceMs);
  while (!stopRequested || !stopRequested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    const auto slice = std::min(left, kSlice);
    const Clock::time_point sliceStart = Clock::now();
    if (uploader_->Drain(static_cast<int>(slice.count()))) return true;
    // Drain ended before its slice: the upload's attempt failed, and nothing more comes of waiting.
    if (Clock::now() - sliceStart < slice) return false;
  }
  return false;
}

int LineUpload::Waiting() const {
  try {
    return station_ ? station_->PendingCount() : -1;
  } catch (const records::StoreError&) {
    return -1;
  }
}

std::string LineUpload::PrintableUrl() const { return records::MaskPassword(url_); }

#else

bool LineUpload::Available() { return false; }
std::string LineUpload::Setting(const std::string&) { return {}; }
void LineUpload::Start(std::shared_ptr<records::UploadQueue>, const std::string&) {}
bool LineUpload::Finish(int, const std::function<bool()>&) { return true; }
int LineUpload::Waiting() const { return 0; }
std::string LineUpload::PrintableUrl() const { return {}; }

#endif

std::vector<std::string> LineUpload::TakeNotes() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

}  // namespace kv::nbcal

// The run's background upload; without the line database's client, nothing to start.
#include "line_upload.h"

#ifdef KV_RECORDS_POSTGRESQL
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

std::string LineUpload::Setting(const std::string& appDir) { return UploadSetting(appDir + "/Tessaro.ini"); }

void LineUpload::Start(const std::string& stationRecords, const std::string& url) {
  url_ = url;
  station_ = stationRecords;
  uploader_ = records::StartBackgroundUpload(stationRecords, url, [this](const std::string& line) {
    std::lock_guard lock(mutex_);
    notes_.push_back(line);
  });
}

bool LineUpload::Finish(int graceMs) {
  if (!uploader_) return true;
  uploader_->Notify();
  return uploader_->Drain(graceMs);
}

int LineUpload::Waiting() const {
  try {
    return records::OpenUploadQueue(station_)->PendingCount();
  } catch (const records::StoreError&) {
    return -1;
  }
}

std::string LineUpload::PrintableUrl() const { return records::MaskPassword(url_); }

#else

bool LineUpload::Available() { return false; }
std::string LineUpload::Setting(const std::string&) { return {}; }
void LineUpload::Start(const std::string&, const std::string&) {}
bool LineUpload::Finish(int) { return true; }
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

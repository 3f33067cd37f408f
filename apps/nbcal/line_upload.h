// The run's record on its way to the line's database: the background uploader of the records
// library, its log lines kept for the run to print, and a short chance to finish at the end.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::records {
class BackgroundUploader;
class UploadQueue;
}

namespace kv::nbcal {

// How long a run that ended normally waits at its end for its record to reach the line's
// database; whatever still waits then goes with the next run or with `calrec sync`.
inline constexpr int kUploadGraceMs = 5000;

class LineUpload {
 public:
  LineUpload();
  ~LineUpload();
  LineUpload(const LineUpload&) = delete;
  LineUpload& operator=(const LineUpload&) = delete;

  // Whether this nbcal can upload at all (built with the line database's client).
  static bool Available();

  // The `upload` setting of the [records] section of Tessaro.ini in the application directory;
  // "" when not set, or when this nbcal cannot upload.
  static std::string Setting(const std::string& appDir);

  // Starts uploading what waits in the station's file to `url`, on the run's own connection to it.
  void Start(std::shared_ptr<records::UploadQueue> station, const std::string& url);
  bool started() const { return uploader_ != nullptr; }
  // The run's record is closed: upload it, and give the upload up to `graceMs` to finish, less
  // when `stopRequested` turns true meanwhile (a signal: the wait ends within a tenth of a
  // second). True when nothing waits on the station any more.
  bool Finish(int graceMs, const std::function<bool()>& stopRequested = {});
  // How many closed records wait on the station now, the run's own among them; -1 when the
  // station's file cannot tell.
  int Waiting() const;
  // The uploader's log lines since the last call (the password of the location masked).
  std::vector<std::string> TakeNotes();
  // The location as it may be printed.
  std::string PrintableUrl() const;

 private:
  std::string url_;
  std::shared_ptr<records::UploadQueue> station_;
  std::unique_ptr<records::BackgroundUploader> uploader_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

}  // namespace kv::nbcal

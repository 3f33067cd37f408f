// calrec and the line's database: stores by location (a file or a postgresql:// URL), the
// `db` and `sync` commands, and the upload mark of `list`.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "records/model/record_store.h"

namespace kv::calrec {

// The store a reading command uses: the line's database for a postgresql:// URL, else the
// station's file.
std::unique_ptr<records::RecordStore> OpenQueryStore(const std::string& location);

// Warns on `err` when `location` carries a password, which other users of the computer can see.
void WarnOfPassword(const std::string& location, std::ostream& err);

// What `calrec db` is asked: init, migrate, allow LOGIN STATION, disallow LOGIN STATION, logins,
// rebuild-sums, check-sums.
struct DbRequest {
  std::string action;
  std::string login;
  std::string station;
};

// `calrec db ... --records URL`: creates or migrates the line database's schema, or changes or
// lists which station each login may write records as, or rebuilds or checks the figure sums the
// server keeps per station and day.
int RunDb(const DbRequest& request, const std::string& location, std::ostream& out, std::ostream& err);

// `calrec sync [--upload URL]`: uploads what waits in the station's file at `stationRecords`
// to `url`, or to the `upload` setting of Tessaro.ini in `appDir` when `url` is empty.
int RunSync(const std::string& stationRecords, std::string url, const std::string& appDir, std::ostream& out,
            std::ostream& err);

// Marks the list lines of records the line database has not taken yet, when the station
// uploads (the setting is there, or it has uploaded before); a line database marks nothing.
class UploadMarks {
 public:
  UploadMarks(const std::string& location, const std::string& appDir);
  ~UploadMarks();
  // " upload=waiting" for a record still waiting, " upload=refused" for one the line's database
  // refused for its content, else "".
  std::string For(const std::string& id) const;

 private:
  struct Waiting;
  std::unique_ptr<Waiting> waiting_;
};

}  // namespace kv::calrec

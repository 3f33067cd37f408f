// calrec and the line's database.
#include "line_database.h"

#include <set>

#include "config/host_settings.h"
#include "formats/escaped_text.h"

#include "calrec.h"
#include "records/backend/open_record_store.h"
#include "records/model/record_location.h"
#include "records/station/sqlite_store.h"
#include "upload_setting.h"
#ifdef KV_RECORDS_POSTGRESQL
#include "records/line/pg_connection.h"
#include "records/line/pg_figure_sums.h"
#include "records/line/pg_schema.h"
#include "records/line/pg_station_logins.h"
#include "records/line/pg_store.h"
#include "records/line/uploader.h"
#endif

namespace kv::calrec {

using namespace kv::records;

namespace {

// Every choice below between the line's database and a station's file goes through this test.
bool IsUrl(const std::string& location) { return IsLineDatabaseLocation(location); }

}  // namespace

// Built without KV_RECORDS_POSTGRESQL this writes nothing; the void casts only keep the unused
// parameters quiet.
void WarnOfPassword(const std::string& location, std::ostream& err) {
#ifdef KV_RECORDS_POSTGRESQL
  if (HasPassword(location)) {
    err << "calrec: the password in the URL can be seen by other users of this computer; keep it in a password "
           "file (PGPASSFILE) or a service file instead\n";
  }
#else
  (void)location;
  (void)err;
#endif
}

// Reading commands never write, so the store is opened in Read mode whichever kind the location
// names.
std::unique_ptr<RecordStore> OpenQueryStore(const std::string& location) {
  return OpenRecordStore(location, OpenMode::Read);
}

#ifdef KV_RECORDS_POSTGRESQL

namespace {

// allow, disallow and logins all print this same line, so their outputs read alike.
std::string LoginLine(const std::string& login, const std::string& station) {
  return "login=" + QuoteText(login) + " station=" + QuoteText(station) + "\n";
}

}  // namespace

int RunDb(const DbRequest& request, const std::string& location, std::ostream& out, std::ostream& err) {
  const std::string& action = request.action;
  // A station's file is refused with a usage status before any connection is made.
  if (!IsUrl(location)) {
    err << "calrec: db " << action << " needs --records postgresql://... (a station's file migrates itself)\n";
    return kExitUsage;
  }
  WarnOfPassword(location, err);
  PgConnection db(location);
  if (action == "allow") {
    AllowStationLogin(db, request.login, request.station);
    out << LoginLine(request.login, request.station);
    return kExitOk;
  }
  if (action == "disallow") {
    // Taking back a pair that was never given is a failure, with nothing printed on `out`.
    if (!DisallowStationLogin(db, request.login, request.station)) {
      err << "calrec: login " << QuoteText(request.login) << " was not given station " << QuoteText(request.station)
          << "; nothing to take back\n";
      return kExitFailure;
    }
    out << LoginLine(request.login, request.station);
    return kExitOk;
  }
  if (action == "logins") {
    for (const StationLogin& pair : StationLogins(db)) out << LoginLine(pair.login, pair.station);
    return kExitOk;
  }
  if (action == "rebuild-sums") {
    // Both sums actions insist on the current schema before touching the sums.
    RequireCurrentPgSchema(db);
    const long long rows = RebuildFigureSums(db);
    out << "sums rebuilt: " << rows << " station, figure and day rows " << db.printableLocation() << "\n";
    return kExitOk;
  }
  if (action == "check-sums") {
    RequireCurrentPgSchema(db);
    const std::vector<FigureSumsMismatch> wrong = CheckFigureSums(db);
    for (const FigureSumsMismatch& m : wrong) {
      out << "station=" << QuoteText(m.station) << " day=" << m.day << " figure=" << QuoteText(m.figure)
          << " kept=" << QuoteText(m.kept) << " stored=" << QuoteText(m.fresh) << "\n";
    }
    // Each mismatch goes to `out` one per line, and their count goes to `err` with a failure
    // status; with none, a single match line is printed.
    if (!wrong.empty()) {
      err << "calrec: " << wrong.size() << " kept sums differ from the stored records; calrec db rebuild-sums "
          << "sums them afresh\n";
      return kExitFailure;
    }
    out << "sums match the stored records " << db.printableLocation() << "\n";
    return kExitOk;
  }
  // Reached by init and migrate: init goes to InitPgSchema, every other action to MigratePgSchema.
  // Equal from and to versions print as up to date.
  const PgSchemaChange change = action == "init" ? InitPgSchema(db) : MigratePgSchema(db);
  if (change.from == change.to) {
    out << "schema " << change.to << " (up to date) " << db.printableLocation() << "\n";
  } else {
    out << "schema " << change.from << " -> " << change.to << " " << db.printableLocation() << "\n";
  }
  return kExitOk;
}

int RunSync(const std::string& stationRecords, std::string url, const std::string& appDir, std::ostream& out,
            std::ostream& err) {
  // An empty --upload falls back to the upload setting in appDir's host ini; still empty is a
  // usage error.
  if (url.empty()) url = UploadSetting(HostIniIn(appDir));
  if (url.empty()) {
    err << "calrec: nowhere to upload to: give --upload postgresql://... or set upload in the [records] section of "
        << HostIniIn(appDir) << "\n";
    return kExitUsage;
  }
  // The URL is echoed through MaskPassword, so a password in it is not printed.
  if (!IsUrl(url)) {
    err << "calrec: --upload: a postgresql:// URL is needed, got '" << MaskPassword(url) << "'\n";
    return kExitUsage;
  }
  // Sync needs the station's own file as its source; a URL here is refused.
  if (IsUrl(stationRecords)) {
    err << "calrec: sync uploads a station's file: --records must name one, not a database URL\n";
    return kExitUsage;
  }
  WarnOfPassword(url, err);
  const auto queue = OpenUploadQueue(stationRecords);
  const UploadResult result = Upload(*queue, url);
  out << "uploaded " << result.sent << " (new " << result.stored << ") waiting " << result.waiting << "\n";
  // Each refused record is reported but does not stop the upload; a stopping error returns failure
  // first, otherwise any refusal still makes the status a failure.
  for (const std::string& refused : result.refused) {
    err << "calrec: the line's database refused record " << refused
        << "; it stays in " << stationRecords << " and is not sent again\n";
  }
  if (!result.error.empty()) {
    err << "calrec: upload to " << MaskPassword(url) << " stopped: " << result.error << "; " << result.waiting
        << " records wait in " << stationRecords << "\n";
    return kExitFailure;
  }
  return result.refused.empty() ? kExitOk : kExitFailure;
}

// The waiting and refused ids from the station's upload state, looked up by For.
struct UploadMarks::Waiting {
  std::set<std::string> ids;
  std::set<std::string> refused;
};

UploadMarks::UploadMarks(const std::string& location, const std::string& appDir) {
  // A line-database location leaves waiting_ null, so For marks nothing.
  if (IsUrl(location)) return;
  // A station that has never uploaded and has no upload setting does not use a line database;
  // only one that does has its waiting records read.
  if (ReadUploadState(location, /*waitingIds=*/false).uploaded > 0 || !UploadSetting(HostIniIn(appDir)).empty()) {
    // The first read, without waiting ids, only supplies the uploaded count; this full read of the
    // ids happens only for a station that uploads.
    UploadState state = ReadUploadState(location);
    waiting_ = std::make_unique<Waiting>(Waiting{std::move(state.waiting), std::move(state.refused)});
  }
}

#else  // built without libpq

// Without libpq every db action fails with the same message.
int RunDb(const DbRequest&, const std::string&, std::ostream&, std::ostream& err) {
  err << "calrec: this calrec was built without the line database (libpq); records stay in the station's file\n";
  return kExitFailure;
}

int RunSync(const std::string&, std::string, const std::string&, std::ostream&, std::ostream& err) {
  // Sync reuses RunDb's message, writing it to `err`.
  return RunDb({}, "", err, err);
}

// Defined in this branch too, so UploadMarks has a complete type for waiting_ in either build.
struct UploadMarks::Waiting {
  std::set<std::string> ids;
  std::set<std::string> refused;
};

// waiting_ stays null, so For always returns "".
UploadMarks::UploadMarks(const std::string&, const std::string&) {}

#endif

// Defaulted here, where Waiting is complete, because destroying unique_ptr<Waiting> needs its
// definition.
UploadMarks::~UploadMarks() = default;

// Waiting is checked before refused, so an id in both sets is marked waiting.
std::string UploadMarks::For(const std::string& id) const {
  if (!waiting_) return "";
  if (waiting_->ids.contains(id)) return " upload=waiting";
  return waiting_->refused.contains(id) ? " upload=refused" : "";
}

}  // namespace kv::calrec

// The one place that picks a record store's back end for a location: the line's PostgreSQL
// database for a location record_location.h tells as one, else a station's SQLite file.
#pragma once

#include <memory>
#include <string>

#include "records/model/record_store.h"
#include "records/station/sqlite_store.h"

namespace kv::records {

// Opens the store at `location`. A line database is opened for reading only, and only when
// this build has libpq; a front end writes to a station file. Throws StoreError.
std::unique_ptr<RecordStore> OpenRecordStore(const std::string& location, OpenMode mode);

// A front end's one connection to its station's file at `location`, opened to write: the run's
// record, the register of references and the upload queue all use it. A line database is
// refused as OpenRecordStore refuses it for writing. Throws StoreError.
std::shared_ptr<StationStore> OpenStationFile(const std::string& location);

// $XDG_DATA_HOME/kv61730cal/records.sqlite, else ~/.local/share/kv61730cal/records.sqlite;
// "" when neither XDG_DATA_HOME nor HOME is set.
std::string DefaultRecordsPath();

// The location as messages and pages may show it: a URL's password masked.
std::string PrintableLocation(const std::string& location);

}  // namespace kv::records

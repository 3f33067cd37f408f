// The one place that picks a record store's back end for a location: the line's PostgreSQL
// database for a location record_location.h tells as one, else a station's SQLite file.
#pragma once

#include <memory>
#include <string>

#include "records/model/record_store.h"

namespace kv::records {

// Opens the store at `location`. A line database is opened for reading only, and only when
// this build has libpq; a front end writes to a station file. Throws StoreError.
std::unique_ptr<RecordStore> OpenRecordStore(const std::string& location, OpenMode mode);

// $XDG_DATA_HOME/kv61730cal/records.sqlite, else ~/.local/share/kv61730cal/records.sqlite;
// "" when neither XDG_DATA_HOME nor HOME is set.
std::string DefaultRecordsPath();

// The location as messages and pages may show it: a URL's password masked.
std::string PrintableLocation(const std::string& location);

}  // namespace kv::records

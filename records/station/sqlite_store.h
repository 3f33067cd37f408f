// The station's record store: one SQLite file in WAL mode, shared by every front end and
// calrec on the station (writers wait for each other through SQLite's busy timeout).
//
// The file carries its schema version in table `schema_version` and is migrated forward on
// open. A file that is not an SQLite database, is truncated, or carries a newer schema is
// refused with a StoreError naming it, and nothing in it is changed.
#pragma once

#include <memory>
#include <string>

#include "records/model/record_store.h"

namespace kv::records {

// The schema this build writes; files of lower versions are migrated to it.
inline constexpr int kSchemaVersion = 7;

std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path, OpenMode mode);

// The schema migrations up to `version` only, on a new file: for testing forward migration.
void CreateSqliteStoreAtVersion(const std::string& path, int version);

}  // namespace kv::records

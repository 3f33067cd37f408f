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
#include "records/station/reference_register.h"
#include "records/station/upload_queue.h"

namespace kv::records {

// The schema this build writes; files of lower versions are migrated to it.
inline constexpr int kSchemaVersion = 7;

// The station's file on one connection: its records, its upload queue and its register of
// references. One process owns it once and shares it: its calls may come from several threads
// (the recording's, the uploader's, the front end's) and are made one at a time.
class StationStore : public RecordStore, public UploadQueue {
 public:
  // The register of references, by serial.
  virtual std::vector<Reference> References() = 0;
  // Adds the reference, or replaces the one with its serial.
  virtual void PutReference(const Reference& reference) = 0;
  // False when no reference has this serial.
  virtual bool RemoveReference(const std::string& serial) = 0;
};

// Opens the file at `path`: a writer (Write, Existing) checks its header, migrates it and closes
// the records whose writer has gone; a reader (Read) opens it read-only and changes nothing.
std::shared_ptr<StationStore> OpenStationStore(const std::string& path, OpenMode mode);
std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path, OpenMode mode);

// How many times this process has opened a station file (a connection to it).
int StationFileOpens();

// The schema migrations up to `version` only, on a new file: for testing forward migration.
void CreateSqliteStoreAtVersion(const std::string& path, int version);

}  // namespace kv::records

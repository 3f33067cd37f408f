// The line database's schema: created and migrated forward by `calrec db init|migrate`.
#pragma once

#include <string>

#include "records/line/pg_connection.h"

namespace kv::records {

// The schema version this program writes and reads.
int PgSchemaLatest();

// The schema version the database holds; 0 when it has no calrec schema yet.
int PgSchemaVersion(PgConnection& db);

// What `db init` or `db migrate` did, for the operator.
struct PgSchemaChange {
  int from = 0;
  int to = 0;
};

// Creates the schema in an empty database (nothing to do when it is there already).
// Throws PgError, or StoreError when the database holds a newer schema than this program knows.
PgSchemaChange InitPgSchema(PgConnection& db);
// Brings an existing schema forward to PgSchemaLatest(); throws StoreError when there is none.
PgSchemaChange MigratePgSchema(PgConnection& db);

// Throws StoreError unless the database holds exactly the schema this program reads and writes.
void RequireCurrentPgSchema(PgConnection& db);

}  // namespace kv::records

// A batch of records as the rows of COPY ... FROM STDIN in its text format, one text per table
// of the line's database, and the one list of each table's columns those rows fill.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "records/model/record.h"
#include "records/station/upload_queue.h"

namespace kv::records {

struct CopyRows {
  std::string records;
  std::string entries;
  std::string measurements;
};

// A column an upload fills, and its type on the line.
struct UploadColumn {
  std::string_view name;
  std::string_view type;
};

// A table an upload fills: its name in the schema calrec, its columns in the order of its COPY
// rows (the server's own columns, such as who sent a record and when, are not among them), and
// its text in CopyRows.
struct UploadTable {
  std::string_view name;
  std::span<const UploadColumn> columns;
  std::string CopyRows::*rows;
};

// records, entries and measurements, in the order an upload fills them (a part finds its record
// stored before it).
std::span<const UploadTable> UploadTables();

// The table's column names as a list for SQL ("id, started, ...").
std::string ColumnNames(const UploadTable& table);

// The batch's rows. A time is written as the server reads it for any year (before year 1 as
// "... BC"); one the server cannot hold is refused there for its content.
CopyRows ToCopyRows(std::span<const Record> records);

// The same rows written straight from the station's rows as the upload queue reads them,
// without building the records in between (the uploader's way).
class StoredCopyRows final : public StoredRowSink {
 public:
  // `reuse`: the rows of a batch already sent, emptied here; their memory takes the new rows
  // without growing again.
  explicit StoredCopyRows(CopyRows reuse = {});
  void Head(const StoredHead& head) override;
  void Entry(const StoredEntry& entry) override;
  void Measurement(const StoredMeasurement& measurement) override;
  CopyRows Take() { return std::move(rows_); }

 private:
  CopyRows rows_;
};

}  // namespace kv::records

// A batch of records as the rows of COPY ... FROM STDIN in its text format, one text per table
// of the line's database: the cheapest way for the server to take a batch.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "records/model/record.h"
#include "records/station/upload_queue.h"

namespace kv::records {

struct CopyRows {
  std::string records;       // id, started, ended, dut, station, operator, gauge, software, device,
                             // firmware, build, version, outcome
  std::string entries;       // record_id, seq, kind, started, ended, result, as_found, as_left,
                             // input_names, input_values, measured_names, measured_values,
                             // message_titles, message_icons, message_texts
  std::string measurements;  // record_id, seq, name, value, low, high, pass
};

// The batch's rows, or nothing when a time lies outside the years 1 to 9999 (which a time
// written as text cannot carry; such a batch goes as statements instead).
std::optional<CopyRows> ToCopyRows(std::span<const Record> records);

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
  // The rows, or nothing as for ToCopyRows.
  std::optional<CopyRows> Take();

 private:
  CopyRows rows_;
  bool writable_ = true;
};

}  // namespace kv::records

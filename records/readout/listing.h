// Records as a reader gets them: list lines, a whole record, and the exports (calrec's output,
// and the records dock's text and export).
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "records/model/record.h"
#include "records/model/record_store.h"

namespace kv::records {

// "<id> <started> <outcome> dut="…" station="…" operator="…" gauge="…" entries=N verify=M"
// `inProgress`: the record is open and its process still lives; it shows `in progress`.
std::string ListLine(const RecordSummary& summary, bool inProgress = false);

// ` received_by="LOGIN" received=TIME`: who the line's database took the record from and when;
// `-` for each without a receipt (a record of a station's file).
std::string ReceiptFields(const std::optional<Receipt>& receipt);

// The whole record, the constants before and after side by side for each entry.
void PrintRecord(std::ostream& out, const Record& record, bool inProgress = false);

// One row (CSV, with a header line) or one JSON object per calibration entry; a record
// without entries gives one with its entry fields empty.
void ExportCsv(std::ostream& out, RecordStore& store, const Filter& filter);
void ExportJsonl(std::ostream& out, RecordStore& store, const Filter& filter);

}  // namespace kv::records

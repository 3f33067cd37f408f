// The records options.
#include "records_options.h"

#include "records/model/record_location.h"

namespace kv {

// Fields go in declaration order: the three help texts, then the empty-path message, then the
// upload-without-records message.
const RecordsOptionTexts kNbcalRecordsTexts = {
    "keep the run's record in the SQLite database PATH (default: $XDG_DATA_HOME/kv61730cal/records.sqlite, else "
    "~/.local/share/kv61730cal/records.sqlite)",
    "run without a record",
    "upload the records to the line's database (postgresql://...) in the background (default: upload in the "
    "[records] section of Tessaro.ini)",
    "--records: a file name is needed",
    "--upload sends the station's records: it does not go with --no-records",
};

const RecordsOptionTexts kTessaroRecordsTexts = {
    "Keep the calibration records in the SQLite database PATH (default "
    "$XDG_DATA_HOME/kv61730cal/records.sqlite).",
    "Keep no calibration records.",
    "Upload each record in the background to the line's database URL (default: the upload setting in [records] "
    "of Tessaro.ini).",
    "--records: a path is needed",
    "--upload needs records (not --no-records)",
};

// Checks run in order and the first broken rule wins. An empty --records with --no-records reports
// the exclusion, not the empty path, and --upload with --no-records is refused before its URL is
// looked at.
std::optional<std::string> RecordsChoiceError(const RecordsChoice& choice, const RecordsOptionTexts& texts) {
  // The exclusion and URL messages are the same for every front end; only the other two come from
  // texts.
  if (choice.path && choice.none) return "--records and --no-records exclude each other";
  if (choice.path && choice.path->empty()) return std::string(texts.pathMissing);
  if (choice.upload && choice.none) return std::string(texts.uploadWithoutRecords);
  if (choice.upload && !records::IsLineDatabaseLocation(*choice.upload)) return "--upload: a postgresql:// URL is needed";
  return std::nullopt;
}

}  // namespace kv

// The records a run keeps, as every front end takes them on its command line: --records PATH,
// --no-records, --upload URL; their help in each front end's words, and the rules between them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct RecordsChoice {
  std::optional<std::string> path;    // --records PATH, as given (may be empty)
  bool none = false;                  // --no-records
  std::optional<std::string> upload;  // --upload URL, as given
};

// What a front end says about the options: nbcal writes its help as phrases, tessaro as sentences.
struct RecordsOptionTexts {
  std::string_view recordsHelp;
  std::string_view noRecordsHelp;
  std::string_view uploadHelp;
  std::string_view pathMissing;           // --records with an empty PATH
  std::string_view uploadWithoutRecords;  // --upload with --no-records
};

extern const RecordsOptionTexts kNbcalRecordsTexts;
extern const RecordsOptionTexts kTessaroRecordsTexts;

// The first rule the choice breaks, in the front end's words; nothing when it breaks none.
// --records and --no-records exclude each other; --records needs a PATH; --upload sends the
// station's records, so it needs them; and it takes the line database's URL or keyword form.
std::optional<std::string> RecordsChoiceError(const RecordsChoice& choice, const RecordsOptionTexts& texts);

}  // namespace kv

// The records options every front end takes: which choices are refused, in whose words.
#include "records_options.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(RecordsOptions, RefusesWhatCannotBeKeptInEachFrontEndsWords) {
  const auto path = [](const char* p) { return std::optional<std::string>(p); };
  // --records, --no-records, --upload; nbcal's refusal, tessaro's ("" : accepted)
  const struct {
    RecordsChoice choice;
    const char* nbcal;
    const char* tessaro;
  } rows[] = {
      {{}, "", ""},
      {{path("r.sqlite"), false, std::nullopt}, "", ""},
      {{std::nullopt, true, std::nullopt}, "", ""},
      {{path("r.sqlite"), false, path("postgresql://station@db/calrec")}, "", ""},
      {{std::nullopt, false, path("service=line")}, "", ""},
      {{path("r.sqlite"), true, std::nullopt}, "--records and --no-records exclude each other",
       "--records and --no-records exclude each other"},
      {{path(""), false, std::nullopt}, "--records: a file name is needed", "--records: a path is needed"},
      {{std::nullopt, true, path("postgresql://db/calrec")},
       "--upload sends the station's records: it does not go with --no-records",
       "--upload needs records (not --no-records)"},
      {{std::nullopt, false, path("station:secret@db")}, "--upload: a postgresql:// URL is needed",
       "--upload: a postgresql:// URL is needed"},
      {{std::nullopt, false, path("")}, "--upload: a postgresql:// URL is needed",
       "--upload: a postgresql:// URL is needed"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.nbcal);
    EXPECT_EQ(RecordsChoiceError(r.choice, kNbcalRecordsTexts).value_or(""), r.nbcal);
    EXPECT_EQ(RecordsChoiceError(r.choice, kTessaroRecordsTexts).value_or(""), r.tessaro);
  }
}

}  // namespace
}  // namespace kv

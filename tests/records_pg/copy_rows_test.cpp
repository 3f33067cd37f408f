// A batch as COPY rows: each field escaped so that the server reads back exactly the record,
// times as the UTC text FormatTime gives (with a space and +00 for COPY), and times of any year
// as the server reads them.
#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "record_samples.h"
#include "records/line/pg_copy_rows.h"
#include "records/station/sqlite_store.h"
#include "support/temp_dir.h"

namespace kv::records {
namespace {

Record OneOf(TimePoint started, std::string dut) {
  Record r;
  r.id = "id";
  r.started = started;
  r.meta.dut = std::move(dut);
  r.outcome = Outcome::Pass;
  return r;
}

// The records row's field `index` (0: id, 1: started, 2: ended, 3: dut, ...).
std::string Field(const std::string& row, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = row.find('\t', start) + 1;
  return row.substr(start, row.find_first_of("\t\n", start) - start);
}

TEST(CopyRows, TimesAreUtcTextAcrossTheCalendar) {
  for (const TimePoint t : std::initializer_list<TimePoint>{
           1, 86399999, 86400000, -1, -86400001, 951782400000 /* 2000-02-29 */, 1781308442311,
           -62135596800000 /* year 1 */, 253402300799999 /* the last millisecond of 9999 */}) {
    SCOPED_TRACE(t);
    std::string iso = FormatTime(t);
    iso[10] = ' ';
    iso.back() = '+';
    iso += "00";
    const Record r = OneOf(t, "d");
    const CopyRows rows = ToCopyRows(std::span<const Record>(&r, 1));
    EXPECT_EQ(Field(rows.records, 1), iso);
    EXPECT_EQ(Field(rows.records, 2), "\\N") << "an open record's end";
  }
}

// Years before 1 and after 9999, which FormatTime does not write, as the server writes them
// (checked against it): 1 BC is year 0; years of more than four digits; far beyond what the
// server holds, text it refuses as out of range rather than a wrong time.
TEST(CopyRows, TimesOfAnyYearAreWrittenAsTheServerReadsThem) {
  const std::pair<TimePoint, const char*> cases[] = {
      {-62135596800001, "0001-12-31 23:59:59.999+00 BC"},
      {-62167219200000, "0001-01-01 00:00:00.000+00 BC"},
      {-200000000000000, "4369-04-02 04:26:40.000+00 BC"},
      {-62104060800000 + 86399999, "0002-01-01 23:59:59.999+00"},
      {253402300800000, "10000-01-01 00:00:00.000+00"},
      {9000000000000000, "287168-08-24 16:00:00.000+00"},
      {std::numeric_limits<TimePoint>::max(), "292278994-08-17 07:12:55.807+00"},
      {std::numeric_limits<TimePoint>::min(), "292275056-05-16 16:47:04.192+00 BC"},
  };
  for (const auto& [t, text] : cases) {
    SCOPED_TRACE(t);
    const Record r = OneOf(t, "d");
    EXPECT_EQ(Field(ToCopyRows(std::span<const Record>(&r, 1)).records, 1), text);
  }
}

TEST(CopyRows, FieldsAndArrayElementsAreEscaped) {
  struct Case {
    const char* text;
    const char* field;    // as a plain text field
    const char* element;  // as the one element of a text[] field
  };
  const Case cases[] = {
      {"plain", "plain", "{\"plain\"}"},
      {"tab\there", "tab\\there", "{\"tab\\there\"}"},
      {"two\nlines\r", "two\\nlines\\r", "{\"two\\nlines\\r\"}"},
      {"back\\slash", "back\\\\slash", "{\"back\\\\\\\\slash\"}"},
      {"say \"hi\"", "say \"hi\"", "{\"say \\\\\"hi\\\\\"\"}"},
      {"\\N", "\\\\N", "{\"\\\\\\\\N\"}"},
      {"", "", "{\"\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Record r = OneOf(1000, c.text);
    Entry e;
    e.seq = 1;
    e.started = 1000;
    e.inputs = {{c.text, "v"}};
    r.entries.push_back(e);
    const CopyRows rows = ToCopyRows(std::span<const Record>(&r, 1));
    EXPECT_EQ(Field(rows.records, 3), c.field);
    EXPECT_EQ(Field(rows.entries, 8), c.element);
  }
}

// The uploader writes the rows straight from the station's file: they are those of the records
// the file holds, awkward texts, empty, long lists, lines with missing fields and a time before
// year 1 included.
TEST(CopyRows, RowsReadFromTheStationAreThoseOfItsRecords) {
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  std::vector<Record> records = test::SampleRecords(40, "st-01");
  records[3].entries.front().inputs.clear();
  records[3].entries.front().messages = {{"", "", ""}, {"a\\", "\\", "\tb\n"}, {"say \"hi\"\r", "{x,y}", "\\N"}};
  records[4].entries.front().measured = {{"only a name", ""}};
  records[5].entries.front().messages = {
      {"a long one", "none", std::string(200, 'x') + "\t\"\\\n" + std::string(100, 'y')}};
  records[6].started = -62135596800001;
  test::WriteStationFile(file, records);
  const auto queue = OpenUploadQueue(file);
  StoredCopyRows stored;
  const PendingRows pending = queue->ReadPendingAfter(0, 100, stored);
  ASSERT_EQ(pending.ids.size(), records.size());
  const CopyRows fromStation = stored.Take();
  const CopyRows fromRecords = ToCopyRows(records);
  EXPECT_EQ(fromStation.records, fromRecords.records);
  EXPECT_EQ(fromStation.entries, fromRecords.entries);
  EXPECT_EQ(fromStation.measurements, fromRecords.measurements);
}

}  // namespace
}  // namespace kv::records

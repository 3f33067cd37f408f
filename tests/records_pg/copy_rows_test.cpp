// A batch as COPY rows: each field escaped so that the server reads back exactly the record,
// times as the UTC text FormatTime gives (with a space and +00 for COPY), and a time COPY
// cannot carry turning the batch away.
#include <gtest/gtest.h>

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
    const auto rows = ToCopyRows(std::span<const Record>(&r, 1));
    ASSERT_TRUE(rows);
    EXPECT_EQ(Field(rows->records, 1), iso);
    EXPECT_EQ(Field(rows->records, 2), "\\N") << "an open record's end";
  }
}

TEST(CopyRows, ATimeBeyondTheYearsCopyCarriesTurnsTheBatchAway) {
  const std::vector<Record> batch = {OneOf(1000, "a"), OneOf(-62135596800001, "b")};
  EXPECT_FALSE(ToCopyRows(batch));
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
    const auto rows = ToCopyRows(std::span<const Record>(&r, 1));
    ASSERT_TRUE(rows);
    EXPECT_EQ(Field(rows->records, 3), c.field);
    EXPECT_EQ(Field(rows->entries, 8), c.element);
  }
}

// The uploader writes the rows straight from the station's file: they are those of the records
// the file holds, awkward texts, empty, long lists and lines with missing fields included, and a
// time COPY cannot carry turns that batch away too.
TEST(CopyRows, RowsReadFromTheStationAreThoseOfItsRecords) {
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  std::vector<Record> records = test::SampleRecords(40, "st-01");
  records[3].entries.front().inputs.clear();
  records[3].entries.front().messages = {{"", "", ""}, {"a\\", "\\", "\tb\n"}, {"say \"hi\"\r", "{x,y}", "\\N"}};
  records[4].entries.front().measured = {{"only a name", ""}};
  records[5].entries.front().messages = {
      {"a long one", "none", std::string(200, 'x') + "\t\"\\\n" + std::string(100, 'y')}};
  test::WriteStationFile(file, records);
  const auto queue = OpenUploadQueue(file);
  StoredCopyRows stored;
  const PendingRows pending = queue->ReadPendingAfter(0, 100, stored);
  ASSERT_EQ(pending.ids.size(), records.size());
  const std::optional<CopyRows> fromStation = stored.Take();
  const std::optional<CopyRows> fromRecords = ToCopyRows(records);
  ASSERT_TRUE(fromStation);
  ASSERT_TRUE(fromRecords);
  EXPECT_EQ(fromStation->records, fromRecords->records);
  EXPECT_EQ(fromStation->entries, fromRecords->entries);
  EXPECT_EQ(fromStation->measurements, fromRecords->measurements);

  Record ancient = OneOf(-62135596800001, "b");
  ancient.id = "ancient";
  ancient.ended = 1000;
  OpenSqliteStore(file, OpenMode::Write)->PutRecord(ancient);
  StoredCopyRows turnedAway;
  EXPECT_EQ(queue->ReadPendingAfter(pending.last, 100, turnedAway).ids, std::vector<std::string>{"ancient"});
  EXPECT_FALSE(turnedAway.Take());
}

}  // namespace
}  // namespace kv::records

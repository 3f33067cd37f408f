// A batch as COPY rows: each field escaped so that the server reads back exactly the record,
// times as the UTC text FormatTime gives (with a space and +00 for COPY), and a time COPY
// cannot carry turning the batch away.
#include <gtest/gtest.h>

#include "records/line/pg_copy_rows.h"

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

}  // namespace
}  // namespace kv::records

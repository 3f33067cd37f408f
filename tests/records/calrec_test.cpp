// calrec's commands on real record files: what they print, their exit statuses, the report's
// figures against a table worked out by hand, and restore's round trip on the simulated gauge.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <tuple>

#include "calrec.h"
#include "fit_to_width.h"
#include "formats/number_formats.h"
#include "formats/utf8_text.h"
#include "recorded_bench.h"
#include "records/model/record_store.h"
#include "records/report/report.h"
#include "records/backend/open_record_store.h"
#include "restore.h"
#include "support/temp_dir.h"
#include "support/sim_rows.h"

namespace kv::test {
namespace {

using namespace kv::records;

// Runs calrec's commands in-process through calrec::RunCalrec, or calls calrec::Restore directly,
// on a records file that the fixture fills with the three hand-worked records of HandTable. Each
// run's standard output, standard error and exit status are checked: 0 for success, 1 for a
// failure such as a missing record or a file that cannot be read, 2 for a usage error, and 128
// plus the signal number after a signal, with every error line starting "calrec: ". The restore
// tests first calibrate a pack on a RecordedBench with a simulated gauge, then write its as-found
// row back, inject faults or a signal at counted transfers, and read the new record back through
// OpenRecordStore.
struct CalrecRun {
  // Stays -1 when CalrecAsAnotherUser cannot make its pipe or its child does not exit normally, so
  // such a run never passes as any real status.
  int status = -1;
  std::string out;
  std::string err;
};

// Three records worked out by hand: CC offsets -1000, -1200, -1400 (mean -1200, sd 200),
// voltages 3998, 4000, 4002 (mean 4000, sd 2), outcomes pass, pass, fail.
std::vector<Record> HandTable() {
  // TimePoint arithmetic below is in milliseconds: 3600000 is an hour, and 86400000 is a day.
  const TimePoint day = *ParseTime("2026-12-01T08:00");
  const struct {
    const char* station;
    TimePoint started;
    std::int16_t offset;
    double voltage;
    Outcome outcome;
  } rows[] = {{"A", day, -1000, 3998, Outcome::Pass},
              {"A", day + 3600000, -1200, 4000, Outcome::Pass},
              {"B", day + 86400000, -1400, 4002, Outcome::Fail}};
  std::vector<Record> records;
  int n = 0;
  for (const auto& row : rows) {
    Record r;
    // The ids differ only in their last digit (1, 2, 3), which the id-beginning test relies on.
    r.id = "00000000-0000-4000-8000-00000000000" + std::to_string(++n);
    r.started = row.started;
    r.ended = row.started + 30000;
    r.meta = {"PACK-" + std::to_string(n), row.station, "alice", "sim", "nbcal 1.0.0.4"};
    // All three records share one identity, so a restore can only tell packs apart by their rows
    // and DUT labels.
    r.identity = {"0A31", "0205", "001C", "07"};
    Entry e;
    e.seq = 1;
    e.kind = EntryKind::CcOffset;
    e.started = row.started + 1000;
    e.ended = row.started + 2000;
    // Every record finds the offset at -1200, so only the failing record, left at -1400, shows it
    // changed; A's records are left at -1000 and -1200.
    e.asFound = CcOffsetRow(-1200);
    e.asLeft = CcOffsetRow(row.offset);
    e.result = EntryResult::Done;
    r.entries.push_back(e);
    // PACK-3 therefore holds two entries: list shows entries=2, and the CSV export gets four rows
    // from the three records.
    if (row.outcome == Outcome::Fail) {  // a refused entry: no as-left, no figure
      Entry refused = e;
      refused.seq = 2;
      refused.asLeft.reset();
      refused.result = EntryResult::Refused;
      r.entries.push_back(refused);
    }
    // One voltage reading per record, each inside 3995..4005, so every record's verify passes
    // whatever its outcome.
    r.measurements.push_back({1, "voltage", row.voltage, 3995.0, 4005.0, true});
    r.outcome = row.outcome;
    records.push_back(r);
  }
  return records;
}

class CalrecTest : public ::testing::Test {
 protected:
  // Fills a fresh records file before each test, so commands see the hand table and nothing else.
  void SetUp() override {
    auto store = OpenRecordStore(path, OpenMode::Write);
    for (const auto& r : HandTable()) store->PutRecord(r);
  }
  // Puts --records and the fixture's path first. input feeds the command's standard input, which
  // restore reads for its confirmation.
  CalrecRun Calrec(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), {"--records", path});
    std::istringstream in(input);
    std::ostringstream out, err;
    CalrecRun run;
    run.status = calrec::RunCalrec(arguments, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
  // Splits on '\n' with getline, so a final newline adds no empty line.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  TempDir dir{"kv_calrec_"};
  std::string path = dir.root() + "records.sqlite";
};

// Both records of 2026-12-01 pass "--until 2026-12-01", so the day given is included whole;
// "--since 2026-12-02" with fail keeps only PACK-3.
TEST_F(CalrecTest, ListsNewestFirstWithFilters) {
  CalrecRun run = Calrec({"list"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0],
            "00000000-0000-4000-8000-000000000003 2026-12-02T08:00:00.000Z fail dut=\"PACK-3\" station=\"B\" "
            "operator=\"alice\" gauge=\"sim\" entries=2 verify=1");
  EXPECT_EQ(Lines(Calrec({"list", "--dut", "PACK-2"}).out).size(), 1U);
  EXPECT_EQ(Lines(Calrec({"list", "--station", "A", "--limit", "1"}).out).size(), 1U);
  EXPECT_EQ(Lines(Calrec({"list", "--until", "2026-12-01"}).out).size(), 2U);
  EXPECT_EQ(Lines(Calrec({"list", "--since", "2026-12-02", "--outcome", "fail"}).out).size(), 1U);
  // --records also after the command
  std::ostringstream out, err;
  std::istringstream in;
  // The same option also works after the command name.
  EXPECT_EQ(calrec::RunCalrec({"list", "--records", path, "--outcome", "pass"}, in, out, err), 0);
  EXPECT_EQ(Lines(out.str()).size(), 2U);
}

// Usage errors are 2, and a record that cannot be found is 1. The texts given for --dut, --station
// and --operator must be UTF-8, non-empty, free of control characters and at most 64 characters
// long. No case may write anything to standard output.
TEST_F(CalrecTest, BadInputIsAUsageErrorOrAFailure) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  } cases[] = {
      {{"list", "--since", "yesterday"}, 2, "--since: 'yesterday' is not a date"},
      {{"list", "--outcome", "maybe"}, 2, "--outcome"},
      {{"list", "--limit", "0"}, 2, "--limit"},
      {{"frobnicate"}, 2, ""},
      {{"export", "--format", "xml"}, 2, "--format"},
      {{"report", "--by", "shift"}, 2, "--by"},
      {{"restore", "00000000-0000-4000-8000-000000000001", "--gauge", "usb"}, 2, "--gauge"},
      {{"show", "nothing-like-it"}, 1, "no record with id or dut 'nothing-like-it'"},
      {{"restore", "nothing-like-it", "--gauge", "sim", "--yes"}, 1, "no record nothing-like-it"},
      {{"list", "--dut", "PACK-\xff"}, 2, "--dut: not UTF-8 text"},
      {{"export", "--format", "csv", "--station", "\xc0\xaf"}, 2, "--station: not UTF-8 text"},
      {{"report", "--operator", "al\xe9"}, 2, "--operator: not UTF-8 text"},
      {{"list", "--dut", ""}, 2, "--dut: empty"},
      {{"export", "--format", "csv", "--station", "st\x01"}, 2, "--station: holds a control character"},
      {{"report", "--operator", std::string(65, 'o')}, 2, "--operator: longer than 64 characters"},
      {{"restore", "00000000-0000-4000-8000-000000000001", "--gauge", "sim", "--dut", "PK\n2"}, 2,
       "--dut: holds a control character"},
      {{"restore", "00000000-0000-4000-8000-000000000001", "--gauge", "sim", "--dut", "\xf5"}, 2,
       "--dut: not UTF-8 text"},
  };
  for (const auto& c : cases) {
    const CalrecRun run = Calrec(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[0] << ": " << run.err;
    EXPECT_EQ(run.err.rfind("calrec: ", 0), 0U) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  std::ostringstream out, err;
  std::istringstream in;
  // A records file that does not exist is a failure that names the path, and listing must not
  // create it.
  EXPECT_EQ(calrec::RunCalrec({"--records", dir.root() + "none.sqlite", "list"}, in, out, err), 1);
  EXPECT_NE(err.str().find(dir.root() + "none.sqlite"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.root() + "none.sqlite"));
}

// A records path whose check itself fails is said, with status 1, by every command that takes one.
TEST_F(CalrecTest, ARecordsPathThatCannotBeCheckedIsAFailureForEveryCommand) {
  // The link points to itself, so no path beneath it can be resolved. The second path has a
  // 300-character name, beyond the 255 bytes common Linux file systems allow. The third path puts
  // the records file in the place of a folder.
  const std::string loop = dir.root() + "loop";
  std::filesystem::create_symlink("loop", loop);
  const std::string paths[] = {loop + "/records.sqlite", dir.root() + std::string(300, 'n') + ".sqlite",
                               path + "/records.sqlite"};
  const std::vector<std::string> commands[] = {
      {"list"}, {"show", "PACK-1"}, {"export", "--format", "csv"}, {"report"}, {"refs", "list"},
      {"restore", "00000000-0000-4000-8000-000000000001", "--gauge", "sim", "--yes"},
      {"sync", "--upload", "postgresql://station@127.0.0.1:1/calrec"},
  };
  for (const std::string& bad : paths) {
    for (const auto& command : commands) {
      SCOPED_TRACE(bad.substr(0, 60) + " " + command[0]);
      std::vector<std::string> arguments{"--records", bad};
      arguments.insert(arguments.end(), command.begin(), command.end());
      std::istringstream in;
      std::ostringstream out, err;
      const int status = calrec::RunCalrec(arguments, in, out, err);
      // Built without the line's client, sync says so instead: a failure too.
      EXPECT_EQ(status, 1) << err.str();
      EXPECT_EQ(err.str().rfind("calrec: ", 0), 0U) << err.str();
      EXPECT_EQ(out.str(), "");
    }
  }
}

// Each help goes to standard output with status 0 and nothing on standard error, starts with its
// usage line, and keeps every line within kHelpWidth display columns. "show -h" gives help
// although show's ID is missing.
TEST_F(CalrecTest, HelpComesForEveryCommandAtEightyColumns) {
  // arguments, the help's first line
  const struct {
    std::vector<std::string> arguments;
    const char* usage;
  } cases[] = {
      {{"--help"}, "Usage: calrec [OPTIONS] COMMAND [ARGS]"},
      {{"help"}, "Usage: calrec [OPTIONS] COMMAND [ARGS]"},
      {{"list", "--help"}, "Usage: calrec list [OPTIONS]"},
      {{"help", "list"}, "Usage: calrec list [OPTIONS]"},
      // The command's help, though its required arguments are missing.
      {{"show", "-h"}, "Usage: calrec show [OPTIONS] ID"},
      {{"restore", "--help"}, "Usage: calrec restore [OPTIONS] ID"},
      {{"help", "db"}, "Usage: calrec db [OPTIONS] ACTION [LOGIN] [STATION]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const CalrecRun run = Calrec(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.usage);
    for (const auto& line : lines) EXPECT_LE(cli::DisplayWidth(line), cli::kHelpWidth) << line;
  }
  // A command's help shows its own options; the tool's lists every command.
  EXPECT_NE(Calrec({"help", "list"}).out.find("  --limit N "), std::string::npos);
  const std::string help = Calrec({"--help"}).out;
  // Each command must begin a line indented by two spaces in the tool's own help.
  for (const char* command : {"\n  list ", "\n  show ID ", "\n  restore ID ", "\n  help [COMMAND] "}) {
    EXPECT_NE(help.find(command), std::string::npos) << command;
  }
}

// The whole error text is compared, so the list of commands and the pointer to the right help must
// match exactly.
TEST_F(CalrecTest, AnUnknownCommandOrOptionIsNamedWithWhereToLook) {
  const std::string commands = "(commands: list, show, export, report, restore, certificate, sync, db, refs or help)";
  // arguments, standard error
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"frob"}, "calrec: unknown command 'frob' " + commands + "\n"},
      {{"help", "frob"}, "calrec: unknown command 'frob' " + commands + "\n"},
      {{}, "calrec: a command is needed: list, show, export, report, restore, certificate, sync, db, refs or help (calrec --help)\n"},
      // After a command, an argument too many is not taken for a command.
      {{"list", "frob"}, "calrec: unexpected argument 'frob' for list (calrec help list)\n"},
      {{"list", "--frob"}, "calrec: unknown option '--frob' for list (calrec help list)\n"},
      {{"--frob", "list"}, "calrec: unknown option '--frob' (calrec --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
    const CalrecRun run = Calrec(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// Looking a record up by its DUT must print exactly what looking it up by id does. The entry times
// sit 1 s and 2 s after the record's start.
TEST_F(CalrecTest, ShowsARecordByIdOrByDut) {
  const CalrecRun byId = Calrec({"show", "00000000-0000-4000-8000-000000000003"});
  ASSERT_EQ(byId.status, 0) << byId.err;
  EXPECT_EQ(Calrec({"show", "PACK-3"}).out, byId.out);
  const auto lines = Lines(byId.out);
  EXPECT_EQ(lines[0], "record 00000000-0000-4000-8000-000000000003");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "outcome fail"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "entry 1 cc-offset done started=2026-12-02T08:00:01.000Z "
                                                  "ended=2026-12-02T08:00:02.000Z"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "measurement voltage 4002 3995 4005 pass"), lines.end());
  // The constants side by side: only the coulomb counter offset changed.
  int changed = 0;
  for (const auto& line : lines) {
    if (line.find("Coulomb Counter Offset ") != std::string::npos && line.find("changed") != std::string::npos) {
      EXPECT_NE(line.find("-1200"), std::string::npos);
      EXPECT_NE(line.find("-1400"), std::string::npos);
    }
    // Every line marked changed is counted, not only the offset's, so any other constant wrongly
    // marked changed breaks the count of 1.
    changed += line.find("changed") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(changed, 1);
}

// As git takes a commit: a unique beginning of an id names its record; one that fits several
// says which. The hand table's ids share all but their last digit.
TEST_F(CalrecTest, ShowAndRestoreTakeAUniqueBeginningOfAnId) {
  // "000" begins all three ids yet finds nothing, while the four characters "4f0c" do find a
  // record, so a beginning as short as "000" is not taken as an id. An id one digit too long names
  // no record.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string says;  // on standard output when 0, else on standard error
  } cases[] = {
      {{"show", "00000000-0000-4000-8000-000000000002"}, 0, "dut \"PACK-2\""},
      {{"show", "00000000-0000-4000-8000-00000000000"}, 1,
       "'00000000-0000-4000-8000-00000000000' is ambiguous: it begins 00000000-0000-4000-8000-000000000001, "
       "00000000-0000-4000-8000-000000000002, 00000000-0000-4000-8000-000000000003; give more of it"},
      {{"show", "000"}, 1, "no record with id or dut '000'"},
      {{"show", "PACK-3"}, 0, "dut \"PACK-3\""},
      {{"restore", "00000000-0000-4000-8000-0000", "--gauge", "sim", "--yes"}, 1, "is ambiguous"},
      {{"restore", "00000000-0000-4000-8000-0000000000099", "--gauge", "sim", "--yes"}, 1, "no record "},
  };
  for (const auto& c : cases) {
    const CalrecRun run = Calrec(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[1] << ": " << run.err;
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.says), std::string::npos) << run.out << run.err;
  }
  {
    // Adds a record whose id begins unlike the others, so that four characters name it alone.
    auto store = OpenRecordStore(path, OpenMode::Write);
    Record other = HandTable()[0];
    other.id = "4f0c1d2e-0000-4000-8000-000000000000";
    other.meta.dut = "PACK-UNIQUE";
    store->PutRecord(other);
  }
  const CalrecRun unique = Calrec({"show", "4f0c"});
  EXPECT_EQ(unique.status, 0) << unique.err;
  EXPECT_NE(unique.out.find("dut \"PACK-UNIQUE\""), std::string::npos) << unique.out;
}

TEST_F(CalrecTest, ExportsOneRowOrObjectPerEntry) {
  const CalrecRun csv = Calrec({"export", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = Lines(csv.out);
  // Row 1 holds voltage 3998, PACK-1's, so the export runs oldest first, unlike list, and row 4 is
  // PACK-3's refused second entry.
  ASSERT_EQ(rows.size(), 5U);  // header and four entries
  EXPECT_EQ(rows[0].rfind("id,started,ended,dut,station,operator,gauge,software,device,firmware,build,version,"
                          "outcome,seq,kind,entryStarted,entryEnded,result,inputs,measured,messages,asFound,asLeft,"
                          "before:CC Sense Resistor Gain",
                          0),
            0U);
  for (const auto& row : rows) {
    // An equal count of commas on every row shows that no cell spilled into an extra column.
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(rows[0].begin(), rows[0].end(), ',')) << row;
  }
  EXPECT_NE(rows[4].find(",2,cc-offset,"), std::string::npos);
  EXPECT_NE(rows[4].find(",refused,"), std::string::npos);
  // Each verify measurement in a column of its own, its unit in the header.
  EXPECT_TRUE(rows[0].ends_with(",verify,voltage (mV),temp0 (°C),temp1 (°C),current (mA),calibration-mode (on/off)"))
      << rows[0];
  // Only the voltage column is filled; the other verify columns stay empty for these records.
  EXPECT_TRUE(rows[1].ends_with(",3998,,,,")) << rows[1];

  // The JSON lines export takes the same filters; PACK-1's single entry gives one object.
  const CalrecRun jsonl = Calrec({"export", "--format", "jsonl", "--dut", "PACK-1"});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  const auto objects = Lines(jsonl.out);
  ASSERT_EQ(objects.size(), 1U);
  for (const char* field :
       {"\"id\":\"00000000-0000-4000-8000-000000000001\"", "\"started\":\"2026-12-01T08:00:00.000Z\"",
        "\"dut\":\"PACK-1\"", "\"station\":\"A\"", "\"operator\":\"alice\"", "\"gauge\":\"sim\"",
        "\"software\":\"nbcal 1.0.0.4\"", "\"device\":\"0A31\"", "\"outcome\":\"pass\"", "\"kind\":\"cc-offset\"",
        "\"result\":\"done\"", "\"asLeft\":\"", "\"constantsAfter\":{\"CC Sense Resistor Gain\":",
        "\"Coulomb Counter Offset\":-1000,",
        "\"verify\":[{\"name\":\"voltage\",\"value\":3998,\"low\":3995,\"high\":4005,\"verdict\":\"pass\"}]"}) {
    EXPECT_NE(objects[0].find(field), std::string::npos) << field;
  }
}

// Texts people typed reach other people's tools: a spreadsheet must not run them as formulas,
// and a JSON reader must get valid UTF-8 even from a record kept before such text was refused.
TEST_F(CalrecTest, ExportedTextsAreDataInSpreadsheetsAndJsonTools) {
  // In the CSV, a cell that begins with =, +, - or @ gets a leading apostrophe, and a cell holding
  // quotes is quoted with its quotes doubled. JSON keeps the text exactly as typed.
  const struct {
    const char* dut;
    const char* cell;  // as the CSV holds it
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+2", "'+1+2"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"PACK-7", "PACK-7"},
  };
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    int n = 0;
    for (const auto& c : cases) {
      Record r = HandTable()[0];
      r.id = "10000000-0000-4000-8000-00000000000" + std::to_string(++n);
      r.meta.dut = c.dut;
      // The operator is set to the same text, so the search below finds the operator cell just
      // before the gauge column ",sim,".
      r.meta.operator_ = c.dut;
      store->PutRecord(r);
    }
    Record notUtf8 = HandTable()[1];
    notUtf8.id = "20000000-0000-4000-8000-000000000001";
    notUtf8.meta.dut = "PACK-\xff\xc3";
    // The explicit length keeps the NUL, and splitting "\0" from "1" stops the compiler reading
    // \01 as one octal escape.
    notUtf8.meta.station = std::string("ST\0" "1", 4);
    store->PutRecord(notUtf8);
  }
  const CalrecRun csv = Calrec({"export", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  for (const auto& c : cases) {
    EXPECT_NE(csv.out.find("," + std::string(c.cell) + ",sim,"), std::string::npos) << c.dut << "\n" << csv.out;
  }
  const CalrecRun jsonl = Calrec({"export", "--format", "jsonl"});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  EXPECT_TRUE(IsUtf8Text(jsonl.out));
  EXPECT_NE(jsonl.out.find("\"dut\":\"PACK-\\ufffd\\ufffd\""), std::string::npos) << jsonl.out;
  EXPECT_NE(jsonl.out.find("\"dut\":\"-2+3\""), std::string::npos) << "JSON keeps the text as it is";
  // CSV and the report's page write such bytes, and NUL, as U+FFFD too.
  EXPECT_TRUE(IsUtf8Text(csv.out));
  EXPECT_NE(csv.out.find(",PACK-\xEF\xBF\xBD\xEF\xBF\xBD,ST\xEF\xBF\xBD" "1,"), std::string::npos) << csv.out;
  const CalrecRun page = Calrec({"report", "--by", "station", "--html", "-"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_TRUE(IsUtf8Text(page.out));
  EXPECT_EQ(page.out.find('\0'), std::string::npos);
  EXPECT_NE(page.out.find("ST\xEF\xBF\xBD" "1"), std::string::npos);
}

// JSON lines for tools that read them without a schema: every object has the same keys, numbers
// are numbers, and the calibration mode is the word CSV shows.
TEST_F(CalrecTest, JsonLinesHaveTheSameKeysAndNumbersAsNumbers) {
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    Record bare = HandTable()[0];
    bare.id = "30000000-0000-4000-8000-000000000001";
    bare.entries.clear();
    bare.measurements = {{1, "voltage", 4001.0, 3995.0, 4005.0, true}, {2, "calibration-mode", 0.0, {}, {}, true}};
    store->PutRecord(bare);
  }
  const CalrecRun jsonl = Calrec({"export", "--format", "jsonl"});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  // Collects the keys at the outer level: the last string read at depth 1 before a ':'. An escaped
  // character is skipped along with its backslash, and keys of nested objects are ignored, so
  // {"a":{"b":1}} gives ["a"].
  const auto keysOf = [](const std::string& object) {
    std::vector<std::string> keys;
    int depth = 0;
    bool inString = false;
    std::string current;
    for (std::size_t i = 0; i < object.size(); ++i) {
      const char c = object[i];
      if (inString) {
        if (c == '\\') ++i;
        else if (c == '"') inString = false;
        else if (depth == 1) current += c;
        continue;
      }
      if (c == '"') {
        inString = true;
        current.clear();
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        --depth;
      } else if (c == ':' && depth == 1) {
        keys.push_back(current);
      }
    }
    return keys;
  };
  const auto objects = Lines(jsonl.out);
  // Five objects: four entries from the hand table, plus the bare record, which has no entries but
  // still gives an object of its own.
  ASSERT_EQ(objects.size(), 5U);
  for (const auto& o : objects) EXPECT_EQ(keysOf(o), keysOf(objects.front())) << o;
  const std::string& bare = objects.back();
  // With no entry, the constants before are null rather than missing, and a calibration-mode value
  // of 0 is written as "off".
  EXPECT_NE(bare.find("\"constantsBefore\":null"), std::string::npos) << bare;
  EXPECT_NE(bare.find("{\"name\":\"calibration-mode\",\"value\":\"off\","), std::string::npos) << bare;
  EXPECT_NE(bare.find("{\"name\":\"voltage\",\"value\":4001,"), std::string::npos) << bare;
}

// The text's walk keeps each station's values in a temporary file (in TMPDIR) until their
// chart's centre line is known; with nowhere to keep them the report says so and fails.
TEST_F(CalrecTest, AReportWithNowhereToKeepItsValuesSaysSo) {
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before != nullptr ? before : "";
  // Points TMPDIR at a folder that does not exist. The old value is put back before any check, so
  // a failing expectation cannot leave the change for later tests.
  setenv("TMPDIR", (dir.root() + "missing").c_str(), 1);
  const CalrecRun run = Calrec({"report"});
  if (before != nullptr) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot make the report's temporary file in " + dir.root() +
                         "missing (TMPDIR): No such file or directory"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(CalrecTest, ReportFiguresMatchTheHandWorkedTable) {
  const std::string limits = dir.Write("limits.txt",
                                       "# line limits\n"
                                       "Coulomb Counter Offset = -1300..-900\n"
                                       "voltage = 4000±5\n");
  // Worked by hand for the offsets -1000, -1200 and -1400 against -1300..-900: the moving range is
  // 200, and 200 / 1.128 gives about 177.3. Cpk is then min(100, 300) / (3 × 177.3), about 0.188,
  // and Ppk is 100 / (3 × 200), about 0.166667. "4000±5" is read as 3995..4005, which gives the
  // voltage Cpk 5 / (3 × 2 / 1.128), about 0.94.
  const CalrecRun run = Calrec({"report", "--by", "station", "--limits", limits});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  const std::vector<std::string> expected = {
      "group\tfigure\tname\tn\tmean\tsd\tmin\tmax\tlow\thigh\tcpk\toutside\tppk\tpassed",
      "all\tyield\trecords\t3\t0.666667\t-\t-\t-\t-\t-\t-\t-\t-\t2",
      // Cpk over the short-term sigma: station A's one moving range (200, 2) over d2 = 1.128;
      // station B's single value has none. Ppk over the overall sd.
      "all\tconstant\tCoulomb Counter Offset\t3\t-1200\t200\t-1400\t-1000\t-1300\t-900\t0.188\t1\t0.166667\t-",
      "all\tmeasurement\tvoltage\t3\t4000\t2\t3998\t4002\t3995\t4005\t0.94\t0\t0.833333\t-",
      "A\tyield\trecords\t2\t1\t-\t-\t-\t-\t-\t-\t-\t-\t2",
      "A\tconstant\tCoulomb Counter Offset\t2\t-1100\t141.421\t-1200\t-1000\t-1300\t-900\t0.376\t0\t0.471405\t-",
      "A\tmeasurement\tvoltage\t2\t3999\t1.41421\t3998\t4000\t3995\t4005\t0.752\t0\t0.942809\t-",
      "B\tyield\trecords\t1\t0\t-\t-\t-\t-\t-\t-\t-\t-\t0",
      "B\tconstant\tCoulomb Counter Offset\t1\t-1400\t0\t-1400\t-1400\t-1300\t-900\t-\t1\t-\t-",
      "B\tmeasurement\tvoltage\t1\t4002\t0\t4002\t4002\t3995\t4005\t-\t0\t-\t-",
  };
  EXPECT_EQ(lines, expected);

  // The daily grouping also writes its page to a file; 2026-12-02 holds only B's failing record,
  // so that day's yield is 0.
  const CalrecRun day = Calrec({"report", "--by", "day", "--html", dir.root() + "report.html"});
  ASSERT_EQ(day.status, 0) << day.err;
  EXPECT_NE(day.out.find("\n2026-12-02\tyield\trecords\t1\t0\t"), std::string::npos);
  std::ifstream in(dir.root() + "report.html");
  std::ostringstream html;
  html << in.rdbuf();
  EXPECT_NE(html.str().find("<svg"), std::string::npos);
  // Given "-", the page alone goes to standard output, with no table in front of it.
  const CalrecRun piped = Calrec({"report", "--by", "day", "--station", "A", "--html", "-"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.rfind("<!DOCTYPE html>", 0), 0U) << "the page alone on standard output";
  EXPECT_TRUE(piped.out.ends_with("</html>\n"));
  // The page says what it is and reads on a narrow screen.
  for (const std::string part : {"<title>Calibration records: station=A (", "Records: station=A.", "Limits: none.",
                                 "Generated 20", "By calrec ", "name=\"viewport\"", "record sequence, oldest first",
                                 ">count</text>", "<title>#1 PACK-1 2026-12-01T08:00:00.000Z: -1000</title>"}) {
    EXPECT_NE(piped.out.find(part), std::string::npos) << part;
  }
  EXPECT_NE(html.str().find("Coulomb Counter Offset"), std::string::npos);
  // The page must load nothing from outside, so it can be opened on a station with no network.
  for (const char* external : {"src=", "href=", "url(", "@import", "<script"}) {
    EXPECT_EQ(html.str().find(external), std::string::npos) << external;
  }
}

// A station whose CC offsets step away from where they were is flagged with the records that
// broke a rule; a station that only scatters is not.
// The bins the page's histogram and tessaro's records dock both draw: equal bins over the values
// widened to the limits, the top value in the last bin, a lone value in the middle of a unit.
TEST(HistogramBins, CoverTheValuesAndLimitsWithTheTopValueInTheLastBin) {
  // Thirty equal bins over the values, widened to cover the limits. For {1, 2, 3} the bin width is
  // 2 / 30, so 2 lands in bin 15 and 3 would land in bin 30, which is clamped to 29. For {5, 5}
  // the range is widened to 4.5..5.5, putting 5 in bin 15. With limits 0..10 the width is 1/3, so
  // 2 and 4 land in bins 6 and 12. Values of -3 and 12 widen the range past the limits.
  const struct {
    std::vector<double> values;
    std::optional<Limit> limit;
    double low, high;
    std::map<int, int> counts;  // bin -> count; the others are empty
  } cases[] = {
      {{1, 2, 3}, std::nullopt, 1, 3, {{0, 1}, {15, 1}, {29, 1}}},
      {{5, 5}, std::nullopt, 4.5, 5.5, {{15, 2}}},
      {{2, 4}, Limit{0, 10}, 0, 10, {{6, 1}, {12, 1}}},
      {{-3, 12}, Limit{0, 10}, -3, 12, {{0, 1}, {29, 1}}},
  };
  for (const auto& c : cases) {
    Figures f;
    f.values = c.values;
    f.min = *std::min_element(c.values.begin(), c.values.end());
    f.max = *std::max_element(c.values.begin(), c.values.end());
    f.limit = c.limit;
    const HistogramBins bins = BinValues(f);
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    EXPECT_DOUBLE_EQ(bins.low, c.low);
    EXPECT_DOUBLE_EQ(bins.high, c.high);
    ASSERT_EQ(bins.counts.size(), 30U);
    for (int b = 0; b < 30; ++b) {
      const auto expected = c.counts.find(b);
      EXPECT_EQ(bins.counts[static_cast<std::size_t>(b)], expected == c.counts.end() ? 0 : expected->second) << b;
    }
  }
}

// Ten records a minute apart for each of C and D, both with the same scatter. D moves up by 60
// from its sixth record onwards; only D may appear in the drift table, naming the rule, its two
// breaks, and its last record among the breaking ones.
TEST_F(CalrecTest, ReportFlagsTheRunRulesEachStationBreaks) {
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    const TimePoint day = *ParseTime("2026-12-05T08:00");
    const std::int16_t scatter[] = {-1190, -1210, -1195, -1205, -1200, -1192, -1208, -1198, -1202, -1200};
    for (int i = 0; i < 10; ++i) {
      for (const char* station : {"C", "D"}) {
        Record r = HandTable()[0];
        // The first letter keeps the two stations' ids apart, so "d...9" is D's last record.
        r.id = std::string(station == std::string("C") ? "c" : "d") + "0000000-0000-4000-8000-00000000000" +
               std::to_string(i);
        r.meta.station = station;
        r.started = day + i * 60000;
        // D moves up by 60 after its fifth pack and stays there.
        const int offset = scatter[i] + (station == std::string("D") && i >= 5 ? 60 : 0);
        r.entries[0].asLeft = CcOffsetRow(static_cast<std::int16_t>(offset));
        store->PutRecord(r);
      }
    }
  }
  const CalrecRun run = Calrec({"report", "--since", "2026-12-05"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The drift table comes after a blank line that follows the yield and figures table.
  const std::string table = run.out.substr(run.out.find("\n\ndrift\t") + 2);
  EXPECT_EQ(Lines(table).front(), "drift\tstation\tname\trule\tbreaks\trecords");
  EXPECT_EQ(table.find("\tC\t"), std::string::npos) << table;
  EXPECT_NE(table.find("drift\tD\tCoulomb Counter Offset\t4-of-5-beyond-1-sigma\t2\t"), std::string::npos) << table;
  EXPECT_NE(table.find("d0000000-0000-4000-8000-000000000009"), std::string::npos) << table;
  EXPECT_EQ(Calrec({"report", "--station", "C"}).out.find("\ndrift"), std::string::npos);
}

// The limits file installed beside the tool is one a report takes as it is.
TEST_F(CalrecTest, TheSampleLimitsFileIsValid) {
  // KV_SOURCE_ROOT comes from the build, so the test reads the very file that gets installed.
  const Limits limits = LoadLimitsFile(KV_SOURCE_ROOT "/packaging/line.limits");
  EXPECT_EQ(limits.size(), 10U);
  EXPECT_EQ(Calrec({"report", "--limits", KV_SOURCE_ROOT "/packaging/line.limits"}).status, 0);
}

TEST_F(CalrecTest, ALimitsFileThatDoesNotParseNamesItsLine) {
  for (const char* text : {"voltage 4000±5\n", "voltage = 4005..3995\n", "voltage = 4000±-5\n", "voltage = x..y\n",
                           "votlage = 4000±5\n", "Coulomb Counter Ofset = -1300..-900\n",
                           "voltage = 4000±5\nvoltage = 4000±9\n"}) {
    const std::string file = dir.Write("bad.txt", std::string("# ok\n") + text);
    const CalrecRun run = Calrec({"report", "--limits", file});
    EXPECT_EQ(run.status, 1) << text;
    EXPECT_NE(run.err.find(file + ":" + (std::string(text).find("4000±9") != std::string::npos ? "3" : "2") + ": "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A name given twice says where it was first; a byte-order mark is named, not taken for a name.
  const std::string twice = dir.Write("twice.txt", "voltage = 4000±5\n# wider\nvoltage = 4000±9\n");
  EXPECT_NE(Calrec({"report", "--limits", twice}).err.find(twice + ":3: 'voltage' is given a second time (first on line 1)"),
            std::string::npos);
  const std::string marked = dir.Write("marked.txt", "\xEF\xBB\xBFvoltage = 4000±5\n");
  const CalrecRun bom = Calrec({"report", "--limits", marked});
  EXPECT_EQ(bom.status, 1);
  EXPECT_NE(bom.err.find(marked + ":1: starts with a byte-order mark"), std::string::npos) << bom.err;
  // A folder is no limits file, whichever report reads it.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--html", "-"}, {"--by", "reference"}}) {
    std::vector<std::string> arguments = {"report", "--limits", dir.root()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const CalrecRun folder = Calrec(arguments);
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("limits file " + dir.root() + " is a folder"), std::string::npos) << folder.err;
    EXPECT_EQ(folder.out, "");
  }
}

// Calibrate, restore, and the gauge's row 0 is the as-found again.
TEST_F(CalrecTest, RestoreWritesTheAsFoundRowBackAndIsARecordItself) {
  // Calibrating the coulomb counter at zero current changes row 0 of the gauge's data flash, and
  // the session's first entry keeps the row as it was found.
  RecordedBench bench(path, ChangingScenario());
  bench.Show();
  bench.Bench("current", "0");
  bench.control().ClickTab(1);
  ASSERT_TRUE(bench.Click("btnCalCCCounter"));
  bench.session().Close();
  const std::string id = bench.session().id();
  const auto asFound = bench.session().record().entries.at(0).asFound;
  ASSERT_TRUE(asFound.has_value());
  // Without a change to row 0, writing the as-found row back would prove nothing.
  ASSERT_NE(bench.gauge().DataFlashRow(0), InitialDataFlashRow(Scenario{}, 0));

  calrec::RestoreRequest request;
  request.recordsPath = path;
  request.id = id;
  request.appDir = AppDir();
  // The DUT is left empty here, but the restore record below still carries PACK-0001, taken from
  // the record being undone; the station comes from this request.
  request.meta = {"", "station-2", "bob", "", "calrec 1.0.0.4"};
  // The request opens the bench's own gauge, so the test reads the result from the gauge that was
  // calibrated.
  request.opened = Adapter{bench.sharedGauge(), bench.sharedGauge(), "Simulated gauge", Scenario{}.clockStart};

  {  // not confirmed: nothing written
    std::istringstream in("n\n");
    std::ostringstream out, err;
    // Answering "n" prints both rows and fails with status 1, and the gauge keeps its calibrated
    // row.
    EXPECT_EQ(calrec::Restore(request, in, out, err), 1);
    EXPECT_NE(out.str().find("row 0 as is:"), std::string::npos);
    EXPECT_NE(out.str().find("row 0 as will be:"), std::string::npos);
    EXPECT_NE(err.str().find("not confirmed"), std::string::npos);
    EXPECT_NE(bench.gauge().DataFlashRow(0), InitialDataFlashRow(Scenario{}, 0));
  }
  std::istringstream in("y\n");
  std::ostringstream out, err;
  ASSERT_EQ(calrec::Restore(request, in, out, err), 0) << err.str();
  // The gauge's row type differs from Row, so it is copied into a Row before being compared with
  // the as-found row.
  Row now{};
  std::copy(bench.gauge().DataFlashRow(0).begin(), bench.gauge().DataFlashRow(0).end(), now.begin());
  EXPECT_EQ(now, *asFound);

  auto store = OpenRecordStore(path, OpenMode::Existing);
  // List returns the newest record first, so this is the restore's own record.
  const auto newest = store->List({}).front();
  EXPECT_NE(newest.id, id);
  EXPECT_EQ(out.str().substr(out.str().rfind("record ")), "record " + newest.id + " pass\n");
  const Record restore = *store->Load(newest.id);
  EXPECT_EQ(restore.meta.dut, "PACK-0001");
  EXPECT_EQ(restore.meta.station, "station-2");
  ASSERT_EQ(restore.entries.size(), 1U);
  EXPECT_EQ(restore.entries[0].kind, EntryKind::Restore);
  EXPECT_EQ(restore.entries[0].result, EntryResult::Done);
  // The restore swaps the rows around: it leaves what the calibration found, and finds what the
  // calibration left.
  EXPECT_EQ(restore.entries[0].asLeft, asFound);
  EXPECT_NE(restore.entries[0].asFound, asFound);

  // Through the command: a fresh simulated gauge already holds the as-found row.
  const CalrecRun again = Calrec({"restore", id, "--gauge", "sim", "--appdir", AppDir(), "--yes"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("nothing to write"), std::string::npos);
}

// A record of a coulomb-counter calibration, and the gauge as it left it.
struct CalibratedPack {
  std::string id;
  // The row as the calibration record found it, which a restore must write back.
  Row asFound{};
  // The row as the gauge held it after calibration, used to seed fresh simulated gauges.
  DataFlashRowBytes calibrated{};
};

// Runs the same calibration as the restore test and closes the session so its record is complete.
// It returns a value, so it uses EXPECT rather than ASSERT.
CalibratedPack CalibrateOnePack(const std::string& path) {
  RecordedBench bench(path, ChangingScenario());
  bench.Show();
  bench.Bench("current", "0");
  bench.control().ClickTab(1);
  EXPECT_TRUE(bench.Click("btnCalCCCounter"));
  bench.session().Close();
  CalibratedPack pack;
  pack.id = bench.session().id();
  pack.asFound = bench.session().record().entries.at(0).asFound.value_or(Row{});
  pack.calibrated = bench.gauge().DataFlashRow(0);
  return pack;
}

// A clean restore first counts its transfers. Then each transfer from 1 up to that count fails in
// turn, on a fresh gauge, and the test checks two things: a gauge left in calibration mode needs a
// nonzero status and a message that says so, and any record written must have found the calibrated
// row.
TEST_F(CalrecTest, RestoreAtEveryFailedTransferLeavesCalibrationModeOrSaysSo) {
  const CalibratedPack pack = CalibrateOnePack(path);
  Scenario scenario = ChangingScenario();
  // Each fresh gauge starts from the row the calibration left, as the real pack would.
  scenario.rows[0] = pack.calibrated;
  auto restore = [&](std::uint64_t failing, std::ostringstream& err) {
    auto gauge = std::make_shared<SimulatedGauge>(scenario);
    if (failing != 0) gauge->InjectFault(failing, FaultKind::HostCode);
    calrec::RestoreRequest request;
    request.recordsPath = path;
    request.id = pack.id;
    request.appDir = AppDir();
    request.yes = true;
    request.meta = {"", "station-2", "bob", "", "calrec 1.0.0.4"};
    request.opened = Adapter{gauge, gauge, "Simulated gauge", scenario.clockStart};
    std::istringstream in;
    std::ostringstream out;
    const int status = calrec::Restore(request, in, out, err);
    return std::make_pair(status, gauge);
  };
  std::ostringstream cleanErr;
  const auto [cleanStatus, cleanGauge] = restore(0, cleanErr);
  ASSERT_EQ(cleanStatus, 0) << cleanErr.str();
  const std::uint64_t transfers = cleanGauge->transfers();
  std::vector<std::string> violations;
  for (std::uint64_t n = 1; n <= transfers; ++n) {
    // Counting the records first shows whether this run got as far as writing a record.
    const std::size_t recordsBefore = OpenRecordStore(path, OpenMode::Existing)->List({}).size();
    std::ostringstream err;
    const auto [status, gauge] = restore(n, err);
    const bool told = err.str().find("calibration mode") != std::string::npos;
    if (gauge->InCalibrationMode() && !(told && status != 0)) {
      violations.push_back("transfer " + std::to_string(n) + ": left in calibration mode without a word");
    }
    auto store = OpenRecordStore(path, OpenMode::Existing);
    const std::vector<RecordSummary> listed = store->List({});
    if (listed.size() == recordsBefore) continue;  // the restore stopped before its record
    const RecordSummary& newest = listed.front();
    const Record r = *store->Load(newest.id);
    Row before{};
    std::copy(pack.calibrated.begin(), pack.calibrated.end(), before.begin());
    for (const Entry& e : r.entries) {
      if (e.asFound && *e.asFound != before) violations.push_back("transfer " + std::to_string(n) + ": as-found");
    }
  }
  // Violations are gathered and reported together, so one run lists every failing transfer.
  for (const auto& v : violations) ADD_FAILURE() << v;
  std::printf("restore fault matrix: %llu runs, %zu violations\n", static_cast<unsigned long long>(transfers),
              violations.size());
}

// A SIGTERM raised during the restore must not stop it halfway: the run still ends with 128 +
// SIGTERM, the gauge out of calibration mode, the as-found row written, and a closed passing
// record.
TEST_F(CalrecTest, RestoreFinishesItsWriteBeforeASignalStopsIt) {
  const CalibratedPack pack = CalibrateOnePack(path);
  Scenario scenario = ChangingScenario();
  scenario.rows[0] = pack.calibrated;
  // The signal comes late in the restore, while the row is being written in calibration mode.
  std::uint64_t transfers = 0;
  {
    auto gauge = std::make_shared<SimulatedGauge>(scenario);
    calrec::RestoreRequest request;
    request.recordsPath = path;
    request.id = pack.id;
    request.appDir = AppDir();
    request.yes = true;
    request.opened = Adapter{gauge, gauge, "Simulated gauge", scenario.clockStart};
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(calrec::Restore(request, in, out, err), 0) << err.str();
    transfers = gauge->transfers();
  }
  // The clean run's count places the signal 12 transfers before the end of an otherwise identical
  // restore.
  scenario.faults.signalRules.push_back({SIGTERM, transfers - 12});
  auto gauge = std::make_shared<SimulatedGauge>(scenario);
  calrec::RestoreRequest request;
  request.recordsPath = path;
  request.id = pack.id;
  request.appDir = AppDir();
  request.yes = true;
  request.opened = Adapter{gauge, gauge, "Simulated gauge", scenario.clockStart};
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(calrec::Restore(request, in, out, err), 128 + SIGTERM);
  // The signal handler says it is finishing on the process's standard error itself.
  EXPECT_EQ(err.str(), "calrec: stopped by SIGTERM\n");
  EXPECT_FALSE(gauge->InCalibrationMode());
  Row now{};
  std::copy(gauge->DataFlashRow(0).begin(), gauge->DataFlashRow(0).end(), now.begin());
  EXPECT_EQ(now, pack.asFound);
  const RecordSummary newest = OpenRecordStore(path, OpenMode::Existing)->List({}).front();
  EXPECT_EQ(newest.outcome, Outcome::Pass);
  // An end time other than 0 shows the record was closed rather than left open.
  EXPECT_NE(newest.ended, 0);
}

// A restore judges no pack, nor does a record still being written: both are out of the yield
// and counted on lines of their own, in the text and on the page alike.
TEST_F(CalrecTest, RestoresAndOpenRecordsAreLeftOutOfTheYieldAndCounted) {
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    // Two restore records, one done and passing, one failed and failing; neither may change the
    // yield.
    for (const auto& [id, result, outcome] : {std::tuple{"40000000-0000-4000-8000-000000000001", EntryResult::Done, Outcome::Pass},
                                              std::tuple{"40000000-0000-4000-8000-000000000002", EntryResult::Failed, Outcome::Fail}}) {
      Record restore = HandTable()[0];
      restore.id = id;
      restore.entries.resize(1);
      restore.entries[0].kind = EntryKind::Restore;
      restore.entries[0].result = result;
      restore.measurements.clear();
      restore.outcome = outcome;
      store->PutRecord(restore);
    }
  }
  // The session stays open while the reports run, so it counts as open, and it is closed only at
  // the end.
  auto session = RecordingSession::Open(path, TestMeta("PACK-OPEN"));
  const auto lines = Lines(Calrec({"report"}).out);
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[1], "all\tyield\trecords\t3\t0.666667\t-\t-\t-\t-\t-\t-\t-\t-\t2");
  EXPECT_EQ(lines[2], "all\tyield\trestores\t2\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-");
  EXPECT_EQ(lines[3], "all\tyield\topen\t1\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-");
  const std::string page = Calrec({"report", "--html", "-"}).out;
  // On the page the same counts appear in a row: 3 records, 2 passed, 66.7 %, 2 restores and 1
  // open.
  EXPECT_NE(page.find("<td class=\"name\">all</td><td>3</td><td>2</td><td>66.7 %</td><td>2</td><td>1</td>"),
            std::string::npos)
      << page;
  session->Close();
}

TEST_F(CalrecTest, ARunThatCalibratedNothingIsLeftOutOfTheYield) {
  auto yieldLine = [&] {
    for (const auto& line : Lines(Calrec({"report"}).out)) {
      if (line.rfind("all\tyield", 0) == 0) return line;
    }
    return std::string();
  };
  const std::string before = yieldLine();
  ASSERT_FALSE(before.empty());
  // A record with no entries, no measurements and outcome None is a run that calibrated nothing;
  // it must leave the yield line unchanged and still be listed under "none".
  Record startUp = HandTable().front();
  startUp.id = "00000000-0000-4000-8000-000000000009";
  startUp.entries.clear();
  startUp.measurements.clear();
  startUp.outcome = Outcome::None;
  OpenRecordStore(path, OpenMode::Write)->PutRecord(startUp);
  EXPECT_EQ(yieldLine(), before);
  EXPECT_EQ(Lines(Calrec({"list", "--outcome", "none"}).out).size(), 1U);
}

TEST_F(CalrecTest, AnOpenRecordOfALivingProcessIsInProgress) {
  // While this process holds the session open, list and show call it in progress; once it is
  // closed with no entries its outcome is none.
  auto session = RecordingSession::Open(path, TestMeta("PACK-OPEN"));
  const auto listed = [&] { return Calrec({"list", "--dut", "PACK-OPEN"}).out; };
  EXPECT_NE(listed().find(session->id() + " "), std::string::npos);
  EXPECT_NE(listed().find(" in progress dut=\"PACK-OPEN\""), std::string::npos) << listed();
  EXPECT_NE(Calrec({"show", session->id()}).out.find("\noutcome in progress\n"), std::string::npos);
  session->Close();
  EXPECT_NE(listed().find(" none dut=\"PACK-OPEN\""), std::string::npos) << listed();
}

// calrec run by another user of the station's folder: `nobody` when the test runs as root,
// else this user on a file made read-only. Its standard output and error go together.
CalrecRun CalrecAsAnotherUser(const std::function<CalrecRun()>& calrec) {
  // Forks a child that runs the query, sends its standard output and error down one pipe, and
  // exits with the query's status; the parent reads until the pipe ends, then waits for the
  // status.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    constexpr uid_t kNobody = 65534;
    // Groups and group ids must be dropped before the user id, since once the process is no longer
    // root it may not change them; status 99 marks a failed drop.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                           setresuid(kNobody, kNobody, kNobody) != 0)) {
      // _exit skips the atexit handlers and stream flushing that the child shares with the test
      // process.
      _exit(99);
    }
    const CalrecRun run = calrec();
    const std::string text = run.out + run.err;
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = write(pipeFds[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(run.status);
  }
  // The parent closes its write end, so the read sees the end of the pipe once the child exits.
  close(pipeFds[1]);
  CalrecRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Another user's queries of a shared station folder leave nothing behind (no log or index of
// theirs that would keep the station's writers out), need no more than reading the file, and
// tell a record in progress from the writer's lock; the station writes on afterwards.
TEST_F(CalrecTest, AnotherUsersQueriesLeaveNothingAndNeedOnlyReading) {
  namespace fs = std::filesystem;
  const bool root = geteuid() == 0;
  // As root the folder is open to all, as a shared one is; as a user the file is only read.
  if (root) {
    fs::permissions(dir.root(), fs::perms::all);
  } else {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir.root(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  // A snapshot of the names and owners of the folder's files, compared after every query.
  const auto before = dir.Owners();
  const std::string id = HandTable()[0].id;
  const std::vector<std::vector<std::string>> queries = {
      {"list"}, {"show", id}, {"export", "--format", "csv"}, {"report", "--by", "station"}};
  for (const auto& query : queries) {
    SCOPED_TRACE(query[0]);
    const CalrecRun run = CalrecAsAnotherUser([&] { return Calrec(query); });
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(query[0] == "report" ? "yield" : "PACK-1"), std::string::npos) << run.out;
    EXPECT_EQ(dir.Owners(), before) << "nothing made, nothing changed";
  }

  // With a writer at work (its log and index are there, the user's to read only).
  fs::permissions(dir.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  auto session = RecordingSession::Open(path, TestMeta("PACK-OPEN"));
  const CalrecRun listed = CalrecAsAnotherUser([&] { return Calrec({"list", "--dut", "PACK-OPEN"}); });
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find(" in progress dut=\"PACK-OPEN\""), std::string::npos) << listed.out;
  // Every file, the writer's included, belongs to this process's user, so the other user's query
  // made none of its own.
  for (const auto& [name, owner] : dir.Owners()) EXPECT_EQ(owner, geteuid()) << name;
  session->Close();
  auto writer = OpenRecordStore(path, OpenMode::Write);
  Record next = HandTable()[0];
  next.id = NewRecordId();
  // The station can still write after the other user's queries.
  EXPECT_NO_THROW(writer->PutRecord(next));
}

TEST_F(CalrecTest, RestoreRefusesAGaugeOfAnotherIdentity) {
  // An INI file gives the simulated gauge an identity reply unlike the record's. The refusal
  // writes no restore record, so the list stays at three.
  const std::string other = dir.Write("other.ini", "[identity]\nreply = 0A 31 02 05 00 1C 08 00 00 00 00\n");
  const CalrecRun run = Calrec({"restore", "00000000-0000-4000-8000-000000000001", "--gauge", "sim:" + other, "--appdir",
                          AppDir(), "--yes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("differs from the record's"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Lines(Calrec({"list"}).out).size(), 3U);  // no restore record
}

// A bus that cannot send the identification writes says so at open and again after the
// control's failed identification, so that the cause is not hidden behind the message.
TEST_F(CalrecTest, RestoreTellsTheBusLimitAtOpenAndAfterTheFailedIdentification) {
  const std::string note =
      "this bridge cannot send the gauge's 62-byte identification writes (CP2112: at most 61 bytes per write); "
      "if the gauge is not identified, this is why";
  Scenario scenario;
  // An absent gauge stands in for one whose identification writes never got through.
  scenario.faults.absent = true;  // no identification, as when the writes cannot be sent
  auto gauge = std::make_shared<SimulatedGauge>(scenario);
  calrec::RestoreRequest request;
  request.recordsPath = path;
  request.id = "00000000-0000-4000-8000-000000000001";
  request.appDir = AppDir();
  request.yes = true;
  request.meta = {"", "station-2", "bob", "", "calrec 1.0.0.4"};
  // The note rides on the opened adapter; Restore must print it at open and again after each
  // failure to find the configuration.
  request.opened = Adapter{gauge, gauge, "Bus /dev/i2c-5 at 0x0B (CP2112)", scenario.clockStart, {note}};
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(calrec::Restore(request, in, out, err), 1);
  const std::vector<std::string> lines = Lines(err.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "calrec: " + note) << "the note comes at open, before the control speaks";
  std::size_t notFound = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Data Flash Configuration not found") == std::string::npos) continue;
    ++notFound;
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i + 1], "calrec: " + note) << "after: " << lines[i];
  }
  EXPECT_GE(notFound, 1U) << err.str();
  // The note appears exactly once at open and once after each "not found", and nowhere else.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "calrec: " + note), static_cast<long>(notFound + 1)) << err.str();
  EXPECT_EQ(Lines(Calrec({"list"}).out).size(), 3U) << "nothing restored, no record";
}

// Two packs of one model share device, firmware, build and version: pack A's record must not
// be restored onto pack B, nor onto a pack another DUT label names.
TEST_F(CalrecTest, RestoreOnlyOntoThePackTheRecordLeft) {
  // Pack B is also board-offset calibrated, so its row differs from pack A's although both share
  // one identity.
  RecordedBench packA(path, ChangingScenario(), TestMeta("PACK-A"));
  packA.Show();
  packA.Bench("current", "0");
  packA.control().ClickTab(1);
  ASSERT_TRUE(packA.Click("btnCalCCCounter"));
  packA.session().Close();
  RecordedBench packB(path, ChangingScenario(), TestMeta("PACK-B"));
  packB.Show();
  packB.Bench("current", "0");
  packB.control().ClickTab(1);
  ASSERT_TRUE(packB.Click("btnCalCCCounter"));
  ASSERT_TRUE(packB.Click("btnBoardOffset"));
  packB.session().Close();
  const auto rowOf = [](RecordedBench& bench) { return bench.gauge().DataFlashRow(0); };
  ASSERT_EQ(packA.boxes().texts(), std::vector<std::string>{});
  ASSERT_EQ(packB.boxes().texts(), std::vector<std::string>{});
  ASSERT_NE(rowOf(packA), rowOf(packB));
  const auto packBRow = rowOf(packB);
  const std::size_t records = Lines(Calrec({"list"}).out).size();

  const auto restore = [&](RecordedBench& onto, std::optional<std::string> dut) {
    calrec::RestoreRequest request;
    request.recordsPath = path;
    request.id = packA.session().id();
    // nullopt gives no DUT label, leaving the row as the only check.
    request.dut = std::move(dut);
    request.yes = true;
    request.appDir = AppDir();
    request.meta = {"", "station-2", "bob", "", "calrec 1.0.0.4"};
    request.opened = Adapter{onto.sharedGauge(), onto.sharedGauge(), "Simulated gauge", Scenario{}.clockStart};
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int status = calrec::Restore(request, in, out, err);
    return CalrecRun{status, out.str(), err.str()};
  };
  const struct {
    RecordedBench* onto;
    std::optional<std::string> dut;
    std::string why;
  } refused[] = {
      {&packB, std::nullopt, "not the one record " + packA.session().id() + " left on its pack (Board Offset"},
      {&packB, "PACK-A", "not the one record"},
      {&packA, "PACK-B", "is of dut 'PACK-A', not 'PACK-B'"},
  };
  for (const auto& c : refused) {
    const CalrecRun run = restore(*c.onto, c.dut);
    EXPECT_EQ(run.status, 1) << c.why;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.why;
  }
  // Refused restores changed neither pack B's row nor the number of records.
  EXPECT_EQ(rowOf(packB), packBRow);
  EXPECT_EQ(Lines(Calrec({"list"}).out).size(), records) << "a refused restore is no record";

  // Pack A itself, its label given: restored, and the restore names the record it undid.
  const CalrecRun done = restore(packA, "PACK-A");
  ASSERT_EQ(done.status, 0) << done.err;
  auto store = OpenRecordStore(path, OpenMode::Existing);
  const Record undo = *store->Load(store->List({}).front().id);
  EXPECT_EQ(undo.meta.dut, "PACK-A");
  ASSERT_EQ(undo.entries.size(), 1U);
  // The restore's first input names the record it undid.
  EXPECT_EQ(undo.entries[0].inputs.at(0), (NamedText{"record", packA.session().id()}));
}

}  // namespace
}  // namespace kv::test

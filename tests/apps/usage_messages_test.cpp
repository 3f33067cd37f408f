// The command-line parser's refusals, for nbcal and calrec: each names the option (within a
// command, the command first) and what it expects, never the parser's own English.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "support/calrec_run.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using Words = std::vector<std::string>;

constexpr const char* kGauge = "sim, sim:FILE (a scenario file) or i2c:/dev/i2c-N";
constexpr const char* kPath = "a records file, or the line's database as a postgresql:// URL";

// Words the parser uses that no message of the tools may show.
void ExpectNoParserWords(const std::string& message) {
  for (const char* word : {"required but received", "Could not convert", " not in {", "required GAUGE missing",
                           " is required", "Expected exactly", "flag override"}) {
    EXPECT_EQ(message.find(word), std::string::npos) << message;
  }
}

// nbcal: every option that takes a value, without it and given twice; each flag given a value;
// values its own checks refuse.
TEST(UsageMessages, NbcalSaysWhichOptionAndWhatItExpects) {
  const struct {
    Words arguments;
    std::string message;
  } cases[] = {
      {{"--appdir"}, "--appdir: expected a folder after it"},
      {{"--gauge"}, std::string("--gauge: expected ") + kGauge + " after it"},
      {{"--address"}, "--address: expected a 7-bit bus address such as 0x0B or 11 after it"},
      {{"--trace"}, "--trace: expected a file name after it"},
      {{"--steps"}, "--steps: expected a file name after it"},
      {{"--dut"}, "--dut: expected a text after it"},
      {{"--station"}, "--station: expected a text after it"},
      {{"--operator"}, "--operator: expected a text after it"},
      {{"--records"}, std::string("--records: expected ") + kPath + " after it"},
      {{"--upload"}, "--upload: expected a postgresql:// URL after it"},
      {{"--instrument"},
       "--instrument: expected ROLE=DRIVER, such as voltage=scpi-dmm:conn=tcp-raw/127.0.0.1/5025 after it"},
      {{"--gauge", "--panel"}, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got '--panel'"},
      {{"--gauge", "usb"}, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'usb'"},
      {{"--gauge", "sim", "--gauge", "sim"}, "--gauge: given 2 times; give it once"},
      {{"--appdir", "a", "--appdir", "b"}, "--appdir: given 2 times; give it once"},
      {{"--address", "0x0B", "--address", "0x0C"}, "--address: given 2 times; give it once"},
      {{"--trace", "-", "--trace", "-"}, "--trace: given 2 times; give it once"},
      {{"--steps", "a", "--steps", "b"}, "--steps: given 2 times; give it once"},
      {{"--dut", "A", "--dut", "B"}, "--dut: given 2 times; give it once"},
      {{"--station", "A", "--station", "B"}, "--station: given 2 times; give it once"},
      {{"--operator", "A", "--operator", "B"}, "--operator: given 2 times; give it once"},
      {{"--records", "a", "--records", "b"}, "--records: given 2 times; give it once"},
      {{"--upload", "postgresql://a/b", "--upload", "postgresql://a/c"}, "--upload: given 2 times; give it once"},
      {{"--panel=maybe"}, "--panel takes no value, got 'maybe'"},
      {{"--no-records=no-way"}, "--no-records takes no value, got 'no-way'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const nbcal::CommandLine line = nbcal::ParseCommandLine(c.arguments);
    EXPECT_EQ(line.error, c.message);
    ExpectNoParserWords(line.error);
  }
}

test::CalrecRun Calrec(const Words& arguments, const std::string& records) {
  return test::RunCalrecOn(records, arguments);
}

// calrec: the messages its users met, each command's options and arguments missing, doubled and
// wrong, and dates that are not days of the calendar.
TEST(UsageMessages, CalrecSaysWhichOptionAndWhatItExpects) {
  test::TempDir dir{"kv_usage_"};
  const std::string records = dir.root() + "records.sqlite";
  const struct {
    Words arguments;
    std::string message;
  } cases[] = {
      {{"list", "--limit", "abc"}, "list --limit: expected a whole number, got 'abc'"},
      {{"list", "--limit"}, "list --limit: expected a whole number after it"},
      {{"list", "--dut", "A", "--dut", "B"}, "list --dut: given 2 times; give it once"},
      {{"list", "--since"}, "list --since: expected a date, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]][Z] (UTC) after it"},
      {{"list", "--outcome"}, "list --outcome: expected pass, fail, none, error or interrupted after it"},
      {{"list", "--records"}, std::string("list --records: expected ") + kPath + " after it"},
      {{"list", "--since", "2026-13-01"}, "--since: '2026-13-01' is not a date: there is no month 13"},
      {{"list", "--until", "2026-02-29"}, "--until: '2026-02-29' is not a date: February 2026 has 28 days"},
      {{"list", "--until", "2026-02-28T24:00"}, "--until: '2026-02-28T24:00' is not a date: no such time of day"},
      {{"list", "--since", "yesterday"},
       "--since: 'yesterday' is not a date (YYYY-MM-DD[THH:MM[:SS[.mmm]]][Z], UTC)"},
      {{"show"},
       "show ID is needed: a record's id or a unique beginning of it, or a pack's serial number or barcode"},
      {{"show", "a", "b"}, "unexpected argument 'b' for show (calrec help show)"},
      {{"export"}, "export --format is needed: csv or jsonl"},
      {{"export", "--format"}, "export --format: expected csv or jsonl after it"},
      {{"report", "--by"}, "report --by: expected station, day, operator or reference after it"},
      {{"report", "--limits"}, "report --limits: expected a file name after it"},
      {{"report", "--html", "a", "--html", "b"}, "report --html: given 2 times; give it once"},
      {{"restore", "X"}, std::string("restore --gauge is needed: ") + kGauge},
      {{"restore", "X", "--gauge"}, std::string("restore --gauge: expected ") + kGauge + " after it"},
      {{"restore", "X", "--gauge", "sim", "--gauge", "sim"}, "restore --gauge: given 2 times; give it once"},
      {{"restore", "X", "--gauge", "sim", "--address"},
       "restore --address: expected a 7-bit bus address such as 0x0B or 11 after it"},
      {{"restore", "X", "--gauge", "sim", "--appdir"}, "restore --appdir: expected a folder after it"},
      {{"restore", "--gauge", "sim"}, "restore ID is needed: the record's id, or a unique beginning of it"},
      {{"sync", "--upload"}, "sync --upload: expected a postgresql:// URL after it"},
      {{"db"}, "db ACTION is needed: init, migrate, allow, disallow, logins, rebuild-sums or check-sums"},
      {{"db", "frob"}, "db ACTION: expected init, migrate, allow, disallow, logins, rebuild-sums or check-sums, got 'frob'"},
      {{"refs", "frob"}, "refs ACTION: expected add, list or remove, got 'frob'"},
      {{"refs", "add", "MY1", "--due"}, "refs --due: expected a day, YYYY-MM-DD (UTC) after it"},
      {{"refs", "add", "MY1", "--due", "2027-02-30"},
       "refs add: --due: '2027-02-30' is not a date: February 2027 has 28 days"},
      {{"refs", "add", "MY1", "--due", "2027-2-3"}, "refs add: --due: '2027-2-3' is not a date (YYYY-MM-DD)"},
      {{"refs", "add", "MY1", "--uncertainty", "5", "--due", "2027-01-01"},
       "refs --uncertainty: 2 values expected (a number and its unit, such as 0.02 %), got 1"},
      {{"refs", "add", "MY1", "--due", "2027-01-01", "--uncertainty", "5"},
       "refs --uncertainty: 2 values expected (a number and its unit, such as 0.02 %), got 1"},
      {{"refs", "add", "MY1", "--due", "2027-01-01", "--uncertainty"},
       "refs --uncertainty: expected 2 values after it: a number and its unit, such as 0.02 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const test::CalrecRun run = Calrec(c.arguments, records);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err, "calrec: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
    ExpectNoParserWords(run.err);
  }
}

// A due date already past is kept (an instrument away for calibration), with a warning that its
// readings are refused until the date is renewed; one still to come says nothing.
TEST(UsageMessages, CalrecWarnsOfADueDateAlreadyPast) {
  test::TempDir dir{"kv_usage_"};
  const std::string records = dir.root() + "records.sqlite";
  const test::CalrecRun past = Calrec({"refs", "add", "MY1", "--due", "2020-01-31"}, records);
  EXPECT_EQ(past.status, 0) << past.err;
  EXPECT_EQ(past.out, "MY1 due 2020-01-31\n");
  EXPECT_NE(past.err.find("calrec: warning: refs add: MY1 was due on 2020-01-31, before today ("), std::string::npos)
      << past.err;
  EXPECT_NE(past.err.find("refused until its due date is renewed"), std::string::npos) << past.err;
  const test::CalrecRun coming = Calrec({"refs", "add", "MY2", "--due", "2999-12-31"}, records);
  EXPECT_EQ(coming.status, 0) << coming.err;
  EXPECT_EQ(coming.err, "");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each command's help ends with one example of that command, and says what the records are once.
TEST(CommandHelp, EachCalrecCommandHasAnExampleAndTheSharedLinesOnce) {
  test::TempDir dir{"kv_usage_"};
  for (const std::string command : {"list", "show", "export", "report", "restore", "sync", "db", "refs", "help"}) {
    SCOPED_TRACE(command);
    const std::string help = test::RunCalrecOn(dir.root() + "r.sqlite", {"help", command}).out;
    EXPECT_EQ(Occurrences(help, "\nExample:\n  calrec "), 1U) << help;
    const std::string example = help.substr(help.find("\nExample:\n  ") + 12);
    EXPECT_NE(example.substr(0, example.find('\n')).find(" " + command + " "), std::string::npos) << example;
    EXPECT_EQ(Occurrences(help, "keyword form"), 1U) << help;
    EXPECT_EQ(Occurrences(help, "Exit status:"), 1U) << help;
  }
  EXPECT_NE(test::RunCalrecOn(dir.root() + "r.sqlite", {"restore", "--help"}).out.find("--gauge GAUGE       the gauge to write to, needed"),
            std::string::npos);
}

}  // namespace
}  // namespace kv

#ifdef KV_RECORDS_POSTGRESQL
namespace kv {
namespace {

// A password written into the records URL is seen by other users of the computer: every command
// says so, a reading one as much as db and sync.
TEST(UsageMessages, CalrecWarnsOfAPasswordInTheRecordsUrlForEveryCommand) {
  const std::string url = "postgresql://qe:s3cret@127.0.0.1:1/calrec?connect_timeout=1";
  for (const Words& arguments : {Words{"list"}, Words{"show", "X"}, Words{"report"}}) {
    SCOPED_TRACE(arguments.front());
    const test::CalrecRun run = test::RunCalrecOn(url, arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Occurrences(run.err, "calrec: the password in the URL can be seen by other users"), 1U) << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kv
#endif

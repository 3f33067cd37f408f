// `calrec certificate` as a quality engineer uses it: the built calrec with its PDF plugin, the PDF
// read back with poppler's tools, and `--check` against the records file, the record changed in
// one byte afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "recorded_bench.h"
#include "records/backend/open_record_store.h"
#include "records/model/record_store.h"
#include "records/report/certificate.h"
#include "records/recording/recording_session.h"
#include "records/station/reference_register.h"
#include "support/program_run.h"
#include "support/sim_rows.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using namespace kv::records;

// Builds four fixed calibration records, writes them and one reference instrument into a temporary
// SQLite records file, then runs the built calrec binary against it and reads its output back. The
// PDF certificate is read with poppler's pdftotext, pdfinfo and pdffonts to check the printed
// fields, the A4 page size, the fingerprint stored in the metadata and the embedded fonts. The
// HTML output is used to check the title given to open, interrupted and restore records. `--check`
// is run on the files and the typed fingerprint, before and after one byte of the record is
// changed with a direct SQL update.
constexpr const char* kTypedPass = "50000000-0000-4000-8000-000000000001";
constexpr const char* kMeasuredFail = "50000000-0000-4000-8000-000000000002";
constexpr const char* kInterrupted = "50000000-0000-4000-8000-000000000003";
constexpr const char* kRestore = "50000000-0000-4000-8000-000000000004";

// The fixed set: a pack calibrated from a typed voltage that passed its verify, one calibrated
// from an ammeter's reading (in the register) whose current verify failed, an interrupted run and
// a restore.
std::vector<Record> CertificateRecords() {
  // Start and end times below are offsets from this point, and the expected end time, one minute
  // and one second after the start, shows that 61000 is counted in milliseconds.
  const TimePoint day = *ParseTime("2026-12-03T09:15");
  Record typed;
  typed.id = kTypedPass;
  typed.started = day;
  typed.ended = day + 61000;
  typed.meta = {"PACK-TYPED", "line1-st3", "alice", "i2c:/dev/i2c-7@0x0B", "nbcal 1.0.0.4"};
  typed.identity = {"0A31", "0205", "001C", "07"};
  Entry vt;
  vt.seq = 1;
  vt.kind = EntryKind::VoltageTemperature;
  vt.started = day + 1000;
  vt.ended = day + 20000;
  // Each input is a name and value pair; the "source" entry tells how the value was got, and the
  // certificate prints it as "typed" beside the pack voltage.
  vt.inputs = {{"chkVoltageCal", "1"}, {"txtVoltage(0)", "4000"}, {"source txtVoltage(0)", "typed"}};
  vt.asFound = CcOffsetRow(-1200);
  vt.asLeft = CcOffsetRow(-1200);
  (*vt.asLeft)[15] = 7;  // Pack Voltage Offset 0 -> 7 mV
  vt.result = EntryResult::Done;
  typed.entries = {vt};
  // The fields go sequence, name, value, low limit, high limit, pass, matching the printed line
  // "pack voltage 4001 3995 4005 mV pass".
  typed.measurements = {{1, "voltage", 4001.0, 3995.0, 4005.0, true}, {2, "calibration-mode", 0.0, {}, {}, true}};
  typed.outcome = Outcome::Pass;

  // Copies the typed record so that only the fields set below differ; its entry list is replaced
  // outright.
  Record measured = typed;
  measured.id = kMeasuredFail;
  measured.meta.dut = "PACK-MEASURED";
  measured.meta.operator_ = "bob";
  Entry pack;
  pack.seq = 1;
  pack.kind = EntryKind::PackCurrent;
  pack.started = day + 2000;
  pack.ended = day + 30000;
  pack.inputs = {{"txtActualCurrent", "-2000"},
                 {"source txtActualCurrent",
                  "measured current -2000.0 mA driver=\"demo\" vendor=\"Acme\" model=\"DMM-7\" serial=\"AMM-1\""}};
  pack.asFound = CcOffsetRow(-1200);
  pack.asLeft = CcOffsetRow(-1200);
  (*pack.asLeft)[0] = 0x3F;  // CC Sense Resistor Gain changed
  pack.result = EntryResult::Done;
  measured.entries = {pack};
  // -2030 lies below the -2010 low limit, so the measurement fails and the outcome is Fail.
  measured.measurements = {{1, "current", -2030.0, -2010.0, -1990.0, false}};
  measured.outcome = Outcome::Fail;

  Record interrupted = typed;
  interrupted.id = kInterrupted;
  interrupted.meta.dut = "PACK-CUT";
  interrupted.entries[0].result = EntryResult::Interrupted;
  // An interrupted entry has no as-left row, and the record has no measurements.
  interrupted.entries[0].asLeft.reset();
  interrupted.measurements.clear();
  interrupted.outcome = Outcome::Interrupted;

  Record restore = typed;
  restore.id = kRestore;
  restore.meta.software = "calrec 1.0.0.4";
  restore.entries[0].kind = EntryKind::Restore;
  restore.entries[0].inputs = {{"record", kTypedPass}, {"entry", "1"}};
  // A restore puts an earlier row back, so the typed record's as-left row becomes this entry's
  // as-found row and the reverse.
  std::swap(restore.entries[0].asFound, restore.entries[0].asLeft);
  restore.measurements.clear();
  return {typed, measured, interrupted, restore};
}

class CertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The checks below depend on all three poppler tools, so the whole fixture is skipped when any
    // of them is absent.
    if (ProgramOnPath("pdftotext").empty() || ProgramOnPath("pdfinfo").empty() || ProgramOnPath("pdffonts").empty()) {
      GTEST_SKIP() << "poppler's pdftotext, pdfinfo and pdffonts are not installed (scripts/deps installs them)";
    }
    auto store = OpenRecordStore(path, OpenMode::Write);
    for (const Record& r : CertificateRecords()) store->PutRecord(r);
    // Registers the instrument whose serial the measured record names, with its due date, its
    // uncertainty of 0.5 and its unit.
    AddReference(path, {"AMM-1", "2027-06-30", 0.5, "mA"});
  }
  ProgramRun Calrec(std::vector<std::string> arguments) {
    // Every call puts the binary and the records file ahead of the test's own arguments.
    arguments.insert(arguments.begin(), {AppDir() + "/calrec", "--records", path});
    return RunProgram(arguments);
  }
  // The PDF of one record, and what pdftotext reads of it, each line's blanks run together.
  std::string PdfText(const std::string& id, const std::string& pdf) {
    const ProgramRun made = Calrec({"certificate", id, "-o", pdf});
    EXPECT_EQ(made.status, 0) << made.err;
    // With "-" the text goes to standard output, and -layout keeps each table row on one line so
    // that a whole row can be searched for.
    const ProgramRun text = RunProgram({ProgramOnPath("pdftotext"), "-layout", pdf, "-"});
    std::string squeezed;
    for (const char c : text.out) {
      // Skips a space when the last kept character is already a space, so any run of blanks
      // becomes one and a row reads as "Pack Voltage Offset 0 7 mV".
      if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
      squeezed += c;
    }
    return squeezed;
  }
  TempDir dir{"kv_certificate_"};
  std::string path = dir.root() + "records.sqlite";
};

TEST_F(CertificateTest, APdfShowsEveryFieldForPassFailMeasuredAndTypedPacks) {
  const std::vector<std::string> common = {
      "Calibration certificate", "Pack and run", "line1-st3", "i2c:/dev/i2c-7@0x0B", "device 0A31", "firmware 0205",
      "build 001C", "version 07", "nbcal 1.0.0.4", "2026-12-03 09:15:00 UTC", "2026-12-03 09:16:01 UTC",
      "as found", "as left", "Decision rule: simple acceptance", "guard band none", "SHA-256", "page 1 of ",
      "Printed "};
  const struct {
    const char* id;
    std::vector<std::string> fields;
  } cases[] = {
      {kTypedPass,
       {"PACK-TYPED", kTypedPass, "alice", "pass: each calibration ended done", "voltage-temperature",
        "Pack Voltage Offset 0 7 mV", "pack voltage 4000 mV typed", "pack voltage 4001 3995 4005 mV pass",
        "calibration mode off must be off pass"}},
      {kMeasuredFail,
       {"PACK-MEASURED", kMeasuredFail, "bob", "fail: a calibration's last attempt", "pack-current",
        "CC Sense Resistor Gain", "pack current -2000 mA", "measured", "Acme DMM-7", "AMM-1", "2027-06-30",
        "±0.5 mA", "pack current -2030 -2010 -1990 mA fail"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string pdf = dir.root() + c.id + ".pdf";
    const std::string text = PdfText(c.id, pdf);
    // Each record must show both the fields common to every certificate and its own.
    for (const auto& fields : {common, c.fields}) {
      for (const auto& field : fields) EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
    }
    // Only records that are not finished calibrations carry this banner.
    EXPECT_EQ(text.find("Not a finished calibration"), std::string::npos);
    const ProgramRun info = RunProgram({ProgramOnPath("pdfinfo"), pdf});
    EXPECT_NE(info.out.find("(A4)"), std::string::npos) << info.out;
    // The record id and fingerprint are found in pdfinfo's output, which lists the document
    // metadata.
    const std::string mark = "kv61730cal-certificate record=" + std::string(c.id) + " sha256=";
    const auto marked = info.out.find(mark);
    ASSERT_NE(marked, std::string::npos) << info.out;
    // The fingerprint printed in groups of four is the one in the metadata.
    const std::string fingerprint = info.out.substr(marked + mark.size(), 64);
    // The printed fingerprint is checked against its first 16 hex digits only, in the grouped form
    // GroupedFingerprint gives.
    EXPECT_NE(text.find(GroupedFingerprint(fingerprint.substr(0, 16))), std::string::npos) << fingerprint << "\n" << text;
    // Every face is embedded: the paper reads the same on any machine.
    const ProgramRun fonts = RunProgram({ProgramOnPath("pdffonts"), pdf});
    int faces = 0;
    std::istringstream lines(fonts.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("DejaVu") == std::string::npos) continue;
      ++faces;
      // In pdffonts' columns "yes yes" marks a face as embedded and as a subset.
      EXPECT_NE(line.find(" yes yes "), std::string::npos) << line;
    }
    // Without this, a PDF with no DejaVu face at all would pass the loop untouched.
    EXPECT_GT(faces, 0) << fonts.out;
  }
}

// A certificate for a record that is no finished calibration says so in its title.
TEST_F(CertificateTest, TheTitleSaysWhenTheRecordIsOpenInterruptedOrARestore) {
  // The session stays open until Close at the end, so the record for this pack is still open while
  // its certificate is made; that case selects it by the pack name, not by an id.
  auto open = RecordingSession::Open(path, TestMeta("PACK-OPEN"));
  const struct {
    std::string what;
    std::string title;
  } cases[] = {
      {kTypedPass, "<title>Calibration certificate</title>"},
      {"PACK-OPEN", "<title>Calibration certificate - record still open: not a finished calibration</title>"},
      {kInterrupted, "<title>Calibration certificate - interrupted run: the calibration did not finish</title>"},
      {kRestore, "<title>Calibration certificate - restore of record " + std::string(kTypedPass) +
                     ": an earlier row put back, not a calibration</title>"},
  };
  for (const auto& c : cases) {
    const ProgramRun page = Calrec({"certificate", c.what, "--format", "html"});
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_NE(page.out.find(c.title), std::string::npos) << c.what << "\n" << page.out;
  }
  // The PDF carries the same notice in its text, not only in the HTML title.
  EXPECT_NE(PdfText(kRestore, dir.root() + "restore.pdf").find("Not a finished calibration: restore of record"),
            std::string::npos);
  open->Close();
}

// The fingerprint holds the record's stored content: the true one is accepted from the file and
// typed out; after one byte of the record changed, neither is.
TEST_F(CertificateTest, CheckAcceptsTheTrueFingerprintAndRefusesOneChangedByte) {
  const std::string pdf = dir.root() + "typed.pdf";
  const std::string html = dir.root() + "typed.html";
  ASSERT_EQ(Calrec({"certificate", kTypedPass, "-o", pdf}).status, 0);
  ASSERT_EQ(Calrec({"certificate", kTypedPass, "--format", "html", "-o", html}).status, 0);
  const std::string info = RunProgram({ProgramOnPath("pdfinfo"), pdf}).out;
  // 7 skips "sha256=", and the next 64 characters are the hex digest.
  const std::string fingerprint = info.substr(info.find("sha256=") + 7, 64);
  // The check must accept the PDF, the HTML, the bare fingerprint and a fingerprint with a
  // "sha256:" prefix and a space inside it.
  for (const std::string& check : {pdf, html, fingerprint, "sha256:" + fingerprint.substr(0, 4) + " " + fingerprint.substr(4)}) {
    const ProgramRun run = Calrec({"certificate", "--check", check});
    EXPECT_EQ(run.status, 0) << check << ": " << run.err;
    EXPECT_NE(run.out.find("matches record " + std::string(kTypedPass)), std::string::npos) << run.out;
  }
  std::string other = fingerprint;
  // Changes only the last hex digit, so the fingerprint differs by one character.
  other.back() = other.back() == '0' ? '1' : '0';
  EXPECT_EQ(Calrec({"certificate", "--check", other}).status, 1);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Changes the stored operator by one letter, bypassing calrec, so the stored content no longer
  // matches the fingerprint taken earlier.
  const std::string change = "UPDATE record SET operator = 'alicf' WHERE id = '" + std::string(kTypedPass) + "'";
  EXPECT_EQ(sqlite3_exec(db, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const ProgramRun file = Calrec({"certificate", "--check", pdf});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("does not match record " + std::string(kTypedPass)), std::string::npos) << file.err;
  EXPECT_EQ(Calrec({"certificate", "--check", fingerprint}).status, 1);
  // What is no certificate is said so, a device that never ends included.
  for (const std::string& check : {dir.Write("plain.txt", "no certificate"), std::string("/dev/zero"), dir.root(),
                                   std::string("0123")}) {
    const ProgramRun run = Calrec({"certificate", "--check", check});
    EXPECT_EQ(run.status, 1) << check;
    EXPECT_NE(run.err.find(check), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kv::test

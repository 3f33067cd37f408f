// calrec report --by reference: each constant under the reference instrument that measured the
// actual value it was calibrated from, on records worked out by hand.
#include <gtest/gtest.h>

#include <sstream>

#include "calrec.h"
#include "records/backend/open_record_store.h"
#include "records/model/record_store.h"
#include "records/report/reference_report.h"
#include "sim/scenario.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using namespace kv::records;

// Builds a measured-source text with the role, a 1 mV reading, driver, vendor, model, serial and
// time; only the role and serial change between calls, so ReferenceOf resolves each one to its
// serial.
std::string Measured(const std::string& role, const std::string& serial) {
  return "measured " + role + " 1 mV driver=\"scpi-dmm\" vendor=\"Agilent Technologies\" model=\"34405A\" serial=\"" +
         serial + "\" time=\"2026-12-01T08:00:00.000Z\"";
}

// The initial row with the pack voltage offset (mV) set.
Row RowWithVoltageOffset(std::int8_t offset) {
  const auto initial = InitialDataFlashRow(Scenario{}, 0);
  Row row{};
  std::copy(initial.begin(), initial.end(), row.begin());
  // The cast keeps the signed byte's bits, so an offset of -8 is stored as 248 in the unsigned
  // row.
  row[15] = static_cast<std::uint8_t>(offset);
  return row;
}

Entry Done(int seq, EntryKind kind, std::vector<NamedText> inputs, std::int8_t voltageOffset = 0) {
  Entry e;
  e.seq = seq;
  e.kind = kind;
  e.inputs = std::move(inputs);
  // As-found always carries offset 0 and as-left the requested one, so each VoltageTemperature
  // entry's Pack Voltage Offset comes out as the pack's voltageOffset.
  e.asFound = RowWithVoltageOffset(0);
  e.asLeft = RowWithVoltageOffset(voltageOffset);
  e.result = EntryResult::Done;
  return e;
}

// Two packs on one station: the first calibrated its current with ammeter AMM-1, its voltage with
// DMM-1 and sensor 0 with thermometer TH-0 (sensor 1 unchecked); the second its voltage with DMM-1
// again and its current from a typed value, and failed.
std::vector<Record> Bench() {
  std::vector<Record> records;
  const struct {
    Outcome outcome;
    std::string currentSource;
    std::int8_t voltageOffset;
    const char* temp0;
  } packs[] = {{Outcome::Pass, Measured("current", "AMM-1"), -8, "1"}, {Outcome::Fail, "typed", -6, "0"}};
  int n = 0;
  for (const auto& pack : packs) {
    Record r;
    // The final digit of the id is the pack number, 1 or 2, so ids stay distinct.
    r.id = "00000000-0000-4000-8000-00000000000" + std::to_string(++n);
    // Times are in milliseconds, so the packs start one and two hours after 08:00 and each runs
    // for 30 s.
    r.started = *ParseTime("2026-12-01T08:00") + n * 3600000;
    r.ended = r.started + 30000;
    r.meta = {"PACK-" + std::to_string(n), "A", "alice", "sim", "nbcal 1.0.0.4"};
    // The coulomb-counter entry has no inputs and so no source, which is why its constant appears
    // only under the "all" group.
    r.entries.push_back(Done(1, EntryKind::CcOffset, {}));
    r.entries.push_back(Done(2, EntryKind::PackCurrent,
                             {{"txtActualCurrent", "-2000"}, {"source txtActualCurrent", pack.currentSource}}));
    r.entries.push_back(Done(3, EntryKind::VoltageTemperature,
                             {{"chkVoltageCal", "1"},
                              {"txtVoltage(0)", "4000"},
                              {"chkTemp(0)", pack.temp0},
                              {"txtActualTemp(0)", "25.0"},
                              {"chkTemp(1)", "0"},
                              {"txtActualTemp(1)", ""},
                              {"source txtVoltage(0)", Measured("voltage", "DMM-1")},
                              {"source txtActualTemp(0)", Measured("temperature0", "TH-0")},
                              {"source txtActualTemp(1)", "typed"}},
                             pack.voltageOffset));
    r.outcome = pack.outcome;
    records.push_back(r);
  }
  return records;
}

TEST(ReferenceReport, GroupsEachConstantByTheInstrumentItWasCalibratedFrom) {
  TempDir dir{"kv_reference_report_"};
  const std::string path = dir.root() + "records.sqlite";
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    // The inner block ends the store's lifetime before calrec opens the same file.
    for (const auto& r : Bench()) store->PutRecord(r);
  }
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(calrec::RunCalrec({"--records", path, "report", "--by", "reference"}, in, out, err), 0) << err.str();
  // group, figure, name, n, mean of every line but the header.
  std::vector<std::string> lines;
  std::istringstream text(out.str());
  std::string line;
  // The first line read is the header and is dropped.
  std::getline(text, line);
  while (std::getline(text, line)) {
    std::istringstream fields(line);
    std::string field, kept;
    // Only the first five tab-separated fields are kept, so any later columns do not affect the
    // comparison.
    for (int i = 0; i < 5 && std::getline(fields, field, '\t'); ++i) kept += (i > 0 ? "\t" : "") + field;
    lines.push_back(kept);
  }
  // Yield 0.5 is one pass in two records; DMM-1 measured both packs, so it gets 0.5 and Pack
  // Voltage Offset (-8 + -6) / 2 = -7; AMM-1 gets only the passing pack (yield 1), typed only the
  // failing one (yield 0); sensor 1 is unchecked on both, so its typed source adds no group.
  const std::vector<std::string> expected = {
      "all\tyield\trecords\t2\t0.5",
      "all\tconstant\tCC Sense Resistor Gain\t2\t0.4768",
      "all\tconstant\tCapacity Gain\t2\t5.67745e+06",
      "all\tconstant\tCoulomb Counter Offset\t2\t-1200",
      "all\tconstant\tInternal Temperature Offset\t2\t0",
      "all\tconstant\tExternal Temperature Offset\t2\t0",
      "all\tconstant\tPack Voltage Offset\t2\t-7",
      "AMM-1\tyield\trecords\t1\t1",
      "AMM-1\tconstant\tCC Sense Resistor Gain\t1\t0.4768",
      "AMM-1\tconstant\tCapacity Gain\t1\t5.67745e+06",
      "DMM-1\tyield\trecords\t2\t0.5",
      "DMM-1\tconstant\tPack Voltage Offset\t2\t-7",
      "TH-0\tyield\trecords\t1\t1",
      "TH-0\tconstant\tInternal Temperature Offset\t1\t0",
      "typed\tyield\trecords\t1\t0",
      "typed\tconstant\tCC Sense Resistor Gain\t1\t0.4768",
      "typed\tconstant\tCapacity Gain\t1\t5.67745e+06",
  };
  EXPECT_EQ(lines, expected) << out.str();
}

TEST(ReferenceReport, AReferenceIsTheSerialElseTheModelElseTyped) {
  const struct {
    std::string source;
    const char* reference;
  } cases[] = {
      {"typed", "typed"},
      {"", "typed"},
      {Measured("voltage", "MY53010001"), "MY53010001"},
      {"measured temperature 25 C driver=\"uni-t-ut32x\" vendor=\"UNI-T\" model=\"UT32x\" serial=\"\" time=\"t\"", "UNI-T UT32x"},
  };
  // A non-empty serial wins; with serial="" the reference becomes vendor and model joined by a
  // space; a source of "typed" or an empty string gives "typed".
  for (const auto& c : cases) EXPECT_EQ(ReferenceOf(c.source), c.reference) << c.source;
}

}  // namespace
}  // namespace kv::test

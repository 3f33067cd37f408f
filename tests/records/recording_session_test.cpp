// A job recorded as a front end records it: the control on the simulated gauge, the clicks
// through the recording session, the record read back from the SQLite file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <cstdio>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recorded_bench.h"
#include "records/station/writer_lock.h"
#include "records/model/record_store.h"
#include "records/backend/open_record_store.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using records::EntryKind;
using records::EntryResult;
using records::Outcome;
using records::Row;

// Copies the 32 bytes into a Row, writing from row.begin(), so a Row must hold at least 32 bytes;
// gauge rows and stored rows are then compared as one type.
Row RowOf(const std::array<std::uint8_t, 32>& bytes) {
  Row row{};
  std::copy(bytes.begin(), bytes.end(), row.begin());
  return row;
}

// Each test gets a fresh temporary directory and one SQLite path in it. Tests that open several
// benches on this path put several records into the same file, and each is picked out by its
// session id.
class RecordingSessionTest : public ::testing::Test {
 protected:
  // Opens a new store on the file instead of asking the session, so what is checked is what
  // reached SQLite. When the id is missing, the expectation fails but an empty Record comes back,
  // so later size asserts report the gap instead of crashing.
  records::Record Stored(const std::string& id) {
    auto store = records::OpenRecordStore(path, records::OpenMode::Existing);
    auto record = store->Load(id);
    EXPECT_TRUE(record.has_value());
    return record.value_or(records::Record{});
  }
  TempDir dir{"kv_records_"};
  std::string path = dir.root() + "records.sqlite";
};

// Repeats WholeJob's steps but takes row 0 straight from the simulated gauge around each click, so
// the stored as-found and as-left can be checked against what the gauge held.
TEST_F(RecordingSessionTest, WholeJobKeepsEachCalibrationsRowAsFoundAndAsLeft) {
  RecordedBench bench(path, ChangingScenario());
  bench.Show();
  std::vector<std::pair<Row, Row>> rows;  // row 0 before and after each click
  // If the click fails, ASSERT_TRUE returns from the lambda only, before the pair is pushed.
  auto click = [&](std::string_view button) {
    const Row before = RowOf(bench.gauge().DataFlashRow(0));
    ASSERT_TRUE(bench.Click(button));
    rows.emplace_back(before, RowOf(bench.gauge().DataFlashRow(0)));
  };
  // Same order as WholeJob: both offsets with the load at 0, pack current at -2000, then tab 0 for
  // voltage and temperature.
  bench.Bench("current", "0");
  bench.control().ClickTab(1);
  click("btnCalCCCounter");
  click("btnBoardOffset");
  bench.Bench("current", "-2000");
  click("btnPackCurrent");
  bench.control().ClickTab(0);
  bench.Check("chkVoltageCal");
  bench.Check("chkTemp(0)");
  bench.Check("chkTemp(1)");
  bench.Type("txtActualTemp(0)", "25");
  bench.Type("txtActualTemp(1)", "25");
  click("btnCalibrate");
  // No message box may have been raised; any box text fails the test here, before the entries are
  // examined.
  ASSERT_EQ(bench.boxes().texts(), std::vector<std::string>{});
  // Close returns the outcome it stores, and that outcome is read back below.
  EXPECT_EQ(bench.session().Close(), Outcome::Pass);

  const records::Record r = Stored(bench.session().id());
  EXPECT_EQ(r.outcome, Outcome::Pass);
  EXPECT_EQ(r.meta, TestMeta());
  EXPECT_FALSE(r.identity.empty());
  EXPECT_NE(r.ended, 0);
  // Four clicks give four entries, kept in click order, which is why rows[i] lines up with
  // entries[i].
  ASSERT_EQ(r.entries.size(), 4U);
  const EntryKind kinds[] = {EntryKind::CcOffset, EntryKind::BoardOffset, EntryKind::PackCurrent,
                             EntryKind::VoltageTemperature};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(records::Name(kinds[i]));
    const auto& e = r.entries[i];
    EXPECT_EQ(e.kind, kinds[i]);
    EXPECT_EQ(e.result, EntryResult::Done);
    EXPECT_EQ(e.asFound, rows[i].first);
    EXPECT_EQ(e.asLeft, rows[i].second);
    // ChangingScenario makes every calibration change row 0, so an equal pair would mean the rows
    // were taken at the wrong moment.
    EXPECT_NE(rows[i].first, rows[i].second);
    EXPECT_TRUE(e.messages.empty());
  }
  // Compared with a default Scenario's initial row: the test holds that the bench fields
  // ChangingScenario sets leave the starting row 0 unchanged.
  EXPECT_EQ(r.entries[0].asFound, RowOf(InitialDataFlashRow(Scenario{}, 0)));
  const auto& vt = r.entries[3];
  // Typed texts and check states (a check as "1") are kept as inputs; the panel's measured voltage
  // is kept as measured.
  EXPECT_NE(std::find(vt.inputs.begin(), vt.inputs.end(), records::NamedText{"txtActualTemp(0)", "25"}),
            vt.inputs.end());
  EXPECT_NE(std::find(vt.inputs.begin(), vt.inputs.end(), records::NamedText{"chkVoltageCal", "1"}), vt.inputs.end());
  EXPECT_NE(std::find(vt.measured.begin(), vt.measured.end(), records::NamedText{"txtCalMeasVoltage(0)", "3990"}),
            vt.measured.end());
  // The one-line summary of a closed passing session reads "record <id> pass".
  EXPECT_EQ(records::RecordLine(bench.session()), "record " + r.id + " pass");
}

// Each result and outcome, from what the host sees: the done mark, a row write, a failed transfer.
TEST_F(RecordingSessionTest, ResultsAndOutcomes) {
  // sealed turns on the gauge's sealed fault, actualVoltage is typed into cell 0's actual voltage,
  // and asLeft says whether an as-left row is expected.
  struct Case {
    const char* name;
    bool sealed;
    const char* actualVoltage;
    EntryResult result;
    bool asLeft;
    Outcome outcome;
  };
  // 4000 passes. 4300 is refused, so no row is written, no as-left is kept and the outcome is
  // Fail. A sealed gauge takes the write, but the entry still fails, with its as-left kept.
  const Case cases[] = {
      {"done", false, "4000", EntryResult::Done, true, Outcome::Pass},
      {"refused: correction beyond range", false, "4300", EntryResult::Refused, false, Outcome::Fail},
      {"failed: written but not stored", true, "4000", EntryResult::Failed, true, Outcome::Fail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.faults.sealed = c.sealed;
    // Every case records into the same file; each bench opens its own session, so Stored reads
    // only this case's record.
    RecordedBench bench(path, scenario);
    bench.Show();
    bench.Check("chkVoltageCal");
    bench.Type("txtVoltage(0)", c.actualVoltage);
    ASSERT_TRUE(bench.Click("btnCalibrate"));
    bench.session().Close();
    const records::Record r = Stored(bench.session().id());
    ASSERT_EQ(r.entries.size(), 1U);
    EXPECT_EQ(r.entries[0].result, c.result);
    EXPECT_EQ(r.entries[0].asFound, RowOf(InitialDataFlashRow(scenario, 0)));
    EXPECT_EQ(r.entries[0].asLeft.has_value(), c.asLeft);
    // Messages are kept exactly when the result is not Done.
    EXPECT_EQ(r.entries[0].messages.empty(), c.result == EntryResult::Done);
    EXPECT_EQ(r.outcome, c.outcome);
  }
}

// Two records in one file: verified measurements decide the outcome, then a bench whose gauge is
// absent.
TEST_F(RecordingSessionTest, VerifyDecidesTheOutcomeAndAnAbsentGaugeIsAnError) {
  {
    RecordedBench bench(path, ChangingScenario());
    bench.Show();
    // Given with sequence 0, but stored as 1 and 2 in call order, so the session numbers
    // measurements itself. One measurement with its last flag false is enough for Close to give
    // Fail.
    bench.session().Verified({0, "voltage", 3990.0, 3995.0, 4005.0, false});
    bench.session().Verified({0, "calibration-mode", 0.0, std::nullopt, std::nullopt, true});
    EXPECT_EQ(bench.session().Close(), Outcome::Fail);
    const records::Record r = Stored(bench.session().id());
    ASSERT_EQ(r.measurements.size(), 2U);
    EXPECT_EQ(r.measurements[0], (records::Measurement{1, "voltage", 3990.0, 3995.0, 4005.0, false}));
    EXPECT_EQ(r.measurements[1].seq, 2);
  }
  // Even with no entry made, a start-up that finds no gauge closes as Error rather than None.
  Scenario absent;
  absent.faults.absent = true;
  RecordedBench bench(path, absent);
  bench.Show();
  EXPECT_EQ(bench.session().Close(), Outcome::Error);
  EXPECT_EQ(Stored(bench.session().id()).outcome, Outcome::Error);
}

// The entry keeps row 0 as the control announces it: what it read before its write is the
// as-found, what it read back after it the as-left; a read after the write is no as-found.
TEST_F(RecordingSessionTest, TheEntryKeepsTheRowsTheControlAnnounces) {
  // Drives the session without a control: rows are fed straight to the RowWatch, the way a control
  // would announce them.
  auto session = records::RecordingSession::Begin(records::OpenRecordStore(path, records::OpenMode::Write), TestMeta());
  const std::shared_ptr<RowWatch> rows = session->RowWatcher();
  const std::vector<std::uint8_t> found(32, 0x11);
  const std::vector<std::uint8_t> written(32, 0x22);
  const std::vector<std::uint8_t> later(32, 0x33);
  // Sent before BeginEntry, so this read belongs to no entry.
  rows->RowRead(found);  // outside an entry: kept nowhere
  session->BeginEntry(EntryKind::PackCurrent, {}, {});
  rows->RowRead(found);
  // True lets the write proceed; in the store-failure test below, the row stays unwritten.
  EXPECT_TRUE(rows->RowAboutToBeWritten(written));
  rows->RowReadBack(written);
  // A read after the write-back changes neither the as-found nor the as-left.
  rows->RowRead(later);
  // With nullopt the session picks the result. It saw a write but no done mark, so it records
  // Failed.
  session->EndEntry(std::nullopt);
  session->Close();
  const records::Record r = Stored(session->id());
  ASSERT_EQ(r.entries.size(), 1U);
  Row expectFound{};
  expectFound.fill(0x11);
  Row expectLeft{};
  expectLeft.fill(0x22);
  EXPECT_EQ(r.entries[0].asFound, expectFound);
  EXPECT_EQ(r.entries[0].asLeft, expectLeft);
  EXPECT_EQ(r.entries[0].result, EntryResult::Failed) << "written without its done mark";
}

// Opening and showing alone gives None; reporting LeftInCalibrationMode turns the same kind of
// record into Error.
TEST_F(RecordingSessionTest, AStartUpAloneIsNoOutcomeAndAGaugeLeftInCalibrationModeIsAnError) {
  {
    RecordedBench bench(path, ChangingScenario());
    bench.Show();
    EXPECT_EQ(bench.session().Close(), Outcome::None);
  }
  RecordedBench bench(path, ChangingScenario());
  bench.Show();
  bench.session().LeftInCalibrationMode();
  EXPECT_EQ(bench.session().Close(), Outcome::Error);
  EXPECT_EQ(Stored(bench.session().id()).outcome, Outcome::Error);
}

// Passes every call through and keeps the last current the gauge reported.
class CurrentSpy : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;
  // Forwards first, so the control gets the gauge's own reply. Only the first successful (rc 0)
  // read of command 0x0A since the last Forget is kept; later reads leave it as it is.
  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& address) override {
    const HostCode rc = ForwardingLink::ReadSMBusWord_(command, word, address);
    if (command == 0x0A && rc == 0 && !first_) first_ = word;
    return rc;
  }
  // Clears the kept value, so the next 0x0A read after this call is the one captured.
  void Forget() { first_.reset(); }
  std::optional<std::int16_t> first() const { return first_; }

 private:
  std::optional<std::int16_t> first_;
};

// The panel shows the start-up's current; the load then moves to -1500, and the entry must keep
// the value the calibration read itself, as seen by the spy.
TEST_F(RecordingSessionTest, PackCurrentKeepsTheCurrentItCalibratedWith) {
  RecordedBench bench(path, ChangingScenario());
  auto spy = std::make_shared<CurrentSpy>(bench.sharedGauge());
  bench.Show(spy);
  const std::string shown = bench.control().FindControl("txtMeasuredCurrent")->text;
  // The load changes after the panel's reading: the calibration reads the current afresh.
  bench.Bench("current", "-1500");
  bench.control().ClickTab(1);
  bench.Type("txtActualCurrent", "-1500");
  // Forget after the start-up, so first() becomes the calibration's first current read.
  spy->Forget();
  ASSERT_TRUE(bench.Click("btnPackCurrent"));
  bench.session().Close();
  const records::Record r = Stored(bench.session().id());
  ASSERT_EQ(r.entries.size(), 1U);
  ASSERT_TRUE(spy->first().has_value());
  // The calibration's read must differ from the panel's, otherwise the next check could not tell
  // which one the entry kept.
  ASSERT_NE(std::to_string(*spy->first()), shown);
  const records::Entry& e = r.entries[0];
  // Exactly two values are kept: the current read and "read at", its time as text, which must
  // parse and fall within the entry's start and end.
  ASSERT_EQ(e.measured.size(), 2U);
  EXPECT_EQ(e.measured[0], (records::NamedText{"txtMeasuredCurrent", std::to_string(*spy->first())}));
  EXPECT_EQ(e.measured[1].name, "read at");
  const auto readAt = records::ParseTime(e.measured[1].value);
  ASSERT_TRUE(readAt.has_value());
  EXPECT_GE(*readAt, e.started);
  EXPECT_LE(*readAt, e.ended);
}

// Returns the first measured value with this name, or "(none)" when the entry kept none; the tests
// compare against "(none)" to show a value was left out.
std::string MeasuredText(const records::Entry& entry, std::string_view name) {
  for (const records::NamedText& m : entry.measured) {
    if (m.name == name) return m.value;
  }
  return "(none)";
}

// After a start-up with the load on, the panel's current is the loaded one; the entries keep
// what each calibration read and when, never that older current as if it flowed during them.
TEST_F(RecordingSessionTest, EachEntryKeepsTheValuesReadForItsCalibrationAndWhen) {
  // Every case starts up with -2000 flowing, so the panel shows a loaded current, and then sets
  // benchCurrent for the calibration itself.
  struct Case {
    const char* name;
    const char* benchCurrent;  // during the calibration
    const char* button;
    EntryResult result;
    const char* raw;           // the entry's raw counter; null: none kept
    bool afterCcOffset;        // the board offset is made on top of the CC offset
  };
  // A board offset with -2000 flowing is Refused, yet it keeps a raw counter above 300 in
  // magnitude. Voltage and temperature keep the start-up's panel values, so its read-at falls
  // inside the start-up window.
  const Case cases[] = {
      {"cc offset at 0 A", "0", "btnCalCCCounter", EntryResult::Done, "-80", false},
      {"board offset at 0 A", "0", "btnBoardOffset", EntryResult::Done, "-85", true},
      {"board offset with current flowing", "-2000", "btnBoardOffset", EntryResult::Refused, nullptr, false},
      {"voltage and temperature from the last reading", "0", "btnCalibrate", EntryResult::Done, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedBench bench(path, ChangingScenario());
    bench.Bench("current", "-2000");
    // records::Now taken on both sides of Show brackets the time of the start-up's reading.
    const records::TimePoint beforeReading = records::Now();
    bench.Show();
    const records::TimePoint afterReading = records::Now();
    const std::string loaded = bench.control().FindControl("txtMeasuredCurrent")->text;
    const std::string shownVoltage = bench.control().FindControl("txtCalMeasVoltage(0)")->text;
    bench.Bench("current", c.benchCurrent);
    // Voltage and temperature run from tab 0 with a voltage typed; the other calibrations run from
    // tab 1.
    const bool voltageTemperature = std::string_view(c.button) == "btnCalibrate";
    if (voltageTemperature) {
      bench.Type("txtVoltage(0)", "4000");
      bench.control().SetCheck("chkVoltageCal", 1);
    } else {
      bench.control().ClickTab(1);
    }
    // The board-offset-after-CC case clicks the CC offset first, so it has two entries and the
    // last one is checked.
    if (c.afterCcOffset) {
      ASSERT_TRUE(bench.Click("btnCalCCCounter"));
    }
    ASSERT_TRUE(bench.Click(c.button));
    bench.session().Close();
    const records::Record r = Stored(bench.session().id());
    ASSERT_EQ(r.entries.size(), c.afterCcOffset ? 2U : 1U);
    const records::Entry& e = r.entries.back();
    EXPECT_EQ(e.result, c.result);
    // No case may keep the panel's txtMeasuredCurrent; the loaded value is printed on failure.
    EXPECT_EQ(MeasuredText(e, "txtMeasuredCurrent"), "(none)") << "the panel's " << loaded << " mA";
    const auto readAt = records::ParseTime(MeasuredText(e, "read at"));
    ASSERT_TRUE(readAt.has_value());
    if (voltageTemperature) {
      // The panel's values, from the start-up's reading.
      EXPECT_EQ(MeasuredText(e, "txtCalMeasVoltage(0)"), shownVoltage);
      EXPECT_GE(*readAt, beforeReading);
      EXPECT_LE(*readAt, afterReading);
    } else {
      if (c.raw != nullptr) {
        EXPECT_EQ(MeasuredText(e, "raw counter"), c.raw);
      } else {
        // If no raw counter was kept, std::stoi on "(none)" throws, which ends the case with an
        // exception instead of a failed expectation.
        EXPECT_GT(std::abs(std::stoi(MeasuredText(e, "raw counter"))), 300) << "the current flowing";
      }
      EXPECT_GE(*readAt, e.started);
      EXPECT_LE(*readAt, e.ended);
    }
  }
}

// Leaving the block destroys the bench without calling Close. The next open of the file sees no
// live writer and closes the record as Interrupted, at its last entry's end time.
TEST_F(RecordingSessionTest, ARecordNeverClosedReadsInterrupted) {
  std::string id;
  {
    RecordedBench bench(path, ChangingScenario());
    bench.Show();
    bench.Bench("current", "0");
    bench.control().ClickTab(1);
    ASSERT_TRUE(bench.Click("btnCalCCCounter"));
    id = bench.session().id();
    // Open while its process lives: in progress, not interrupted.
    EXPECT_TRUE(records::RecordWriterAlive(path, id));
  }
  // Its writer gone, the next open closes it as interrupted at the last time it shows.
  const records::Record r = Stored(id);
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  // Once the record is closed, no file remains under "<path>.writers/<id>".
  EXPECT_FALSE(std::filesystem::exists(path + ".writers/" + id)) << "closed, it keeps no lock file";
  ASSERT_EQ(r.entries.size(), 1U);
  EXPECT_EQ(r.entries[0].result, EntryResult::Done);
  EXPECT_EQ(r.ended, r.entries[0].ended);
}

// A store that passes everything on to another.
class ForwardingStore : public records::RecordStore {
 public:
  // Every override forwards to inner_, so a subclass overrides only the call it changes.
  explicit ForwardingStore(std::unique_ptr<records::RecordStore> inner) : inner_(std::move(inner)) {}
  const std::string& Location() const override { return inner_->Location(); }
  void CreateRecord(const records::Record& head) override { inner_->CreateRecord(head); }
  void UpdateIdentity(const std::string& id, const records::Identity& identity) override {
    inner_->UpdateIdentity(id, identity);
  }
  void SaveEntry(const std::string& id, const records::Entry& entry) override { inner_->SaveEntry(id, entry); }
  void SaveMeasurement(const std::string& id, const records::Measurement& m) override { inner_->SaveMeasurement(id, m); }
  void CloseRecord(const std::string& id, Outcome outcome, records::TimePoint ended) override {
    inner_->CloseRecord(id, outcome, ended);
  }
  void PutRecord(const records::Record& record) override { inner_->PutRecord(record); }
  std::vector<records::RecordSummary> List(const records::Filter& f) override { return inner_->List(f); }
  std::optional<records::Record> Load(const std::string& id) override { return inner_->Load(id); }
  void ForEachRecord(const records::Filter& f, const std::function<void(const records::Record&)>& v) override {
    inner_->ForEachRecord(f, v);
  }
  void ForEachHead(const records::Filter& f, const std::function<void(const records::RecordFacts&)>& v) override {
    inner_->ForEachHead(f, v);
  }
  void ForEachEntry(const records::Filter& f, const std::function<void(const records::EntryFacts&)>& v) override {
    inner_->ForEachEntry(f, v);
  }
  void ForEachMeasurement(
      const records::Filter& f,
      const std::function<void(const records::RecordFacts&, const records::Measurement&)>& v) override {
    inner_->ForEachMeasurement(f, v);
  }

 private:
  std::unique_ptr<records::RecordStore> inner_;
};

// A store that takes the head and the click but nothing once the row has been read.
class StoreFailingAfterRead : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  // Entry saves without an as-found, taken at the click, go through. The first save that carries
  // an as-found throws StoreError, as a full disk would.
  void SaveEntry(const std::string& id, const records::Entry& entry) override {
    if (entry.asFound) throw records::StoreError("records database " + Location() + ": disk full");
    ForwardingStore::SaveEntry(id, entry);
  }
};

// A store whose entry writes wait until the test lets them through.
class GatedStore : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  // Each entry save blocks until Open is called. Open may be called only once: a second set_value
  // throws std::future_error.
  void SaveEntry(const std::string& id, const records::Entry& entry) override {
    gate_.wait();
    ForwardingStore::SaveEntry(id, entry);
  }
  void Open() { open_.set_value(); }

 private:
  std::promise<void> open_;
  // A shared_future lets every waiting save see the same release. It is built from open_, which is
  // declared earlier and so is initialised first.
  std::shared_future<void> gate_ = open_.get_future().share();
};

// What waits for the records (the window's records dock) hears of them once they are written,
// never before.
TEST_F(RecordingSessionTest, AfterWritesCallsBackOnceTheWritesBeforeItAreMade) {
  // EndEntry returns while the entry's save waits at the gate, so the session's writes run apart
  // from the caller. The callback reopens the file, so its count is what reached SQLite.
  auto store = std::make_shared<GatedStore>(records::OpenRecordStore(path, records::OpenMode::Write));
  auto session = records::RecordingSession::Begin(store, TestMeta());
  session->BeginEntry(records::EntryKind::Restore, {}, {});
  session->EndEntry(EntryResult::Done);
  std::atomic<bool> called{false};
  std::promise<std::size_t> entriesSeen;
  session->AfterWrites([&] {
    called = true;
    entriesSeen.set_value(records::OpenRecordStore(path, records::OpenMode::Existing)->Load(session->id())->entries.size());
  });
  // Checked while the gate is still shut, so the callback must still be pending.
  EXPECT_FALSE(called) << "called back while the entry's write waits";
  store->Open();
  std::future<std::size_t> seen = entriesSeen.get_future();
  // Waits at most a minute, so a lost callback fails the test instead of hanging it.
  ASSERT_EQ(seen.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(seen.get(), 1U);
  session->Close();
}

// Built by hand instead of with RecordedBench so the session can sit on a failing store. With no
// tap, boxes collect the control's messages directly.
TEST_F(RecordingSessionTest, ARowIsNotWrittenWhenItsEntryCannotBeStored) {
  Scenario scenario;
  auto gauge = std::make_shared<SimulatedGauge>(scenario);
  VirtualClock clock(scenario.clockStart);
  RecordingMessageBoxes boxes;
  FixedModuleLocation location(AppDir() + "/plugins");
  DynamicDefinitionLibrary definitions(location);
  GaugeContext context;
  auto store = std::make_shared<StoreFailingAfterRead>(records::OpenRecordStore(path, records::OpenMode::Write));
  auto session = records::RecordingSession::Begin(store, TestMeta());
  NBCal control(context, Platform{clock, clock, boxes, location, definitions});
  control.WatchRows(session->RowWatcher());
  control.AttachToHost(session->WrapLink(gauge));
  control.SetCheck("chkVoltageCal", 1);
  control.TypeText("txtVoltage(0)", "4000");
  // The click still reports true; the StoreError text is kept in failure().
  EXPECT_TRUE(session->Click(control, "btnCalibrate"));
  EXPECT_NE(session->failure().find("disk full"), std::string::npos);
  // Row 0 is unchanged: the write did not happen once the entry could not be stored, and the
  // control reported that as failed verification.
  EXPECT_EQ(RowOf(gauge->DataFlashRow(0)), RowOf(InitialDataFlashRow(scenario, 0)));
  EXPECT_NE(std::find(boxes.texts().begin(), boxes.texts().end(), "Calibration Row written failed verification."),
            boxes.texts().end());
  // Close throws StoreError for the earlier failure.
  EXPECT_THROW(session->Close(), records::StoreError);
}

// Between the recording and the gauge: ends the process with SIGKILL at transfer `killAt`.
class KillSwitch : public ForwardingLink {
 public:
  // Counts every word and block transfer it overrides. Because the count is raised before the
  // compare, a killAt of 0 never matches, so 0 means count only.
  KillSwitch(std::shared_ptr<HostLink> inner, long killAt) : ForwardingLink(std::move(inner)), killAt_(killAt) {}
  HostCode ReadSMBusWord_(std::int16_t c, std::int16_t& w, std::int16_t& a) override {
    Tick();
    return ForwardingLink::ReadSMBusWord_(c, w, a);
  }
  HostCode WriteSMBusWord_(std::int16_t c, std::int16_t w, std::int16_t& a) override {
    Tick();
    return ForwardingLink::WriteSMBusWord_(c, w, a);
  }
  HostCode ReadSMBusBlock_(std::int16_t c, std::span<std::uint8_t> b, std::int16_t& l, std::int16_t& a) override {
    Tick();
    return ForwardingLink::ReadSMBusBlock_(c, b, l, a);
  }
  HostCode WriteSMBusBlock(std::int16_t c, std::span<const std::uint8_t> b, std::int16_t l, std::int16_t& a) override {
    Tick();
    // Records the number of the first block write, e.g. 7 if it is the seventh transfer; 0 means
    // none has happened yet.
    if (firstBlockWrite_ == 0) firstBlockWrite_ = count_;
    return ForwardingLink::WriteSMBusBlock(c, b, l, a);
  }
  long transfers() const { return count_; }
  long firstBlockWrite() const { return firstBlockWrite_; }
  // Resets the counters, so numbering starts at the click and not at the start-up.
  void Arm(long killAt) {
    count_ = 0;
    firstBlockWrite_ = 0;
    killAt_ = killAt;
  }

 private:
  // SIGKILL cannot be caught, so no destructor or Close runs; the file is left as a crash would
  // leave it.
  void Tick() {
    if (++count_ == killAt_) ::kill(::getpid(), SIGKILL);
  }
  long killAt_;
  long count_ = 0;
  long firstBlockWrite_ = 0;
};

// The voltage and temperature calibration killed before each of its transfers in turn: the
// record is there, `interrupted`, and its entry's as-found is the gauge's row before the write.
TEST_F(RecordingSessionTest, KilledAtEveryTransferOfACalibration) {
  // This first pass only counts: how many transfers the click makes, and which transfer is the row
  // write.
  long transfers = 0;
  long rowWrite = 0;  // the transfer that writes the row
  {
    // Uses its own file, so counting adds nothing to the files the children write.
    RecordedBench bench(dir.root() + "count.sqlite", Scenario{});
    auto kill = std::make_shared<KillSwitch>(bench.sharedGauge(), 0);
    bench.Show(kill);
    bench.Check("chkVoltageCal");
    bench.Type("txtVoltage(0)", "4000");
    kill->Arm(0);
    ASSERT_TRUE(bench.Click("btnCalibrate"));
    transfers = kill->transfers();
    rowWrite = kill->firstBlockWrite();
  }
  // Ensures the loop below covers a real calibration with a row write, not a click that made
  // almost no transfers.
  ASSERT_GT(transfers, 10);
  ASSERT_GT(rowWrite, 1);
  const Row initial = RowOf(InitialDataFlashRow(Scenario{}, 0));
  // One child per transfer n, each with its own file, killed just before its nth transfer; the
  // parent then opens the file as the next process would.
  for (long n = 1; n <= transfers; ++n) {
    SCOPED_TRACE("killed at transfer " + std::to_string(n));
    const std::string file = dir.root() + "kill" + std::to_string(n) + ".sqlite";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RecordedBench bench(file, Scenario{});
      auto kill = std::make_shared<KillSwitch>(bench.sharedGauge(), 0);
      bench.Show(kill);
      bench.Check("chkVoltageCal");
      bench.Type("txtVoltage(0)", "4000");
      kill->Arm(n);
      bench.Click("btnCalibrate");
      // Reached only if the kill never came; _exit skips the forked copy's teardown, and the
      // parent's WIFSIGNALED check fails.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Opening after the kill finds the dead writer's record and closes it as Interrupted.
    auto store = records::OpenRecordStore(file, records::OpenMode::Existing);
    const auto list = store->List({});
    ASSERT_EQ(list.size(), 1U);
    const records::Record r = *store->Load(list[0].id);
    EXPECT_EQ(r.outcome, Outcome::Interrupted);
    // The entry's first write may still have been on its way when the process died early on;
    // killed as the row write goes out or later, the entry is there with its as-found.
    ASSERT_LE(r.entries.size(), 1U);
    // From the row write on, the entry and its as-found must already be in the file when the kill
    // lands.
    if (n >= rowWrite) {
      ASSERT_EQ(r.entries.size(), 1U);
      EXPECT_TRUE(r.entries[0].asFound.has_value());
    }
    if (!r.entries.empty()) {
      EXPECT_EQ(r.entries[0].kind, EntryKind::VoltageTemperature);
      EXPECT_EQ(r.entries[0].result, EntryResult::Interrupted);
      if (r.entries[0].asFound) {
        // The as-found is taken before the write, so any kill point must give the initial row.
        EXPECT_EQ(*r.entries[0].asFound, initial);
      }
    }
  }
}

// Two processes on one station record into the same file at once.
TEST_F(RecordingSessionTest, TwoProcessesRecordIntoOneFileAtOnce) {
  // Each child opens its own store on the shared path and writes 25 one-entry records under its
  // own DUT. An exception is printed and turned into exit code 1 for the parent to see.
  constexpr int kRecords = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        // Wrapped in a shared_ptr because Begin takes a shared store; one store serves all 25
        // sessions in turn.
        auto store = std::shared_ptr<records::RecordStore>(records::OpenRecordStore(path, records::OpenMode::Write));
        for (int i = 0; i < kRecords; ++i) {
          auto session = records::RecordingSession::Begin(store, TestMeta("P" + std::to_string(p)));
          session->BeginEntry(EntryKind::CcOffset, {{"i", std::to_string(i)}}, {});
          session->EndEntry(EntryResult::Done);
          session->Close();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d: %s\n", p, e.what());
        _exit(1);
      }
      // _exit keeps the forked child from running the rest of the test and gtest's teardown.
      _exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Filtering by DUT splits the two writers' records. Each writer must have all 25, closed Pass
  // with one entry, so neither process lost a write to the other.
  auto store = records::OpenRecordStore(path, records::OpenMode::Existing);
  for (const char* dut : {"P0", "P1"}) {
    records::Filter f;
    f.dut = dut;
    const auto list = store->List(f);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kRecords)) << dut;
    for (const auto& s : list) {
      EXPECT_EQ(s.outcome, Outcome::Pass);
      EXPECT_EQ(s.entries, 1);
    }
  }
}

}  // namespace
}  // namespace kv::test

// One table of station-run scenarios, each run through nbcal (in-process through its driver) and
// through tessaro's window (offscreen, virtual time): both front ends follow the station run's
// rules, so each scenario ends with the same outcome, record and messages in both.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "adapter/open_adapter.h"
#include "control/panel.h"
#include "driver.h"
#include "instruments_dock.h"
#include "log_dock.h"
#include "main_window.h"
#include "platform/virtual_clock.h"
#include "qt_test_support.h"
#include "records/backend/open_record_store.h"
#include "records/model/record_store.h"
#include "records/station/reference_register.h"
#include "sim/simulated_gauge.h"
#include "support/app_dir.h"

namespace kv {
namespace {

// What a front end ended with: the critical messages it showed, the record's outcome, the
// current box's text and the failure it said for the step.
struct Ending {
  // Critical message texts, in the order they were shown.
  std::vector<std::string> critical;
  std::string outcome;  // "" without a closed record
  std::string currentBox;
  std::string failure;
};

// A table row: the steps to run and the ending that both front ends must reach.
struct Scenario {
  const char* name;
  const char* ini;        // the simulated gauge's scenario
  bool reading;           // a reading of the gauge after start-up
  const char* benchCurrent;  // "" or the current the bench measures after "-2000" was typed
  bool click;                // the pack current calibration clicked after the measurement
  bool registered;           // the station's register holds the voltmeter alone
  // What both front ends end with.
  std::vector<std::string> critical;
  std::string outcome;
  std::string currentBox;
  std::string failure;
};

// Built once on first use. Each ini text is written out as the simulated gauge's scenario file for
// the run.
const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"the status word unreadable after an operation", "[faults]\nfail = read-word:0xB1@6+\n", true, "", false, false,
       {"The gauge's status could not be read after the operation: it may still be in calibration mode. "
        "Check the connection, then read the gauge again."},
       "error", "-2000", ""},
      {"a reading too long for its box", "", false, "-12000", false, false, {}, "", "",
       "current reads -12000 mA, more than txtActualCurrent takes"},
      {"a reading that fits its box", "", false, "-1500", false, false, {}, "", "-1500", ""},
      {"a calibration from a reference the register lacks, refused at its click", "", false, "-1500", true, true, {},
       "", "-1500",
       "calibration refused: the reference kv61730cal simulated current sim-current (sim) is not in the station's "
       "register of references; txtActualCurrent was measured with it"},
  };
  return scenarios;
}

// A register entry for the voltage reference only, so a current measured with sim-current is from
// an unregistered reference.
const records::Reference kVoltmeterOnly{"sim-voltage", "2999-12-31", std::nullopt, ""};

using test::AppDir;

// Reopens a records file that must already exist. The result is the outcome name of the first
// listed record, or "" when there is none.
std::string OutcomeOf(const std::string& records) {
  auto store = records::OpenRecordStore(records, records::OpenMode::Existing);
  const auto list = store->List({});
  if (list.empty()) return {};
  return std::string(records::Name(store->Load(list.front().id)->outcome));
}

class StationRun : public testing::Test {
 protected:
  // Same name, same path: a scenario's ini overwrites the previous scenario's file.
  std::string Write(const char* name, const std::string& text) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    return path.toStdString();
  }

  // A records file of its own for each run.
  std::string Fresh(const char* name) {
    // The counter gives each run a file of its own, for example "1-nbcal.sqlite" and then
    // "2-tessaro.sqlite", so no run reads another run's record.
    return dir_.filePath(QString::number(++runs_) + QLatin1Char('-') + QString::fromLatin1(name)).toStdString();
  }

  // Builds one nbcal command line with --panel, then appends the scenario's steps in the station
  // order: reading, typed current and bench measurement, then the tab and click.
  Ending ThroughNbcal(const Scenario& s) {
    const std::string records = Fresh("nbcal.sqlite");
    std::vector<std::string> arguments{"--appdir", AppDir(), "--gauge", "sim:" + Write("nbcal.ini", s.ini),
                                       "--records", records, "--dut", "D", "--panel"};
    // The register goes into the same records file before the driver starts.
    if (s.registered) records::AddReference(records, kVoltmeterOnly);
    if (s.reading) arguments.insert(arguments.end(), {"call", "ReadandDisplayAllDeviceDataonDisplay"});
    if (*s.benchCurrent != '\0') {
      arguments.insert(arguments.end(), {"set", "txtActualCurrent=-2000", "bench",
                                         std::string("current=") + s.benchCurrent, "measure", "current"});
    }
    if (s.click) arguments.insert(arguments.end(), {"tab", "1", "click", "btnPackCurrent"});
    std::ostringstream out, err;
    // The return value is not used; a stopped step is recognised from the error text below.
    nbcal::RunDriver(arguments, out, err, {});
    Ending ending;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      const std::string critical = "message kv61730cal|critical|";
      // rfind(prefix, 0) == 0 tests for a prefix.
      if (line.rfind(critical, 0) == 0) ending.critical.push_back(line.substr(critical.size()));
      const std::string box = "panel txtActualCurrent ";
      if (line.rfind(box, 0) == 0) {
        const std::size_t text = line.find("text=\"");
        // Takes the text between `text="` and the next quote. For `... text="-1500"` that gives
        // -1500, and a later panel line for the box overwrites an earlier one.
        if (text != std::string::npos) ending.currentBox = line.substr(text + 6, line.find('"', text + 6) - text - 6);
      }
    }
    const std::string said = err.str();
    std::smatch failed;
    // The failure is the text between the step's name and "; the run stopped"; other errors leave
    // it "".
    if (std::regex_search(said, failed, std::regex("nbcal: (?:measure current|click btnPackCurrent): (.*); the run stopped"))) {
      ending.failure = failed[1];
    }
    // Only scenarios with a reading compare the outcome; the others keep "".
    if (s.reading) ending.outcome = OutcomeOf(records);
    return ending;
  }

  // Drives the same steps through the window's own calls, on a gauge opened from the same ini and
  // on virtual time.
  Ending ThroughTessaro(const Scenario& s) {
    const std::string records = Fresh("tessaro.sqlite");
    GaugeChoice choice;
    choice.path = Write("tessaro.ini", s.ini);
    std::string error;
    std::optional<Adapter> adapter = OpenAdapter(choice, &error);
    EXPECT_TRUE(adapter) << error;
    if (!adapter) return {};
    std::shared_ptr<SimulatedGauge> gauge = adapter->simulated;
    VirtualClock clock;
    HostOptions options;
    options.pluginDir = TestAppDir() + QStringLiteral("/plugins");
    options.clock = &clock;
    options.timer = &clock;
    options.seconds = [&clock] { return clock.Elapsed(); };
    options.records.enabled = true;
    options.records.path = records;
    options.records.meta = {"D", "bench-1", "ann", "sim", "test"};
    MessageBoxCloser boxes;
    Ending ending;
    {
      MainWindow window(std::move(options), choice, std::move(*adapter));
      EXPECT_TRUE(window.loadError().isEmpty()) << window.loadError().toStdString();
      window.show();
      QCoreApplication::processEvents();  // start-up
      window.UpdateStatus();
      ControlInstance& control = window.hosted()->control();
      if (s.reading) {
        window.ReadGauge();
        window.UpdateStatus();
        QCoreApplication::processEvents();  // the box follows once the operation has returned
      }
      // Written after start-up but before any click; the register is consulted at the click, as in
      // the nbcal run.
      if (s.registered) records::AddReference(records, kVoltmeterOnly);
      if (*s.benchCurrent != '\0') {
        control.TypeText(ctl::kActualCurrent, "-2000");
        EXPECT_TRUE(gauge->SetBench("current", s.benchCurrent, &error)) << error;
        window.instruments()->UseReadings();
        const QString said = window.findChild<QLabel*>(QStringLiteral("instrumentsStatus"))->text();
        const QString prefix = QStringLiteral("Readings not used: ");
        // The label's last character is dropped so the text compares equal to nbcal's failure.
        if (said.startsWith(prefix)) ending.failure = said.mid(prefix.size()).chopped(1).toStdString();
      }
      if (s.click) {
        control.ClickTab(1);
        window.hosted()->view()->findChild<QAbstractButton*>(QStringLiteral("btnPackCurrent"))->click();
        QCoreApplication::processEvents();
        window.UpdateStatus();
        const LogLine& last = window.log()->lines().back();
        // Only a log line whose result is "refused" counts as the step's failure.
        if (last.result == QStringLiteral("refused")) ending.failure = last.message.toStdString();
      }
      ending.currentBox = control.FindControl(ctl::kActualCurrent)->text;
      // The inner scope destroys the window before the boxes are read and before the records file
      // is reopened.
      window.close();
    }
    for (const auto& box : boxes.boxes()) {
      // Only boxes shown with the Critical icon are kept, matching nbcal's "critical" lines.
      if (box.icon == QMessageBox::Critical) ending.critical.push_back(box.text.toStdString());
    }
    if (s.reading) ending.outcome = OutcomeOf(records);
    return ending;
  }

  QTemporaryDir dir_;
  int runs_ = 0;
};

TEST_F(StationRun, EachScenarioEndsAlikeUnderNbcalAndTessaro) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(dir_.isValid());
    // Both endings are computed while the braced list is built, nbcal first and then tessaro, each
    // run on a records file of its own.
    for (const auto& [front, ending] : {std::pair{"nbcal", ThroughNbcal(s)}, std::pair{"tessaro", ThroughTessaro(s)}}) {
      SCOPED_TRACE(front);
      EXPECT_EQ(ending.critical, s.critical);
      if (s.reading) {
        EXPECT_EQ(ending.outcome, s.outcome);
      }
      EXPECT_EQ(ending.currentBox, s.currentBox);
      EXPECT_EQ(ending.failure, s.failure);
    }
  }
}

}  // namespace
}  // namespace kv

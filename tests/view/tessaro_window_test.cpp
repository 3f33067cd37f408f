// tessaro's window around the control, in virtual time: what it shows during each operation,
// the chart, closing after the running operation on a close request or a signal, a lost trace,
// access keys, the scroll area and the focus after a calibration.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QComboBox>
#include <QCheckBox>
#include <QDateEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "chart_dock.h"
#include "log_dock.h"
#include "records/model/constants.h"
#include "records/model/record_store.h"
#include "records/backend/open_record_store.h"
#include "records_dock.h"
#include "control/panel.h"
#include "main_window.h"
#include "platform/virtual_clock.h"
#include "probe_clock.h"
#include "qt_test_support.h"
#include "signal_relay.h"
#include "sim/simulated_gauge.h"

namespace kv {
namespace {

class TessaroWindow : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    std::optional<Adapter> adapter = OpenAdapter({}, &error);
    ASSERT_TRUE(adapter) << error;
    gauge_ = adapter->simulated;
    HostOptions options;
    options.pluginDir = TestAppDir() + QStringLiteral("/plugins");
    options.clock = &probe_;
    options.timer = &clock_;
    options.seconds = [this] { return clock_.Elapsed(); };
    options.trace = trace_;
    options.traceName = QStringLiteral("lost.trace");
    options.records = records_;
    window_ = std::make_unique<MainWindow>(std::move(options), GaugeChoice{}, std::move(*adapter));
    ASSERT_TRUE(window_->loadError().isEmpty()) << window_->loadError().toStdString();
    probe_.probe = [this] { Probe(); };
    window_->show();
    QCoreApplication::processEvents();  // the view's Show: start-up
    window_->UpdateStatus();
  }
  void TearDown() override {
    probe_.probe = nullptr;
    window_.reset();
  }

  ControlInstance& control() { return window_->hosted()->control(); }
  QWidget* Widget(const char* name) {
    return window_->hosted()->view()->findChild<QWidget*>(QString::fromLatin1(name));
  }
  QString Label(const char* name) { return window_->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
  const Control& Panel(std::string_view name) { return *control().FindControl(name); }

  // Clicks a panel button as the operator does, then lets the host see the end.
  void ClickButton(const char* name) {
    auto* button = qobject_cast<QAbstractButton*>(Widget(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
    QCoreApplication::processEvents();
    window_->UpdateStatus();
  }

  struct Seen {
    QString state;
    int progress = -1;
    bool busyCursor = false;
    QString title;
    QString message;
  };
  void Probe() {
    window_->UpdateStatus();
    auto* progress = window_->findChild<QProgressBar*>(QStringLiteral("operationProgress"));
    seen_.push_back(Seen{Label("stateStatus"), progress->isVisible() ? progress->value() : -1,
                         window_->hosted()->view()->cursor().shape() == Qt::BusyCursor, window_->windowTitle(),
                         window_->statusBar()->currentMessage()});
    if (onProbe_) onProbe_(seen_.size());
  }
  // The states seen since the last call, each once, in order.
  std::vector<QString> States() {
    std::vector<QString> states;
    for (const Seen& s : seen_) {
      const QString kind = s.state.section(QLatin1Char(','), 0, 0);
      if (states.empty() || states.back() != kind) states.push_back(kind);
    }
    return states;
  }

  std::ostream* trace_ = nullptr;
  RecordsOptions records_;  // off unless a test turns them on
  VirtualClock clock_;
  ProbeClock probe_{clock_};
  std::shared_ptr<SimulatedGauge> gauge_;
  std::unique_ptr<MainWindow> window_;
  std::vector<Seen> seen_;
  std::function<void(std::size_t)> onProbe_;
};

// A number in Tessaro.ini that the control does not take (a decimal comma) is a warning line of
// the Log, naming the file, the line and what is used instead; it comes before any module loads.
TEST(TessaroLog, SettingsNumbersNotTakenAreWarningLinesOfTheLog) {
  QTemporaryDir app;
  ASSERT_TRUE(app.isValid());
  ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("plugins")));
  const std::string hostIni = app.filePath(QStringLiteral("Tessaro.ini")).toStdString();
  std::ofstream(hostIni) << "[Calibration]\nMaxGainChange=1,5\n";
  std::string error;
  std::optional<Adapter> adapter = OpenAdapter({}, &error);
  ASSERT_TRUE(adapter) << error;
  HostOptions options;
  options.pluginDir = app.filePath(QStringLiteral("plugins"));
  MainWindow window(std::move(options), GaugeChoice{}, std::move(*adapter));
  ASSERT_FALSE(window.log()->lines().empty());
  const LogLine& line = window.log()->lines().front();
  EXPECT_EQ(line.operation, QStringLiteral("settings"));
  EXPECT_EQ(line.result, QStringLiteral("warning"));
  EXPECT_EQ(line.message.toStdString(),
            hostIni + ":2: [Calibration] MaxGainChange=1,5: not a number (decimals take a point); 2 is used");
}

TEST_F(TessaroWindow, ShowsEachOperationWithItsTimeAndTheWholeJobFillsTheChart) {
  // Start-up: seen while it ran, with its progress and a busy cursor over the panel; idle after.
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(States(), std::vector<QString>{QStringLiteral("Starting up")});
  EXPECT_TRUE(seen_.back().state.endsWith(QStringLiteral(" of 15.4 s"))) << seen_.back().state.toStdString();
  EXPECT_GT(seen_.back().progress, 800);
  EXPECT_LE(seen_.back().progress, 1000);
  EXPECT_TRUE(seen_.back().busyCursor);
  EXPECT_TRUE(seen_.back().title.startsWith(QStringLiteral("Tessaro \u2014 Starting up")));
  EXPECT_EQ(Label("stateStatus"), QStringLiteral("Idle"));
  EXPECT_NE(window_->hosted()->view()->cursor().shape(), Qt::BusyCursor);
  // The 7-bit address, as --address takes it (the control names it by its 8-bit form 0x17).
  EXPECT_TRUE(Label("adapterStatus").startsWith(QStringLiteral("Simulated gauge, address 0x0B: "))) << Label("adapterStatus").toStdString();
  ASSERT_EQ(window_->chart()->readings().size(), 1U);
  const ChartReading first = window_->chart()->readings().front();
  EXPECT_EQ(first.values[0], 3990.0);
  EXPECT_EQ(first.values[1], 24.0);
  EXPECT_EQ(first.values[2], 26.5);
  EXPECT_EQ(first.values[3], -1953.0);

  // Each calibration as the operator runs it; the state names it and its expected time.
  const struct {
    std::function<void()> prepare;
    const char* button;
    const char* state;
    const char* expected;
  } steps[] = {
      {[&] {
         ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
         control().ClickTab(1);
       },
       "btnCalCCCounter", "Calibrating CC offset", " of 2.5 s"},
      {[] {}, "btnBoardOffset", "Calibrating board offset", " of 6.8 s"},  // 6.85 rounds to even
      {[&] { ASSERT_TRUE(gauge_->SetBench("current", "-2000", nullptr)); }, "btnPackCurrent",
       "Calibrating pack current", " of 1.2 s"},
      {[&] {
         control().ClickTab(0);
         ASSERT_TRUE(control().SetCheck(ctl::kChkVoltage, 1));
         ASSERT_TRUE(control().SetCheck(ctl::kChkTemp0, 1));
         ASSERT_TRUE(control().SetCheck(ctl::kChkTemp1, 1));
         ASSERT_TRUE(control().TypeText(ctl::kActualTemp0, "25"));
         ASSERT_TRUE(control().TypeText(ctl::kActualTemp1, "25"));
       },
       "btnCalibrate", "Calibrating voltage/temperature", " of 1.2 s"},
  };
  MessageBoxCloser boxes;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.button);
    step.prepare();
    seen_.clear();
    ClickButton(step.button);
    // Then the window reads the gauge, so the panel shows what was measured after the calibration.
    EXPECT_EQ(States(), (std::vector<QString>{QString::fromLatin1(step.state), QStringLiteral("Reading")}));
    const auto last = std::find_if(seen_.rbegin(), seen_.rend(),
                                   [&](const Seen& s) { return s.state.startsWith(QString::fromLatin1(step.state)); });
    ASSERT_NE(last, seen_.rend());
    const Seen& calibration = *last;
    EXPECT_TRUE(calibration.state.endsWith(QString::fromLatin1(step.expected))) << calibration.state.toStdString();
    EXPECT_TRUE(calibration.busyCursor);
    EXPECT_EQ(Label("stateStatus"), QStringLiteral("Idle"));
    // Started up with the load on; the offsets run at 0 A, and the panel says so after them.
    if (std::string_view(step.button) == "btnCalCCCounter") {
      EXPECT_EQ(Panel(ctl::kMeasCurrent).text, "0");
    }
  }
  EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes().front().text.toStdString();
  for (auto mark : {ctl::kDoneCC, ctl::kDoneBoard, ctl::kDonePack, ctl::kDoneVT}) EXPECT_TRUE(Panel(mark).visible);

  // Read gauge (F5): a reading, and the chart gets the calibrated values.
  seen_.clear();
  QTest::keyClick(window_.get(), Qt::Key_F5);
  window_->UpdateStatus();
  EXPECT_EQ(States(), std::vector<QString>{QStringLiteral("Reading")});
  EXPECT_TRUE(seen_.back().state.endsWith(QStringLiteral(" of 14.5 s"))) << seen_.back().state.toStdString();
  EXPECT_EQ(Panel(ctl::kMeasVoltage).text, "4000");
  const ChartReading last = window_->chart()->readings().back();
  EXPECT_EQ(last.values[0], 4000.0);
  EXPECT_EQ(last.values[1], 25.0);
  EXPECT_EQ(last.values[2], 25.0);
  EXPECT_EQ(last.values[3], -2000.0);
  // A mark at each calibration, in order, at the time it ended.
  const std::vector<ChartMark>& marks = window_->chart()->marks();
  ASSERT_EQ(marks.size(), 4U);
  EXPECT_EQ(marks[0].label, QStringLiteral("Calibrating CC offset"));
  EXPECT_EQ(marks[3].label, QStringLiteral("Calibrating voltage/temperature"));
  for (std::size_t i = 1; i < marks.size(); ++i) EXPECT_GT(marks[i].seconds, marks[i - 1].seconds);
  EXPECT_LT(marks.back().seconds, last.seconds);
  EXPECT_EQ(Label("errorStatus"), QStringLiteral("Last error: none"));

  // The chart's CSV: a row per reading and per mark.
  const QString csv = QDir::temp().filePath(QStringLiteral("tessaro-chart-%1.csv").arg(QCoreApplication::applicationPid()));
  ASSERT_TRUE(window_->chart()->ExportCsv(csv));
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  file.remove();
  EXPECT_EQ(lines.front(), QStringLiteral("seconds,voltage_mV,internal_C,external_C,current_mA,mark,time,dut"));
  EXPECT_EQ(lines.size(), 1 + static_cast<qsizetype>(window_->chart()->readings().size() + marks.size()));
  // The last reading's values and no mark, then the local time it was taken and the pack.
  const QStringList fields = lines.back().split(QLatin1Char(','));
  ASSERT_EQ(fields.size(), 8) << lines.back().toStdString();
  EXPECT_EQ(fields.mid(1, 5).join(QLatin1Char(',')), QStringLiteral("4000.00,25.00,25.00,-2000.00,"));
  EXPECT_TRUE(QDateTime::fromString(fields[6], Qt::ISODateWithMs).isValid()) << fields[6].toStdString();
  EXPECT_EQ(fields[7], window_->dut());
}

TEST_F(TessaroWindow, TheLastErrorCarriesItsTimeAndClearsOnTheNextSuccess) {
  MessageBoxCloser boxes;
  gauge_->InjectFault(gauge_->transfers() + 3, FaultKind::HostCode);
  window_->ReadGauge();
  const QRegularExpression failed(QStringLiteral("^Last error at \\d\\d:\\d\\d:\\d\\d: .+ in \\w+ 0x[0-9A-F]{2}$"));
  EXPECT_TRUE(failed.match(Label("errorStatus")).hasMatch()) << Label("errorStatus").toStdString();
  window_->ReadGauge();
  EXPECT_EQ(Label("errorStatus"), QStringLiteral("Last error: none"));
}

TEST_F(TessaroWindow, RefusalsStayOnScreenInTheLogTheChartAndTheLastError) {
  // Each box is answered once the window has shown the operator's wait.
  QStringList waiting;
  QStringList texts;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    window_->UpdateStatus();
    waiting.append(Label("stateStatus"));
    texts.append(box->text());
    // The control's box under the product's name, with a warning's icon.
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Tessaro"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    box->button(QMessageBox::Ok)->click();
  });
  answer.start(5);
  const double beforeMark = clock_.Elapsed();

  // Turned down before the gauge is asked (continuous updates on), then turned down by the
  // gauge's reading (current flows during the board offset): each is a line of its own.
  ASSERT_TRUE(control().SetCheck(ctl::kUpdates, 1));
  control().ClickTab(1);
  ClickButton("btnCalCCCounter");
  ASSERT_TRUE(control().SetCheck(ctl::kUpdates, 0));
  ClickButton("btnBoardOffset");
  // The box of an operation that reached the gauge shows once it and the reading after it are over.
  ASSERT_TRUE(QTest::qWaitFor([&] { return texts.size() == 2; }));

  const std::vector<LogLine>& lines = window_->log()->lines();
  ASSERT_GE(lines.size(), 3U);
  const LogLine& upFront = lines[lines.size() - 2];
  const LogLine& byGauge = lines.back();
  EXPECT_EQ(lines.front().operation, QStringLiteral("start-up"));
  EXPECT_EQ(lines.front().result, QStringLiteral("done"));
  EXPECT_EQ(upFront.operation, QStringLiteral("CC offset"));
  EXPECT_EQ(upFront.result, QStringLiteral("refused"));
  EXPECT_EQ(upFront.message, texts[0]);
  EXPECT_EQ(byGauge.operation, QStringLiteral("board offset"));
  EXPECT_EQ(byGauge.result, QStringLiteral("refused"));
  EXPECT_EQ(byGauge.message, texts[1]);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(byGauge.time).hasMatch());

  // No operation waits for the operator's answer: the box comes once the gauge is left alone.
  EXPECT_EQ(waiting[1], QStringLiteral("Idle"));
  EXPECT_EQ(Label("errorStatus"), QStringLiteral("Last error at %1: board offset refused: %2").arg(byGauge.time, texts[1]));

  // Marks for both, labelled and coloured unlike a done calibration's.
  const std::vector<ChartMark>& marks = window_->chart()->marks();
  ASSERT_EQ(marks.size(), 2U);
  EXPECT_EQ(marks[0].label, QStringLiteral("Calibrating CC offset: refused"));
  EXPECT_EQ(marks[1].label, QStringLiteral("Calibrating board offset: refused"));
  for (const ChartMark& mark : marks) {
    EXPECT_EQ(mark.result, OperationResult::Refused);
    EXPECT_GE(mark.seconds, beforeMark);
  }

  // The next calibration that is done clears the last error and is logged done.
  ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
  ClickButton("btnBoardOffset");
  EXPECT_EQ(window_->log()->lines().back().result, QStringLiteral("done"));
  EXPECT_EQ(window_->chart()->marks().back().result, OperationResult::Done);
  EXPECT_EQ(Label("errorStatus"), QStringLiteral("Last error: none"));
}

TEST_F(TessaroWindow, TheStatusBarFitsANarrowWindowAndTheBusMenusWaitForTheOperation) {
  // Every status text gives way: the window's least width is far below a small screen's.
  EXPECT_LT(window_->minimumSizeHint().width(), 1000);
  EXPECT_LT(window_->minimumSizeHint().height(), 700);
  // While an operation runs, nothing else reaches for the bus.
  QAction* nextPack = window_->findChild<QAction*>(QStringLiteral("nextPack"));
  ASSERT_NE(nextPack, nullptr);
  std::vector<bool> enabledDuring;
  onProbe_ = [&](std::size_t) { enabledDuring.push_back(nextPack->isEnabled()); };
  window_->ReadGauge();
  ASSERT_FALSE(enabledDuring.empty());
  EXPECT_FALSE(enabledDuring.front());
  window_->UpdateStatus();
  EXPECT_TRUE(nextPack->isEnabled());
}

TEST_F(TessaroWindow, ADialogOpenedDuringAnOperationLeavesItsWaitsRunning) {
  QAction* about = window_->findChild<QAction*>(QStringLiteral("about"));
  ASSERT_NE(about, nullptr);
  // Were the box to hold the reading up, this would end it (and the checks below would fail).
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [this] {
    if (auto* box = window_->findChild<QMessageBox*>()) box->close();
  });
  rescue.start(10000);
  bool opened = false;
  onProbe_ = [&](std::size_t) {
    if (opened || !window_->activity().running()) return;
    opened = true;
    about->trigger();
  };
  const double before = clock_.Elapsed();
  window_->ReadGauge();
  onProbe_ = nullptr;
  window_->UpdateStatus();
  ASSERT_TRUE(opened);
  EXPECT_FALSE(window_->activity().running());
  EXPECT_LT(clock_.Elapsed() - before, ExpectedSeconds(Operation::Reading) * 2);
  // The reading has finished beneath the box, which is still open for the operator.
  auto* box = window_->findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowTitle(), QStringLiteral("About Tessaro"));
  EXPECT_TRUE(rescue.isActive());
  EXPECT_EQ(window_->log()->lines().back().operation, QStringLiteral("reading"));
  EXPECT_EQ(window_->log()->lines().back().message, QString()) << "the host's own box is no message of the reading";
  box->close();
}

TEST_F(TessaroWindow, TakesTheGaugeOutOfCalibrationModeOrWarns) {
  MessageBoxCloser boxes;
  // Left in calibration mode: the window's check asks the gauge to leave, and it does.
  EXPECT_EQ(control().EnterCalibrationMode(), 0);
  window_->UpdateStatus();
  EXPECT_FALSE(gauge_->InCalibrationMode());
  EXPECT_EQ(Label("stateStatus"), QStringLiteral("Idle"));

  // The request to leave is lost (the status read, then the toggle): warned in a critical box
  // and the status bar.
  EXPECT_EQ(control().EnterCalibrationMode(), 0);
  gauge_->InjectFault(gauge_->transfers() + 2, FaultKind::HostCode);
  window_->UpdateStatus();
  EXPECT_TRUE(gauge_->InCalibrationMode());
  EXPECT_EQ(Label("stateStatus"), QStringLiteral("In calibration mode"));
  EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("Warning: the gauge is still in calibration mode."));
  QCoreApplication::processEvents();  // the box follows once the operation has returned
  ASSERT_EQ(boxes.boxes().size(), 1U);
  EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("The gauge is still in calibration mode")));
  EXPECT_EQ(control().ExitCalibrationMode(), 0);
  window_->UpdateStatus();
  EXPECT_EQ(Label("stateStatus"), QStringLiteral("Idle"));
  EXPECT_TRUE(window_->statusBar()->currentMessage().isEmpty());
}

// A row written to a sealed gauge reads back otherwise. The control says so, then what failed,
// and the reading after the calibration fails its own verified write: one box holds them all, in
// order, once the reading is over; the Log keeps each operation's messages as the control said them.
TEST_F(TessaroWindow, AVerifyFailureIsOneBoxHoldingItsMessagesInOrder) {
  const std::string reading = "Writing SMBus block containing Temp bit failed verification.";
  const struct {
    const char* button;
    int page;
    std::vector<std::string> calibration;  // the calibration's own messages
  } rows[] = {
      {"btnCalCCCounter", 1,
       {"Calibration Row written failed verification.",
        "Error writing Coulomb Counter Offset Calibration values to Dataflash. Please ensure device is not sealed."}},
      {"btnCalibrate", 0,
       {"Calibration Row written failed verification.",
        "Unable to write new calibration values to Dataflash. Ensure device is not sealed. Please repeat this "
        "calibration.",
        "Voltage/Temperture Calibration Failed! "}},
  };
  gauge_->SetSealed(true);
  ASSERT_TRUE(gauge_->SetBench("ccOffsetRaw", "-80", nullptr));
  ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
  ASSERT_TRUE(control().TypeText(ctl::kActualVoltage, "4100"));
  ASSERT_TRUE(control().SetCheck("chkVoltageCal", 1));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.button);
    MessageBoxCloser boxes;
    control().ClickTab(r.page);
    const std::size_t logLines = window_->log()->lines().size();
    ClickButton(r.button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes().empty(); }));
    QTest::qWait(100);  // a second box would have come by now
    ASSERT_EQ(boxes.boxes().size(), 1U);
    const MessageBoxCloser::Box& box = boxes.boxes()[0];
    QStringList texts;
    for (const std::string& text : r.calibration) texts << QString::fromStdString(text);
    EXPECT_EQ(box.text, (texts + QStringList{QString::fromStdString(reading)}).join(QStringLiteral("\n\n")));
    EXPECT_EQ(box.title, QStringLiteral("Tessaro"));
    EXPECT_EQ(box.icon, QMessageBox::Warning);

    const std::vector<LogLine>& lines = window_->log()->lines();
    ASSERT_EQ(lines.size(), logLines + 2);
    EXPECT_EQ(lines[logLines].result, QStringLiteral("verify failed"));
    EXPECT_EQ(lines[logLines].message, texts.join(QStringLiteral(" / ")));
    EXPECT_EQ(lines[logLines + 1].operation, QStringLiteral("reading"));
    EXPECT_EQ(lines[logLines + 1].message, QString::fromStdString(reading));
    EXPECT_EQ(window_->activity().current(), std::nullopt) << "no operation waits for the box";
  }
}

// With nobody there to answer (a close that waits for the calibration), the one box is closed
// and each of its messages is still a line of its own on standard error.
TEST_F(TessaroWindow, UnattendedTheGatheredBoxClosesAndEachMessageIsALine) {
  gauge_->SetSealed(true);
  ASSERT_TRUE(gauge_->SetBench("ccOffsetRaw", "-80", nullptr));
  ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
  control().ClickTab(1);
  seen_.clear();
  onProbe_ = [&](std::size_t count) {
    if (count == 3) window_->close();
  };
  // Were the box left open, this would close it (and the lines below would be missing).
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(QMessageBox::Ok);
  });
  rescue.start(10000);
  std::ostringstream err;
  std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
  ClickButton("btnCalCCCounter");
  onProbe_ = nullptr;
  const bool closed = QTest::qWaitFor([&] { return !window_->isVisible(); });
  std::cerr.rdbuf(saved);
  EXPECT_TRUE(closed);
  EXPECT_NE(err.str().find("tessaro: Tessaro: Calibration Row written failed verification.\n"
                           "tessaro: Tessaro: Error writing Coulomb Counter Offset Calibration values to Dataflash. "
                           "Please ensure device is not sealed.\n"),
            std::string::npos)
      << err.str();
}

// A close request, or a signal, while a calibration runs lets it finish and leave calibration
// mode, then closes; the exit status tells the signal.
TEST_F(TessaroWindow, ClosesOnlyOnceTheRunningCalibrationHasFinished) {
  const struct {
    int signal;  // 0: a close request from the window system
    int status;
  } rows[] = {{0, 0}, {SIGTERM, 128 + SIGTERM}, {SIGINT, 128 + SIGINT}, {SIGHUP, 128 + SIGHUP}};
  SignalRelay relay([this](int signal) { window_->RequestClose(signal); });
  for (const auto& r : rows) {
    SCOPED_TRACE(r.signal);
    if (&r != &rows[0]) {  // a fresh window for each request
      TearDown();
      seen_.clear();
      SetUp();
    }
    ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
    control().ClickTab(1);
    onProbe_ = [&](std::size_t count) {
      if (count != 3) return;
      if (r.signal != 0) {
        std::raise(r.signal);
      } else {
        window_->close();
      }
    };
    seen_.clear();
    auto* button = qobject_cast<QAbstractButton*>(Widget("btnBoardOffset"));
    button->click();
    onProbe_ = nullptr;
    // The calibration ran to its end while the window said it would close afterwards.
    EXPECT_TRUE(Panel(ctl::kDoneBoard).visible);
    EXPECT_FALSE(gauge_->InCalibrationMode());
    EXPECT_FALSE(gauge_->InRawOutput());
    ASSERT_GT(seen_.size(), 4U);
    EXPECT_EQ(seen_.back().message,
              QStringLiteral("Finishing the operation with the gauge; Tessaro closes when it has finished."));
    EXPECT_TRUE(window_->isVisible());
    window_->UpdateStatus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->exitStatus(), r.status);
  }
}

TEST_F(TessaroWindow, ClosesAtOnceOnASignalWhileIdle) {
  SignalRelay relay([this](int signal) { window_->RequestClose(signal); });
  std::raise(SIGINT);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->exitStatus(), 128 + SIGINT);
}

class TessaroWindowLostTrace : public TessaroWindow {
 protected:
  void SetUp() override {
    full_.open("/dev/full");
    trace_ = &full_;
    TessaroWindow::SetUp();
  }
  std::ofstream full_;
};

TEST_F(TessaroWindowLostTrace, SaysTheTraceIsLostAndExitsWithStatusOne) {
  EXPECT_EQ(window_->traceError(),
            QStringLiteral("trace lost.trace: cannot write the trace: No space left on device"));
  EXPECT_EQ(Label("errorStatus"), QStringLiteral("Trace lost.trace: cannot write the trace: No space left on "
                                                 "device (Tessaro exits with status 1)"));
  EXPECT_TRUE(Panel(ctl::kMeasVoltage).text == "3990");  // the gauge conversation went on
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->exitStatus(), 1);
}

// Mnemonics of a set of texts ("&File" -> F), in upper case.
std::set<QChar> AccessKeys(const QStringList& texts) {
  std::set<QChar> keys;
  for (const QString& text : texts) {
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    if (at >= 0 && at + 1 < text.size() && text[at + 1] != QLatin1Char('&')) keys.insert(text[at + 1].toUpper());
  }
  return keys;
}

TEST_F(TessaroWindow, MenusUseAccessKeysThePanelDoesNotAndAltVReachesThePanel) {
  QStringList menus;
  for (QAction* action : window_->menuBar()->actions()) menus.append(action->text());
  QStringList buttons;
  for (auto* button : window_->hosted()->view()->findChildren<QAbstractButton*>()) buttons.append(button->text());
  const std::set<QChar> panelKeys = AccessKeys(buttons);
  EXPECT_EQ(panelKeys, (std::set<QChar>{QLatin1Char('B'), QLatin1Char('C'), QLatin1Char('P'), QLatin1Char('V')}));
  for (const QChar key : AccessKeys(menus)) EXPECT_EQ(panelKeys.count(key), 0U) << QString(key).toStdString();
  EXPECT_EQ(AccessKeys(menus).size(), static_cast<std::size_t>(menus.size()));  // each menu has its own

  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  // Alt+W opens the host's View menu.
  QTest::keyClick(window_.get(), Qt::Key_W, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->title(), QStringLiteral("Vie&w"));
  popup->close();
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5000));

  // Alt+V clicks the voltage/temperature button; no host menu opens.
  MessageBoxCloser boxes;
  int clicks = 0;
  QObject::connect(qobject_cast<QAbstractButton*>(Widget("btnCalibrate")), &QAbstractButton::clicked,
                   [&clicks] { ++clicks; });
  QTest::keyClick(window_.get(), Qt::Key_V, Qt::AltModifier);
  // The button's animated click ends with the clicked signal.
  EXPECT_TRUE(QTest::qWaitFor([&clicks] { return clicks > 0; }, 5000));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(TessaroWindow, AboutShowsTheVersionAndTheWindowHasItsIcon) {
  EXPECT_FALSE(window_->windowIcon().isNull());
  QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
  MessageBoxCloser boxes;
  QAction* about = nullptr;
  for (QAction* menu : window_->menuBar()->actions()) {
    for (QAction* action : menu->menu()->actions()) {
      if (action->text() == QStringLiteral("&About Tessaro")) about = action;
    }
  }
  ASSERT_NE(about, nullptr);
  about->trigger();
  // The box opens without a loop of its own; the closer answers it on the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes().empty(); }, 10000));
  ASSERT_EQ(boxes.boxes().size(), 1U);
  EXPECT_EQ(boxes.boxes().front().title, QStringLiteral("About Tessaro"));
  EXPECT_TRUE(boxes.boxes().front().text.startsWith(QStringLiteral("Tessaro 9.8.7\n"))) << boxes.boxes().front().text.toStdString();
}

TEST_F(TessaroWindow, ScrollsThePanelInASmallWindowAndKeepsItsSize) {
  QWidget* view = window_->hosted()->view();
  const QSize panel = view->size();
  EXPECT_LT(window_->minimumSizeHint().width(), 700);
  EXPECT_LT(window_->minimumSizeHint().height(), 500);
  window_->resize(800, 560);
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->size(), QSize(800, 560));
  auto* area = window_->findChild<QScrollArea*>(QStringLiteral("controlArea"));
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(view->size(), panel);
}

// A calibration locks its buttons while it runs: the focus leaving the clicked button does not
// scroll the panel, so its done mark stays where the operator looks.
TEST_F(TessaroWindow, ACalibrationClickDoesNotScrollThePanel) {
  window_->resize(900, 420);
  window_->activateWindow();
  QApplication::setActiveWindow(window_.get());
  QCoreApplication::processEvents();
  auto* area = window_->findChild<QScrollArea*>(QStringLiteral("controlArea"));
  ASSERT_NE(area, nullptr);
  ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
  ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
  control().ClickTab(1);
  QCoreApplication::processEvents();
  QWidget* button = Widget("btnCalCCCounter");
  area->ensureWidgetVisible(button);
  button->setFocus(Qt::MouseFocusReason);
  ASSERT_EQ(window_->focusWidget(), button);
  const QPoint scrolled(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
  ClickButton("btnCalCCCounter");
  ASSERT_TRUE(Panel(ctl::kDoneCC).visible);
  EXPECT_EQ(QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()), scrolled);
}

TEST_F(TessaroWindow, RemembersGeometryAndDocksBetweenRuns) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto open = [&] {
    std::string error;
    HostOptions options;
    options.pluginDir = TestAppDir() + QStringLiteral("/plugins");
    options.clock = &probe_;
    options.timer = &clock_;
    options.settingsFile = dir.filePath(QStringLiteral("Tessaro.conf"));
    return std::make_unique<MainWindow>(std::move(options), GaugeChoice{}, std::move(*OpenAdapter({}, &error)));
  };
  QSize saved;
  {
    auto first = open();
    first->show();
    QCoreApplication::processEvents();
    first->findChild<QDockWidget*>(QStringLiteral("chartDock"))->hide();
    first->resize(900, 700);
    QCoreApplication::processEvents();
    saved = first->size();
    first->close();
  }
  auto second = open();
  second->show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(second->findChild<QDockWidget*>(QStringLiteral("chartDock"))->isHidden());
  EXPECT_TRUE(second->findChild<QDockWidget*>(QStringLiteral("benchDock"))->isVisible());
  // Qt restores the frame's geometry; on the offscreen platform the frame is a guess, so the
  // size may differ by a frame's width, never by the 250 pixels the first fit would add.
  EXPECT_LE(std::abs(second->width() - saved.width()), 64) << second->width();
  EXPECT_LE(std::abs(second->height() - saved.height()), 64) << second->height();
}

// The window's notes stand in the status bar's message area, the widest part of the bar, at
// 1366 pixels and at 1920, and go when the message times out.
TEST_F(TessaroWindow, TheStatusBarKeepsRoomForTheWindowsNotes) {
  const QString note = QStringLiteral("Measured: voltage 4000 mV, current -2000 mA (sim)");
  auto* area = window_->findChild<QLabel*>(QStringLiteral("messageArea"));
  ASSERT_NE(area, nullptr);
  for (int width : {1366, 1920}) {
    SCOPED_TRACE(width);
    window_->resize(width, 768);
    window_->statusBar()->showMessage(note);
    QCoreApplication::processEvents();
    EXPECT_TRUE(area->isVisible());
    EXPECT_EQ(area->text(), note);
    EXPECT_GE(area->width(), area->fontMetrics().horizontalAdvance(note)) << area->width();
    EXPECT_GT(window_->findChild<QWidget*>(QStringLiteral("stateStatus"))->width(), 0);
  }
  window_->statusBar()->clearMessage();
  EXPECT_TRUE(area->text().isEmpty());
}

TEST_F(TessaroWindow, FocusReturnsToTheClickedButtonAfterACalibration) {
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
  control().ClickTab(1);
  QCoreApplication::processEvents();
  QWidget* button = Widget("btnCalCCCounter");
  button->setFocus();
  ASSERT_TRUE(button->hasFocus());
  QTest::mouseClick(button, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Panel(ctl::kDoneCC).visible);
  EXPECT_EQ(QApplication::focusWidget(), button)
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

// Calibration records: kept per start-up in a database of a temporary folder.
class TessaroRecording : public TessaroWindow {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    records_.enabled = true;
    records_.path = Path();
    records_.meta = {"PK-7", "bench-1", "ann", "sim", "test"};
    TessaroWindow::SetUp();
  }
  virtual std::string Path() { return dir_.filePath(QStringLiteral("records.sqlite")).toStdString(); }
  QTemporaryDir dir_;
};

TEST_F(TessaroRecording, ACalibrationLeavesItsRecordWithTheRowAsFoundAndAsLeft) {
  ASSERT_NE(window_->recorder(), nullptr) << window_->recordsError().toStdString();
  EXPECT_EQ(Label("recordsStatus"), QStringLiteral("Records: on"));
  const std::string first = window_->recorder()->recordId();
  const records::Row before = gauge_->DataFlashRow(0);
  ASSERT_TRUE(gauge_->SetBench("current", "-2000", nullptr));
  control().ClickTab(1);
  MessageBoxCloser boxes;
  ClickButton("btnPackCurrent");
  ASSERT_TRUE(Panel(ctl::kDonePack).visible);
  const records::Row after = gauge_->DataFlashRow(0);
  ASSERT_NE(before, after);
  // A calibration the control refuses (current flows during an offset) is an entry with its message.
  ClickButton("btnBoardOffset");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes().empty(); }));
  window_->close();
  ASSERT_FALSE(window_->isVisible());

  auto store = records::OpenRecordStore(Path(), records::OpenMode::Existing);
  const std::optional<records::Record> record = store->Load(first);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->meta.dut, "PK-7");
  EXPECT_EQ(record->identity.device.empty(), false);
  ASSERT_EQ(record->entries.size(), 2U);
  const records::Entry& cc = record->entries[0];
  EXPECT_EQ(cc.kind, records::EntryKind::PackCurrent);
  EXPECT_EQ(cc.result, records::EntryResult::Done);
  ASSERT_TRUE(cc.asFound && cc.asLeft);
  EXPECT_EQ(*cc.asFound, before);
  EXPECT_EQ(*cc.asLeft, after);
  const records::Entry& board = record->entries[1];
  EXPECT_EQ(board.kind, records::EntryKind::BoardOffset);
  EXPECT_NE(board.result, records::EntryResult::Done);
  ASSERT_FALSE(board.messages.empty());
  EXPECT_EQ(QString::fromStdString(board.messages.front().text), boxes.boxes().back().text);
  EXPECT_EQ(record->outcome, records::Outcome::Fail);
  // Each entry keeps what its calibration read and when: the board offset the raw counter it
  // refused on, never the panel's current.
  auto names = [](const records::Entry& e) {
    std::vector<std::string> out;
    for (const records::NamedText& m : e.measured) out.push_back(m.name);
    return out;
  };
  EXPECT_EQ(names(cc), (std::vector<std::string>{"txtMeasuredCurrent", "read at"}));
  EXPECT_EQ(names(board), (std::vector<std::string>{"raw counter", "read at"}));
}

TEST_F(TessaroRecording, NextPackStartsAFreshPanelAndARecordOfItsOwn) {
  ASSERT_NE(window_->recorder(), nullptr);
  const std::string first = window_->recorder()->recordId();
  EXPECT_TRUE(window_->windowTitle().endsWith(QStringLiteral(" \u2014 PK-7"))) << window_->windowTitle().toStdString();
  ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
  control().ClickTab(1);
  ClickButton("btnCalCCCounter");
  ClickButton("btnBoardOffset");
  ASSERT_TRUE(Panel(ctl::kDoneCC).visible);
  ASSERT_TRUE(Panel(ctl::kDoneBoard).visible);
  // The last pack's typed actual values and ticks go too.
  const std::string defaultCurrent = Panel(ctl::kActualCurrent).text;
  const int defaultTick = Panel(ctl::kChkTemp0).value;
  ASSERT_TRUE(control().TypeText(ctl::kActualCurrent, "-1234"));
  ASSERT_TRUE(control().SetCheck(ctl::kChkTemp0, defaultTick == 1 ? 0 : 1));

  // Ctrl+N; a scanner types the DUT and presses Enter.
  bool typed = false;
  QTimer scanner;
  QObject::connect(&scanner, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || dialog->objectName() != QStringLiteral("nextPackDialog") || typed) return;
    typed = true;
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("dutEdit"));
    QTest::keyClicks(edit, QStringLiteral("PK-8"));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  scanner.start(5);
  QTest::keyClick(window_.get(), Qt::Key_N, Qt::ControlModifier);
  QCoreApplication::processEvents();
  window_->UpdateStatus();
  ASSERT_TRUE(typed);

  EXPECT_EQ(window_->dut(), QStringLiteral("PK-8"));
  EXPECT_EQ(Label("dutStatus"), QStringLiteral("DUT: PK-8"));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tessaro \u2014 Idle \u2014 PK-8"));
  for (auto mark : {ctl::kDoneCC, ctl::kDoneBoard, ctl::kDonePack, ctl::kDoneVT}) EXPECT_FALSE(Panel(mark).visible) << mark;
  EXPECT_FALSE(Panel(ctl::kMeasCurrent).text.empty()) << "start-up read the new pack";
  EXPECT_EQ(Panel(ctl::kActualCurrent).text, defaultCurrent);
  EXPECT_EQ(Panel(ctl::kChkTemp0).value, defaultTick);
  const std::string second = window_->recorder()->recordId();
  EXPECT_NE(first, second);
  const LogLine& startUp = window_->log()->lines().back();
  EXPECT_EQ(startUp.operation, QStringLiteral("start-up"));
  EXPECT_EQ(startUp.recordId.toStdString(), second);

  window_->close();
  auto store = records::OpenRecordStore(Path(), records::OpenMode::Existing);
  const std::optional<records::Record> one = store->Load(first);
  const std::optional<records::Record> two = store->Load(second);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->meta.dut, "PK-7");
  EXPECT_EQ(one->entries.size(), 2U);
  EXPECT_EQ(two->meta.dut, "PK-8");
  EXPECT_TRUE(two->entries.empty());
}

// With records on and no --dut, the first start-up asks for the pack's DUT before its record
// begins; named none, nothing starts until Next pack names one.
class TessaroFirstPack : public TessaroWindow {
 protected:
  void Open(const QString& scan) {
    ASSERT_TRUE(dir_.isValid());
    records_.enabled = true;
    records_.path = dir_.filePath(QStringLiteral("records.sqlite")).toStdString();
    records_.meta = {"", "bench-1", "ann", "sim", "test"};
    QTimer scanner;
    QObject::connect(&scanner, &QTimer::timeout, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr || dialog->objectName() != QStringLiteral("nextPackDialog")) return;
      asked_ = true;
      if (scan.isEmpty()) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
      }
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("dutEdit"));
      QTest::keyClicks(edit, scan);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    scanner.start(5);
    TessaroWindow::SetUp();
  }
  void SetUp() override {}
  QTemporaryDir dir_;
  bool asked_ = false;
};

TEST_F(TessaroFirstPack, TheFirstStartUpAsksForTheDutAndItsRecordNamesIt) {
  Open(QStringLiteral("PK-1"));
  ASSERT_TRUE(asked_);
  ASSERT_NE(window_->recorder(), nullptr);
  EXPECT_EQ(window_->dut(), QStringLiteral("PK-1"));
  EXPECT_EQ(window_->recorder()->meta().dut, "PK-1");
  EXPECT_FALSE(Panel(ctl::kMeasVoltage).text.empty()) << "start-up ran";
}

TEST_F(TessaroFirstPack, NoDutNamedKeepsThePanelClosedUntilNextPack) {
  Open(QString());
  ASSERT_TRUE(asked_);
  EXPECT_TRUE(window_->dut().isEmpty());
  EXPECT_TRUE(Panel(ctl::kMeasVoltage).text.empty()) << "no start-up without a DUT";
  EXPECT_FALSE(window_->findChild<QScrollArea*>(QStringLiteral("controlArea"))->isEnabled());
  EXPECT_TRUE(window_->statusBar()->currentMessage().startsWith(QStringLiteral("No DUT named")));
  ASSERT_TRUE(window_->StartNextPack(QStringLiteral("PK-2")));
  QCoreApplication::processEvents();
  EXPECT_TRUE(window_->findChild<QScrollArea*>(QStringLiteral("controlArea"))->isEnabled());
  EXPECT_FALSE(Panel(ctl::kMeasVoltage).text.empty()) << "start-up ran";
  EXPECT_EQ(window_->recorder()->meta().dut, "PK-2");
}

// Restore as-found from the records dock goes through the window's own gauge, is closed while an
// operation runs, and asks before it writes.
TEST_F(TessaroRecording, RestoreAsFoundWaitsForTheOperationAndWritesThroughTheWindowsGauge) {
  ASSERT_NE(window_->recorder(), nullptr);
  const records::Row before = gauge_->DataFlashRow(0);
  ASSERT_TRUE(gauge_->SetBench("current", "-2000", nullptr));
  control().ClickTab(1);
  auto* restore = window_->records()->findChild<QPushButton*>(QStringLiteral("restoreAsFound"));
  ASSERT_NE(restore, nullptr);
  std::vector<bool> openDuring;
  onProbe_ = [&](std::size_t) { openDuring.push_back(restore->isEnabled()); };
  ClickButton("btnPackCurrent");
  onProbe_ = nullptr;
  ASSERT_TRUE(Panel(ctl::kDonePack).visible);
  ASSERT_FALSE(openDuring.empty());
  EXPECT_EQ(std::count(openDuring.begin(), openDuring.end(), true), 0);
  const records::Row calibrated = gauge_->DataFlashRow(0);
  ASSERT_NE(calibrated, before);

  // The pack's record, once the recording thread has stored its entry.
  RecordsDock* dock = window_->records();
  // The dock reads off the GUI thread: a read is asked for again only once the last has come.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    if (dock->reading()) return false;
    if (!dock->shown().empty() && dock->shown().front().entries == 1) return true;
    dock->Refresh();
    return false;
  }));
  dock->findChild<QTableWidget*>(QStringLiteral("recordList"))->setCurrentCell(0, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return restore->isEnabled(); })) << "the selected record is read";
  {
    MessageBoxCloser no(QMessageBox::No);
    restore->click();
    ASSERT_EQ(no.boxes().size(), 2U) << (no.boxes().empty() ? std::string() : no.boxes()[0].text.toStdString());
    EXPECT_EQ(no.boxes()[0].icon, QMessageBox::Question);
    EXPECT_EQ(records::Row(gauge_->DataFlashRow(0)), calibrated);
  }
  const std::string pack = window_->recorder()->recordId();
  const std::size_t logLines = window_->log()->lines().size();
  MessageBoxCloser yes(QMessageBox::Yes);
  restore->click();
  ASSERT_EQ(yes.boxes().size(), 2U);
  EXPECT_EQ(yes.boxes()[1].icon, QMessageBox::Information) << yes.boxes()[1].text.toStdString();
  EXPECT_EQ(records::Row(gauge_->DataFlashRow(0)), before);

  // What it did shows: a Log line and a chart mark, a panel read again without its done marks,
  // and the pack's next record begun.
  ASSERT_GT(window_->log()->lines().size(), logLines);
  const LogLine& line = window_->log()->lines()[logLines];
  EXPECT_EQ(line.operation, QStringLiteral("restore as-found"));
  EXPECT_EQ(line.result, QStringLiteral("done"));
  EXPECT_EQ(line.recordId.toStdString(), pack);
  EXPECT_EQ(window_->chart()->marks().back().label, QStringLiteral("Restore as-found"));
  EXPECT_FALSE(Panel(ctl::kDonePack).visible);
  EXPECT_FALSE(Panel(ctl::kMeasCurrent).text.empty()) << "start-up read the gauge again";
  EXPECT_NE(window_->recorder()->recordId(), pack);

  // The pack's record closed before the restore: its calibration undone, out of the yield.
  window_->close();
  auto store = records::OpenRecordStore(Path(), records::OpenMode::Existing);
  const std::optional<records::Record> closed = store->Load(pack);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->outcome, records::Outcome::None);
  ASSERT_EQ(closed->entries.size(), 2U);
  EXPECT_EQ(closed->entries[1].kind, records::EntryKind::Restore);
}

// The restore's question shows while its control's boxes are held, and its Yes reaches the
// control, which writes; a write that fails its verification is one box with the restore's outcome.
TEST_F(TessaroRecording, RestoreAsksAtOnceAndAVerifyFailureIsOneBoxWithItsOutcome) {
  ASSERT_TRUE(gauge_->SetBench("current", "-2000", nullptr));
  control().ClickTab(1);
  ClickButton("btnPackCurrent");
  ASSERT_TRUE(Panel(ctl::kDonePack).visible);
  const records::Row calibrated = gauge_->DataFlashRow(0);
  RecordsDock* dock = window_->records();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    dock->Refresh();
    return !dock->shown().empty() && dock->shown().front().entries == 1;
  }));
  dock->findChild<QTableWidget*>(QStringLiteral("recordList"))->setCurrentCell(0, 0);
  gauge_->SetSealed(true);
  const std::uint64_t transfers = gauge_->transfers();
  const std::size_t logLines = window_->log()->lines().size();
  MessageBoxCloser yes(QMessageBox::Yes);
  dock->findChild<QPushButton*>(QStringLiteral("restoreAsFound"))->click();
  ASSERT_GE(yes.boxes().size(), 2U);
  EXPECT_EQ(yes.boxes()[0].icon, QMessageBox::Question);
  const MessageBoxCloser::Box& outcome = yes.boxes()[1];
  EXPECT_EQ(outcome.icon, QMessageBox::Warning);
  EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Calibration Row written failed verification.\n\n")))
      << outcome.text.toStdString();
  EXPECT_TRUE(outcome.text.endsWith(QStringLiteral("does not match the as-found row"))) << outcome.text.toStdString();
  // Yes reached the control: it wrote (the sealed gauge kept its row) and the Log says so.
  EXPECT_GT(gauge_->transfers(), transfers);
  EXPECT_EQ(records::Row(gauge_->DataFlashRow(0)), calibrated);
  ASSERT_GT(window_->log()->lines().size(), logLines);
  EXPECT_EQ(window_->log()->lines()[logLines].operation, QStringLiteral("restore as-found"));
  EXPECT_EQ(window_->log()->lines()[logLines].result, QStringLiteral("failed"));
}

TEST_F(TessaroRecording, ANewStartUpOnAnotherAdapterBeginsTheNextRecord) {
  ASSERT_NE(window_->recorder(), nullptr);
  const std::string first = window_->recorder()->recordId();
  for (QAction* action : window_->menuBar()->actions()[1]->menu()->actions()) {
    if (action->text() == QStringLiteral("&Simulated gauge")) action->trigger();
  }
  QCoreApplication::processEvents();
  const std::string second = window_->recorder()->recordId();
  EXPECT_NE(first, second);
  window_->close();
  auto store = records::OpenRecordStore(Path(), records::OpenMode::Existing);
  const std::vector<records::RecordSummary> all = store->List({});
  ASSERT_EQ(all.size(), 2U);
  // Start-ups alone: nothing calibrated or verified.
  for (const auto& summary : all) EXPECT_EQ(summary.outcome, records::Outcome::None) << summary.id;
}

// A station whose newest packs' CC offsets moved away from its history: the window says so at
// start, in the status bar and the Records dock, before the next pack is calibrated.
class TessaroDrifting : public TessaroRecording {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    {
      const auto store = records::OpenRecordStore(Path(), records::OpenMode::Write);
      const int offsets[] = {-1190, -1210, -1195, -1205, -1200, -1132, -1148, -1135, -1142, -1140};
      const records::TimePoint start = records::Now() - 3600 * 1000;
      for (int i = 0; i < 10; ++i) {
        records::Record r;
        r.id = records::NewRecordId();
        r.started = start + i * 60000;
        r.ended = r.started + 30000;
        r.meta = {"PK-" + std::to_string(i), "bench-1", "ann", "sim", "test"};
        r.outcome = records::Outcome::Pass;
        records::Entry e;
        e.seq = 1;
        e.kind = records::EntryKind::CcOffset;
        e.started = r.started + 1000;
        e.ended = r.started + 2000;
        e.result = records::EntryResult::Done;
        e.asLeft = records::Row{};
        (*e.asLeft)[8] = static_cast<std::uint8_t>((offsets[i] >> 8) & 0xFF);
        (*e.asLeft)[9] = static_cast<std::uint8_t>(offsets[i] & 0xFF);
        r.entries.push_back(e);
        store->PutRecord(r);
      }
    }
    TessaroRecording::SetUp();
  }
};

TEST_F(TessaroDrifting, WarnsAtStartInTheStatusBarAndTheRecordsDock) {
  ASSERT_NE(window_->recorder(), nullptr) << window_->recordsError().toStdString();
  auto* status = window_->findChild<QLabel*>(QStringLiteral("driftStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->isHidden());
  EXPECT_TRUE(status->toolTip().contains(QStringLiteral("Coulomb Counter Offset: "))) << status->toolTip().toStdString();
  auto* dock = window_->findChild<QLabel*>(QStringLiteral("driftWarning"));
  ASSERT_NE(dock, nullptr);
  EXPECT_FALSE(dock->isHidden());
  EXPECT_TRUE(dock->text().startsWith(QStringLiteral("Drift at station bench-1"))) << dock->text().toStdString();
}

TEST_F(TessaroRecording, NoDriftWarningForAStationWithoutHistory) {
  auto* status = window_->findChild<QLabel*>(QStringLiteral("driftStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isHidden());
}

#if defined(KV_RECORDS_POSTGRESQL)
// An upload to a line database that is away: the window goes on, says so with the password
// masked, and the records wait on the station.
class TessaroUploadAway : public TessaroRecording {
 protected:
  void SetUp() override {
    records_.uploadUrl = "postgresql://station07:s3cret@127.0.0.1:1/calrec?connect_timeout=2";
    TessaroRecording::SetUp();
  }
};

TEST_F(TessaroUploadAway, SaysSoWithThePasswordMaskedAndTheRecordsWait) {
  ASSERT_NE(window_->recorder(), nullptr);
  QAction* simulated = nullptr;
  for (QAction* action : window_->findChildren<QAction*>()) {
    if (action->text() == QStringLiteral("&Simulated gauge")) simulated = action;
  }
  ASSERT_NE(simulated, nullptr);
  simulated->trigger();  // a new start-up: the first record is closed and goes to the uploader
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window_->statusBar()->currentMessage().startsWith(QStringLiteral("Upload to ")); }, 20000));
  const QString message = window_->statusBar()->currentMessage();
  EXPECT_TRUE(message.contains(QStringLiteral("station07:***@"))) << message.toStdString();
  EXPECT_FALSE(message.contains(QStringLiteral("s3cret"))) << message.toStdString();
  EXPECT_EQ(Label("stateStatus"), QStringLiteral("Idle"));
  window_->close();
  auto store = records::OpenRecordStore(Path(), records::OpenMode::Existing);
  EXPECT_EQ(store->List({}).size(), 2U);
}
#endif

// A database that cannot be written: said in a box and the status bar, and no calibration
// reaches the gauge.
class TessaroUnwritableRecords : public TessaroRecording {
 protected:
  std::string Path() override {
    // A folder that is a file: not even root can create the database under it.
    QFile blocker(dir_.filePath(QStringLiteral("not-a-folder")));
    EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
    return dir_.filePath(QStringLiteral("not-a-folder/records.sqlite")).toStdString();
  }
  MessageBoxCloser boxes_;  // from before the window: it says so at once
};

TEST_F(TessaroUnwritableRecords, RefusesToCalibrateAndSaysWhy) {
  const MessageBoxCloser& boxes = boxes_;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes().empty(); }, 5000));
  EXPECT_EQ(window_->recorder(), nullptr);
  EXPECT_TRUE(window_->recordsError().contains(QStringLiteral("not-a-folder/records.sqlite")))
      << window_->recordsError().toStdString();
  EXPECT_EQ(Label("recordsStatus"), QStringLiteral("Records failed: calibration is off"));
  EXPECT_TRUE(window_->statusBar()->currentMessage().startsWith(QStringLiteral("Calibration records cannot be kept")))
      << window_->statusBar()->currentMessage().toStdString();
  ASSERT_EQ(boxes.boxes().size(), 1U);
  EXPECT_TRUE(boxes.boxes().front().text.contains(QStringLiteral("--no-records")));
  // Start-up ran (the gauge is shown), but the calibration buttons do not reach it.
  EXPECT_EQ(Panel(ctl::kMeasVoltage).text, "3990");
  const records::Row before = gauge_->DataFlashRow(0);
  ASSERT_TRUE(gauge_->SetBench("current", "0", nullptr));
  control().ClickTab(1);
  QCoreApplication::processEvents();
  EXPECT_FALSE(Widget("btnCalCCCounter")->isEnabled());
  ClickButton("btnCalCCCounter");
  EXPECT_FALSE(Panel(ctl::kDoneCC).visible);
  EXPECT_EQ(gauge_->DataFlashRow(0), before);
}

// The records dock over a database made with the records library.
class RecordsDockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("records.sqlite")).toStdString();
    auto store = records::OpenRecordStore(path_, records::OpenMode::Write);
    records::Row found{};
    found[0] = 0x10;
    records::Row left = found;
    left[9] = 0x22;  // somewhere in the constants
    const struct {
      const char* id;
      const char* started;
      const char* dut;
      const char* station;
      records::Outcome outcome;
    } heads[] = {
        {"00000000-0000-4000-8000-000000000001", "2026-12-10T08:00:00Z", "PK-1", "bench-1", records::Outcome::Pass},
        {"00000000-0000-4000-8000-000000000002", "2026-12-11T08:00:00Z", "PK-2", "bench-1", records::Outcome::Fail},
        {"00000000-0000-4000-8000-000000000003", "2026-12-11T09:00:00Z", "PK-3", "bench-1", records::Outcome::Pass},
        {"00000000-0000-4000-8000-000000000004", "2026-12-11T10:00:00Z", "PK-4", "bench-2", records::Outcome::Pass},
    };
    for (const auto& head : heads) {
      records::Record r;
      r.id = head.id;
      r.started = *records::ParseTime(head.started);
      r.ended = r.started + 60000;
      r.meta = {head.dut, head.station, "ann", "sim", "test"};
      r.outcome = head.outcome;
      records::Entry e;
      e.seq = 1;
      e.kind = records::EntryKind::CcOffset;
      e.started = r.started + 1000;
      e.ended = r.started + 3000;
      e.asFound = found;
      e.asLeft = left;
      e.result = head.outcome == records::Outcome::Pass ? records::EntryResult::Done : records::EntryResult::Failed;
      r.entries.push_back(e);
      store->PutRecord(r);
    }
    before_ = records::DecodeConstants(found);
    after_ = records::DecodeConstants(left);
  }
  QTemporaryDir dir_;
  std::string path_;
  std::vector<records::NamedText> before_;
  std::vector<records::NamedText> after_;
};

TEST_F(RecordsDockTest, ShowsThisStationsRecordsNewestFirstFiltersAndTheSelectedConstants) {
  RecordsDock dock(nullptr);
  dock.SetSource(path_, "bench-1");
  // The dock reads off the GUI thread: true once its last read has come.
  const auto read = [&] { return QTest::qWaitFor([&] { return !dock.reading() && !dock.filterPending(); }); };
  ASSERT_TRUE(read());
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& r : dock.shown()) out.push_back(r.meta.dut);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"PK-3", "PK-2", "PK-1"}));
  auto* list = dock.findChild<QTableWidget*>(QStringLiteral("recordList"));
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_EQ(list->item(0, 2)->text(), QStringLiteral("PK-3"));

  const struct {
    const char* dut;
    int outcome;  // index in the outcome box: 0 any, 1 pass, 2 fail
    const char* day;
    std::vector<std::string> shown;
  } cases[] = {
      {"PK-2", 0, nullptr, {"PK-2"}},
      {"", 1, nullptr, {"PK-3", "PK-1"}},
      {"", 2, nullptr, {"PK-2"}},
      {"", 0, "2026-12-10", {"PK-1"}},
      {"", 1, "2026-12-11", {"PK-3"}},
      {"PK-4", 0, nullptr, {}},  // another station's
      {"PK-", 0, nullptr, {"PK-3", "PK-2", "PK-1"}},  // part of a DUT finds it
      {"K-3", 0, nullptr, {"PK-3"}},
      {"%", 0, nullptr, {}},  // taken as typed, never as a pattern
  };
  auto* dut = dock.findChild<QLineEdit*>(QStringLiteral("dutFilter"));
  auto* outcome = dock.findChild<QComboBox*>(QStringLiteral("outcomeFilter"));
  auto* dayOn = dock.findChild<QCheckBox*>(QStringLiteral("dayFilterOn"));
  auto* day = dock.findChild<QDateEdit*>(QStringLiteral("dayFilter"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dut) + " " + std::to_string(c.outcome) + " " + (c.day ? c.day : "-"));
    dut->setText(QString::fromLatin1(c.dut));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dock.filterPending(); }));  // read once the typing pauses
    outcome->setCurrentIndex(c.outcome);
    if (c.day != nullptr) day->setDate(QDate::fromString(QString::fromLatin1(c.day), Qt::ISODate));
    dayOn->setChecked(c.day != nullptr);
    ASSERT_TRUE(read());  // the last filter's read wins over those it superseded
    EXPECT_EQ(ids(), c.shown);
    EXPECT_EQ(list->rowCount(), static_cast<int>(c.shown.size()));
  }

  // The selected record's constants before and after, side by side.
  dut->clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dock.filterPending(); }));
  outcome->setCurrentIndex(0);
  dayOn->setChecked(false);
  ASSERT_TRUE(read());
  list->setCurrentCell(2, 0);
  ASSERT_TRUE(read());
  auto* constants = dock.findChild<QTableWidget*>(QStringLiteral("constantsTable"));
  ASSERT_EQ(constants->rowCount(), static_cast<int>(before_.size()));
  bool changed = false;
  for (int row = 0; row < constants->rowCount(); ++row) {
    EXPECT_EQ(constants->item(row, 1)->text().toStdString(), before_[static_cast<std::size_t>(row)].name);
    EXPECT_EQ(constants->item(row, 2)->text().toStdString(), before_[static_cast<std::size_t>(row)].value);
    EXPECT_EQ(constants->item(row, 3)->text().toStdString(), after_[static_cast<std::size_t>(row)].value);
    changed = changed || constants->item(row, 2)->text() != constants->item(row, 3)->text();
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(constants->item(0, 0)->text(), QStringLiteral("1 cc-offset (done)"));

  // The figures of the records shown, as calrec report has them.
  auto* figure = dock.findChild<QComboBox*>(QStringLiteral("figureChoice"));
  ASSERT_GT(figure->count(), 0);
  ASSERT_FALSE(dock.report().groups.empty());
  EXPECT_EQ(dock.report().groups.front().records, 3);
  EXPECT_TRUE(dock.findChild<QLabel*>(QStringLiteral("figureText"))->text().startsWith(QStringLiteral("n ")));

  // Export: one CSV row per entry of the records the filters take, after its header.
  // Written off the GUI thread: the error ("" when written) once it is done.
  const auto exported = [&](const QString& file, RecordsDock::Format format) {
    std::optional<QString> error;
    dock.Export(file, format, [&](const QString& why) { error = why; });
    return QTest::qWaitFor([&] { return error.has_value(); }) ? *error : QStringLiteral("not done");
  };
  const QString csv = dir_.filePath(QStringLiteral("out.csv"));
  ASSERT_EQ(exported(csv, RecordsDock::Format::Csv), QString());
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 4);
  const QString jsonl = dir_.filePath(QStringLiteral("out.jsonl"));
  ASSERT_EQ(exported(jsonl, RecordsDock::Format::Jsonl), QString());
  EXPECT_TRUE(exported(dir_.filePath(QStringLiteral("no/such/folder.csv")), RecordsDock::Format::Csv)
                  .startsWith(QStringLiteral("Cannot write ")));
}

TEST_F(RecordsDockTest, SaysWhenThereAreNoRecordsYetOrTheyAreOff) {
  RecordsDock dock(nullptr);
  auto* message = dock.findChild<QLabel*>(QStringLiteral("recordsMessage"));
  EXPECT_EQ(message->text(), QStringLiteral("Records are off."));
  dock.SetSource(dir_.filePath(QStringLiteral("none.sqlite")).toStdString(), "bench-1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dock.reading(); }));
  EXPECT_TRUE(message->text().startsWith(QStringLiteral("No records yet in "))) << message->text().toStdString();
  EXPECT_TRUE(dock.shown().empty());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// One pack calibrated under an LC_NUMERIC: what leaves the panel as data (the chart's CSV without
// its wall-clock column, the record's typed and measured values, the Log's values), how the panel
// showed a temperature, and what the box said for an entry neither form reads.
struct DataOfARun {
  QStringList csv;
  std::vector<std::string> record;
  QString logValues;
  std::string panelTemperature;
  QString unreadableNote;
};

DataOfARun CalibrateUnder(const char* numeric) {
  DataOfARun data;
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, numeric);
  QTemporaryDir dir;
  std::string error;
  std::optional<Adapter> adapter = OpenAdapter({}, &error);
  VirtualClock clock;
  ProbeClock probe(clock);
  HostOptions options;
  options.pluginDir = TestAppDir() + QStringLiteral("/plugins");
  options.clock = &probe;
  options.timer = &clock;
  options.seconds = [&clock] { return clock.Elapsed(); };
  options.records.enabled = true;
  options.records.path = dir.filePath(QStringLiteral("records.sqlite")).toStdString();
  options.records.meta = {"PK-L", "bench-1", "ann", "sim", "test"};
  std::shared_ptr<SimulatedGauge> gauge = adapter->simulated;
  {
    MainWindow window(std::move(options), GaugeChoice{}, std::move(*adapter));
    window.show();
    QCoreApplication::processEvents();
    const std::string id = window.recorder()->recordId();
    ControlInstance& control = window.hosted()->control();
    auto click = [&](const char* name) {
      qobject_cast<QAbstractButton*>(window.hosted()->view()->findChild<QWidget*>(QString::fromLatin1(name)))->click();
      QCoreApplication::processEvents();
      window.UpdateStatus();
    };
    MessageBoxCloser boxes;
    // Typed in the C form, as a script or a habit types it, whatever the locale.
    control.SetCheck(ctl::kChkTemp0, 1);
    control.TypeText(ctl::kActualTemp0, "25.5");
    click("btnCalibrate");
    data.logValues = window.log()->lines().back().values;
    data.panelTemperature = control.FindControl(ctl::kMeasTemp0)->text;
    window.ReadGauge();
    const QString csv = dir.filePath(QStringLiteral("chart.csv"));
    window.chart()->ExportCsv(csv);
    QFile file(csv);
    file.open(QIODevice::ReadOnly);
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      data.csv.append(line.section(QLatin1Char(','), 0, 5));
    }
    // An entry neither form reads: the box says which.
    control.TypeText(ctl::kActualTemp0, "25.x");
    boxes.clear();
    click("btnCalibrate");
    if (!boxes.boxes().empty()) data.unreadableNote = boxes.boxes().front().informative;
    window.close();
    auto store = records::OpenRecordStore(dir.filePath(QStringLiteral("records.sqlite")).toStdString(),
                                          records::OpenMode::Existing);
    const std::optional<records::Record> record = store->Load(id);
    if (record && !record->entries.empty()) {
      for (const auto& v : record->entries.front().inputs) data.record.push_back(v.name + "=" + v.value);
      // When the values were read differs from run to run; the numbers must not.
      for (const auto& v : record->entries.front().measured) {
        if (v.name != "read at") data.record.push_back(v.name + "=" + v.value);
      }
    }
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  return data;
}

// Under a decimal comma the panel shows "25,50"; the chart, its CSV, the record and the Log hold
// the same numbers as under C, an entry typed "25.5" is taken, and an unreadable one is named.
TEST(TessaroLocale, ACommaDecimalLocaleKeepsTheSameNumbersAsC) {
  const DataOfARun c = CalibrateUnder("C");
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  std::setlocale(LC_NUMERIC, "C");
  const DataOfARun de = CalibrateUnder("de_DE.UTF-8");
  EXPECT_NE(de.panelTemperature.find(','), std::string::npos) << de.panelTemperature;
  EXPECT_EQ(c.panelTemperature.find(','), std::string::npos) << c.panelTemperature;
  ASSERT_GT(c.csv.size(), 2);
  EXPECT_EQ(de.csv, c.csv);
  EXPECT_FALSE(c.csv.back().section(QLatin1Char(','), 2, 2).isEmpty()) << c.csv.back().toStdString();
  ASSERT_FALSE(c.record.empty());
  EXPECT_EQ(de.record, c.record);
  EXPECT_NE(std::find(c.record.begin(), c.record.end(), "txtActualTemp(0)=25.5"), c.record.end());
  EXPECT_EQ(de.logValues, c.logValues);
  for (const DataOfARun* run : {&c, &de}) {
    EXPECT_EQ(run->unreadableNote, QStringLiteral("Not a number: txtActualTemp(0) \"25.x\"."));
  }
}

}  // namespace
}  // namespace kv

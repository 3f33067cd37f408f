// tessaro_screenshots FOLDER: tessaro's window in each state of the calibration job, one PNG
// each, for the README and for review (scripts/screenshots). The simulated gauge runs in
// virtual time; each operation is caught halfway through.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "activity.h"
#include "control/panel.h"
#include "main_window.h"
#include "records_dock.h"
#include "probe_clock.h"
#include "qt_test_support.h"
#include "sim/simulated_gauge.h"

namespace {

// The window has few colours: the 256 most frequent ones as an exact palette keep the PNG small
// (the rare anti-aliased rest falls to its nearest).
QImage Compact(const QImage& shot) {
  const QImage image = shot.convertToFormat(QImage::Format_RGB32);
  QHash<QRgb, int> count;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++count[image.pixel(x, y)];
  }
  QList<std::pair<int, QRgb>> frequent;
  for (auto it = count.cbegin(); it != count.cend(); ++it) frequent.append({it.value(), it.key()});
  std::sort(frequent.begin(), frequent.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  QList<QRgb> palette;
  for (qsizetype i = 0; i < std::min<qsizetype>(256, frequent.size()); ++i) palette.append(frequent[i].second);
  return image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
}

class Shooter {
 public:
  Shooter(QString folder, QString pluginDir) : folder_(std::move(folder)) {
    std::string error;
    std::optional<kv::Adapter> adapter = kv::OpenAdapter({}, &error);
    gauge_ = adapter->simulated;
    kv::HostOptions options;
    options.pluginDir = std::move(pluginDir);
    options.clock = &probe_;
    options.timer = &clock_;
    options.seconds = [this] { return clock_.Elapsed(); };
    // The job is recorded into a database of its own, for the records dock's picture.
    options.records.enabled = true;
    options.records.path = records_.filePath(QStringLiteral("records.sqlite")).toStdString();
    options.records.meta = {"PK-0042", "bench-1", "engineer", "sim", "screenshots"};
    window_ = std::make_unique<kv::MainWindow>(std::move(options), kv::GaugeChoice{}, std::move(*adapter));
    probe_.probe = [this] { Probe(); };
  }
  ~Shooter() { probe_.probe = nullptr; }
  Shooter(const Shooter&) = delete;
  Shooter& operator=(const Shooter&) = delete;

  bool loaded() const { return window_->loadError().isEmpty(); }
  int failures() const { return failures_; }

  // The next operation is caught halfway through and saved as `name`.
  void Catch(QString name) {
    pending_ = std::move(name);
    caught_ = false;
  }
  void Save(const QString& name, QWidget* widget = nullptr) {
    window_->UpdateStatus();
    const QImage image = Compact((widget != nullptr ? widget : window_.get())->grab().toImage());
    if (!image.save(QDir(folder_).filePath(name + QStringLiteral(".png")), "PNG", 9)) {
      std::fprintf(stderr, "tessaro_screenshots: cannot write %s.png\n", name.toUtf8().constData());
      ++failures_;
    }
  }

  void Run() {
    Catch(QStringLiteral("starting-up"));
    window_->resize(1366, 768);  // a bench laptop's screen
    window_->show();
    QCoreApplication::processEvents();
    window_->UpdateStatus();
    Save(QStringLiteral("idle"));

    Catch(QStringLiteral("reading"));
    window_->ReadGauge();
    control().ClickTab(1);
    gauge_->SetBench("current", "0", nullptr);
    Click("btnCalCCCounter", QStringLiteral("calibrating-cc-offset"));
    window_->ReadGauge();
    Click("btnBoardOffset", QStringLiteral("calibrating-board-offset"));
    window_->ReadGauge();
    gauge_->SetBench("current", "-2000", nullptr);
    Click("btnPackCurrent", QStringLiteral("calibrating-pack-current"));
    window_->ReadGauge();
    control().ClickTab(0);
    control().SetCheck(kv::ctl::kChkVoltage, 1);
    control().SetCheck(kv::ctl::kChkTemp0, 1);
    control().SetCheck(kv::ctl::kChkTemp1, 1);
    control().TypeText(kv::ctl::kActualTemp0, "25");
    control().TypeText(kv::ctl::kActualTemp1, "25");
    Click("btnCalibrate", QStringLiteral("calibrating-voltage-temperature"));
    window_->ReadGauge();
    Save(QStringLiteral("calibrated"));

    {
      // A gauge that does not leave calibration mode when the window asks it to: the window's
      // request to leave (after the status read) is lost, and its critical box answered.
      kv::MessageBoxCloser boxes;
      control().EnterCalibrationMode();
      gauge_->InjectFault(gauge_->transfers() + 2, kv::FaultKind::HostCode);
      window_->UpdateStatus();
      Save(QStringLiteral("in-calibration-mode"));
      control().ExitCalibrationMode();
      window_->UpdateStatus();
      (void)QTest::qWaitFor([&] { return !boxes.boxes().empty(); });  // shown once the operation has ended
    }

    {
      // A calibration the control refuses: the board offset while the load is on.
      kv::MessageBoxCloser boxes;
      control().ClickTab(1);
      Click("btnBoardOffset", QString());
      (void)QTest::qWaitFor([&] { return !boxes.boxes().empty(); });  // shown once the operation has ended
    }
    ShowLog();
    ShowNextPack();
    ShowRecords();
    ShowRestore();
  }

  // Restore as-found of the newest pack's record: the Log's line, the chart's mark, the panel
  // without its done marks.
  void ShowRestore() {
    if (auto* dock = window_->findChild<QDockWidget*>(QStringLiteral("recordsDock"))) dock->setFloating(false);
    window_->records()->Refresh();
    WaitForRecords();
    auto* list = window_->records()->findChild<QTableWidget*>(QStringLiteral("recordList"));
    auto* restore = window_->records()->findChild<QPushButton*>(QStringLiteral("restoreAsFound"));
    if (list == nullptr || restore == nullptr) return;
    list->setCurrentCell(0, 0);
    WaitForRecords();
    {
      kv::MessageBoxCloser yes(QMessageBox::Yes);
      restore->click();
    }
    QCoreApplication::processEvents();
    ShowLogAs(QStringLiteral("restored"));
  }

  // One pack calibrated through pack current and voltage/temperature, as the panel shows it in
  // the locale of the moment (a decimal comma under de_DE).
  void RunCalibratedOnly(const QString& name) {
    window_->resize(1366, 768);
    window_->show();
    QCoreApplication::processEvents();
    control().ClickTab(1);
    gauge_->SetBench("current", "-2000", nullptr);
    Click("btnPackCurrent", QString());
    control().ClickTab(0);
    control().SetCheck(kv::ctl::kChkTemp0, 1);
    control().TypeText(kv::ctl::kActualTemp0, "25.5");  // the C form, taken in any locale
    Click("btnCalibrate", QString());
    window_->ReadGauge();
    Save(name);
  }

  // The Log dock in front of the chart: every operation of the job, the refusal among them.
  void ShowLog() { ShowLogAs(QStringLiteral("log")); }
  void ShowLogAs(const QString& name) {
    auto* log = window_->findChild<QDockWidget*>(QStringLiteral("logDock"));
    log->raise();
    QCoreApplication::processEvents();
    Save(name);
    window_->findChild<QDockWidget*>(QStringLiteral("chartDock"))->raise();
  }

  // File › Next pack with the next DUT scanned, then its start-up.
  void ShowNextPack() {
    bool shot = false;
    QTimer scanner;
    QObject::connect(&scanner, &QTimer::timeout, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (shot || dialog == nullptr || dialog->objectName() != QStringLiteral("nextPackDialog")) return;
      shot = true;
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("dutEdit"));
      QTest::keyClicks(edit, QStringLiteral("PK-0043"));
      Save(QStringLiteral("next-pack"), dialog);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    scanner.start(5);
    window_->AskNextPack();
    QCoreApplication::processEvents();
    if (!shot) {
      std::fprintf(stderr, "tessaro_screenshots: no Next pack dialog\n");
      ++failures_;
    }
  }

  // A few more packs through pack current (each a start-up of its own, so a record of its
  // own), then the records dock with the latest record and the figures of them all.
  void ShowRecords() {
    const char* actual[] = {"-2000", "-1996", "-2005", "-2002", "-1998", "-2009", "-2001", "-1994"};
    int pack = 44;
    for (const char* current : actual) {
      window_->StartNextPack(QStringLiteral("PK-%1").arg(pack++, 4, 10, QLatin1Char('0')));
      QCoreApplication::processEvents();
      control().ClickTab(1);
      control().TypeText(kv::ctl::kActualCurrent, current);
      Click("btnPackCurrent", QString());
    }
    // The dock alone, floated to a size that shows it whole.
    auto* dock = window_->findChild<QDockWidget*>(QStringLiteral("recordsDock"));
    dock->show();
    dock->setFloating(true);
    dock->resize(1060, 470);
    QTest::qWait(500);  // the recording thread has stored the latest entry
    window_->records()->Refresh();
    WaitForRecords();
    // The calibration job's record, the oldest: four calibrations, constants before and after.
    if (auto* list = window_->records()->findChild<QTableWidget*>(QStringLiteral("recordList"))) {
      list->setCurrentCell(list->rowCount() - 1, 0);
    }
    WaitForRecords();
    QCoreApplication::processEvents();
    Save(QStringLiteral("records"), dock);
    if (auto* tabs = window_->records()->findChild<QTabWidget*>(QStringLiteral("recordTabs"))) tabs->setCurrentIndex(1);
    // The gain against the sample limits file's line: USL, LSL, Cpk and Ppk shown too.
    const QString limits = records_.filePath(QStringLiteral("line.limits"));
    QFile limitsFile(limits);
    if (limitsFile.open(QIODevice::WriteOnly)) limitsFile.write("CC Sense Resistor Gain = 0.4768+-0.05\n");
    limitsFile.close();
    QString error;
    if (!window_->records()->SetLimitsFile(limits, &error)) {
      std::fprintf(stderr, "tessaro_screenshots: %s\n", error.toUtf8().constData());
      ++failures_;
    }
    WaitForRecords();
    if (auto* figure = window_->records()->findChild<QComboBox*>(QStringLiteral("figureChoice"))) {
      const int gain = figure->findText(QStringLiteral("CC Sense Resistor Gain"));
      if (gain >= 0) figure->setCurrentIndex(gain);
    }
    QCoreApplication::processEvents();
    Save(QStringLiteral("records-charts"), dock);
    // The same values against their DUTs and against the time each record began.
    if (auto* x = window_->records()->findChild<QComboBox*>(QStringLiteral("xAxisChoice"))) {
      x->setCurrentIndex(2);
      QCoreApplication::processEvents();
      Save(QStringLiteral("records-charts-dut"), dock);
      x->setCurrentIndex(1);
      QCoreApplication::processEvents();
      Save(QStringLiteral("records-charts-time"), dock);
      x->setCurrentIndex(0);
    }
    // A value's record, opened as a click on its point opens it.
    window_->records()->OpenValueRecord(0);
    if (!QTest::qWaitFor([this] {
          return window_->records()->recordDetail() != nullptr && window_->records()->recordDetail()->isVisible();
        })) {
      std::fprintf(stderr, "tessaro_screenshots: the record's detail did not open\n");
      ++failures_;
    }
    if (QDialog* detail = window_->records()->recordDetail()) {
      Save(QStringLiteral("record-detail"), detail);
      detail->close();
    }
  }

 private:
  kv::ControlInstance& control() { return window_->hosted()->control(); }
  // The records dock reads off the GUI thread: its read (or its selected record's) has come.
  void WaitForRecords() {
    if (!QTest::qWaitFor([this] { return !window_->records()->reading(); })) {
      std::fprintf(stderr, "tessaro_screenshots: the records were not read\n");
      ++failures_;
    }
  }
  void Click(const char* button, QString name) {
    Catch(std::move(name));
    auto* widget = window_->hosted()->view()->findChild<QAbstractButton*>(QString::fromLatin1(button));
    if (widget != nullptr) widget->click();
    QCoreApplication::processEvents();
    window_->UpdateStatus();
  }
  void Probe() {
    if (caught_ || pending_.isEmpty()) return;
    const kv::Activity& activity = window_->activity();
    const std::optional<kv::Operation> current = activity.current();
    if (!current || activity.Elapsed(clock_.Elapsed()) < kv::ExpectedSeconds(*current) / 2) return;
    caught_ = true;
    Save(pending_);
  }

  QString folder_;
  QTemporaryDir records_;
  kv::VirtualClock clock_;
  kv::ProbeClock probe_{clock_};
  std::shared_ptr<kv::SimulatedGauge> gauge_;
  std::unique_ptr<kv::MainWindow> window_;
  QString pending_;
  bool caught_ = true;
  int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  if (argc != 3) {
    std::fprintf(stderr, "usage: tessaro_screenshots FOLDER APPDIR\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "tessaro_screenshots: cannot create %s\n", argv[1]);
    return 1;
  }
  Shooter shooter(folder, QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("plugins")));
  if (!shooter.loaded()) {
    std::fprintf(stderr, "tessaro_screenshots: the control does not load from %s\n", argv[2]);
    return 1;
  }
  shooter.Run();
  int failures = shooter.failures();
  // The same pack under a decimal comma, where the locale is there.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
    Shooter comma(folder, QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("plugins")));
    comma.RunCalibratedOnly(QStringLiteral("comma-locale"));
    failures += comma.failures();
    std::setlocale(LC_NUMERIC, "C");
  }
  return failures == 0 ? 0 : 1;
}

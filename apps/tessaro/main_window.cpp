// Tessaro's main window.
#include "main_window.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <iostream>

#include "bench_panel.h"
#include "bus_dialog.h"
#include "chart_dock.h"
#include "records_dock.h"
#include "records/station_drift.h"
#include "control/panel.h"
#include "control_catalog.h"
#include "formats/number_formats.h"
#include "gauge/calibration_mode_check.h"
#include "gauge/host_ops.h"
#include "smbus/i2c_address.h"
#include "smbus/i2c_dev_link.h"

namespace kv {

namespace {

constexpr int kStatusRefreshMs = 250;
constexpr int kUnattendedCheckMs = 50;
constexpr int kMessageMs = 8000;
constexpr int kProgressSteps = 1000;
constexpr int kChartHeight = 280;  // at first; the chart may be made smaller
const char* const kModuleFile = "libkv61730cal.so";
const char* const kTitle = "Tessaro";

QString FromStd(const std::string& text) { return QString::fromStdString(text); }
QString FromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The desktop icon (packaging/tessaro.svg), drawn here: Qt reads SVG only with a plugin the
// bench may not have. A battery pack with a check mark, the calibrated gauge.
QIcon TessaroIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 128.0, size / 128.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3c, 0x46, 0x50));
    painter.drawRoundedRect(QRectF(50, 8, 28, 12), 3, 3);
    painter.drawRoundedRect(QRectF(22, 18, 84, 104), 12, 12);
    painter.setBrush(QColor(0xe9, 0xee, 0xf2));
    painter.drawRoundedRect(QRectF(30, 26, 68, 88), 6, 6);
    painter.setBrush(QColor(0x7f, 0xc9, 0x7f));
    painter.drawRoundedRect(QRectF(30, 70, 68, 44), 6, 6);
    painter.drawRect(QRectF(30, 70, 68, 8));
    QPen check(QColor(0x1f, 0x7a, 0x3a), 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(check);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(40, 66), QPointF(56, 84), QPointF(90, 42)}));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QString Capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

}  // namespace

MainWindow::MainWindow(HostOptions options, GaugeChoice gauge, Adapter adapter)
    : options_(std::move(options)), gauge_(std::move(gauge)), form_(std::make_shared<HostForm>(std::move(adapter))) {
  sinceCreated_.start();
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowIcon(TessaroIcon());
  tabs_ = new QTabWidget(this);
  tabs_->setDocumentMode(false);
  setCentralWidget(tabs_);

  benchDock_ = new QDockWidget(QStringLiteral("Bench"), this);
  benchDock_->setObjectName(QStringLiteral("benchDock"));
  auto* benchArea = new QScrollArea(benchDock_);
  benchArea->setFrameShape(QFrame::NoFrame);
  benchArea->setWidgetResizable(true);
  bench_ = new BenchPanel(benchArea);
  benchArea->setWidget(bench_);
  benchDock_->setWidget(benchArea);
  addDockWidget(Qt::RightDockWidgetArea, benchDock_);
  bench_->SetGauge(form_->adapter().simulated);
  benchDock_->setVisible(form_->adapter().simulated != nullptr);

  chartDock_ = new QDockWidget(QStringLiteral("Chart"), this);
  chartDock_->setObjectName(QStringLiteral("chartDock"));
  chart_ = new ChartDock(chartDock_);
  chartDock_->setWidget(chart_);
  addDockWidget(Qt::BottomDockWidgetArea, chartDock_);

  recordsDock_ = new QDockWidget(QStringLiteral("Records"), this);
  recordsDock_->setObjectName(QStringLiteral("recordsDock"));
  // In a scroll area like the bench: the dock never holds the window at a size.
  auto* recordsArea = new QScrollArea(recordsDock_);
  recordsArea->setFrameShape(QFrame::NoFrame);
  recordsArea->setWidgetResizable(true);
  records_ = new RecordsDock(recordsArea);
  recordsArea->setWidget(records_);
  recordsDock_->setWidget(recordsArea);
  addDockWidget(Qt::BottomDockWidgetArea, recordsDock_);
  // Beside the chart, shown from View › Records: the panel and the chart come first.
  tabifyDockWidget(chartDock_, recordsDock_);
  recordsDock_->hide();
  connect(recordsDock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible) records_->Refresh();
  });

  form_->SetTransferHook([this] { TransferStarting(); });
  BuildMenus();
  BuildStatusBar();
  LoadControl();
  OpenRecords();
  WatchButtons();
  MarkAdapter();
  FitPanel();
  RestoreLayout();
  UpdateStatus();

  if (!options_.screenshotPath.isEmpty()) {
    // Nobody is there to close a box: each one is written to standard error and closed.
    connect(&unattendedTimer_, &QTimer::timeout, this, &MainWindow::CloseUnattendedBoxes);
    unattendedTimer_.start(kUnattendedCheckMs);
  }
}

MainWindow::~MainWindow() {
  if (hosted_) hosted_->view()->removeEventFilter(this);
  qApp->removeEventFilter(this);
  form_->SetTransferHook(nullptr);
  hosted_.reset();
}

double MainWindow::Now() const {
  if (options_.seconds) return options_.seconds();
  return static_cast<double>(sinceCreated_.nsecsElapsed()) / 1e9;
}

void MainWindow::LoadControl() {
  loader_.setFileName(QDir(options_.pluginDir).absoluteFilePath(QString::fromUtf8(kModuleFile)));
  QObject* instance = loader_.instance();
  if (instance == nullptr) {
    loadError_ = QStringLiteral("Cannot load the calibration control: %1").arg(loader_.errorString());
  } else if ((plugin_ = qobject_cast<ControlPlugin*>(instance)) == nullptr) {
    loadError_ = QStringLiteral("Cannot load the calibration control: %1 does not offer it").arg(loader_.fileName());
  }
  if (plugin_ == nullptr) {
    auto* label = new QLabel(loadError_, tabs_);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    tabs_->addTab(label, QStringLiteral("Control"));
    return;
  }

  // The panel keeps its size to the pixel; a smaller window scrolls it.
  area_ = new QScrollArea(tabs_);
  area_->setObjectName(QStringLiteral("controlArea"));
  area_->setFrameShape(QFrame::NoFrame);
  area_->setWidgetResizable(false);
  area_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hosted_ = plugin_->CreateControl(area_, options_.clock, options_.timer);
  QWidget* view = hosted_->view();
  area_->setWidget(view);
  // Around the panel, the page continues in the panel's own colour.
  QPalette palette = area_->palette();
  palette.setColor(QPalette::Window, view->palette().color(QPalette::Window));
  area_->setPalette(palette);
  area_->viewport()->setPalette(palette);
  area_->viewport()->setAutoFillBackground(true);
  tabs_->addTab(area_, FromStd(hosted_->control().Caption()));
  if (options_.trace != nullptr) form_->SetTrace(options_.trace, [this] { return Now(); }, options_.traceBus);
  view->installEventFilter(this);
}

// A calibration button announces its operation as it goes down; the click that follows starts
// it. A press that ends off the button is withdrawn once the event loop is back.
void MainWindow::WatchButtons() {
  if (!hosted_) return;
  for (auto* button : hosted_->view()->findChildren<QAbstractButton*>()) {
    const std::optional<Operation> operation = OperationOfButton(button->objectName().toStdString());
    if (!operation) continue;
    const std::string name = button->objectName().toStdString();
    connect(button, &QAbstractButton::pressed, this, [this, operation, name] {
      activity_.Announce(*operation);
      if (recorder_) recorder_->CalibrationPressed(name);
    });
    // After the view's own connection: the click has run the calibration to its end.
    connect(button, &QAbstractButton::clicked, this, [this] {
      // Inside the calibration's entry, so that a gauge left in calibration mode is said there.
      if (hosted_ && activity_.running() && !modeChecked_) CheckCalibrationMode();
      if (!recorder_ || !hosted_) return;
      recorder_->CalibrationClicked(hosted_->control());
      if (!recorder_->failure().isEmpty()) RecordsFailed(recorder_->failure());
      RefreshRecordsSoon();
    });
    connect(button, &QAbstractButton::released, this, [this] {
      QTimer::singleShot(0, this, [this] {
        if (!activity_.running()) activity_.Withdraw();
      });
    });
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A Show that the program raised (not the window system restoring a minimised window).
  // The view's events may pass here twice (its own filter and the application's): one start-up.
  if (hosted_ && watched == hosted_->view() && event->type() == QEvent::Show && !event->spontaneous() &&
      !showQueued_) {
    showQueued_ = true;
    QTimer::singleShot(0, this, &MainWindow::ShowControl);
  }
  if (event->type() == QEvent::Show) MessageShown(watched);
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::RequestClose(int signal) {
  if (signal != 0 && exitStatus_ == 0) exitStatus_ = 128 + signal;
  // The window outlives the running operation: closing now would cut it short.
  if (hosted_ && hosted_->control().Busy()) {
    if (!closePending_) {
      closePending_ = true;
      statusBar()->showMessage(
          QStringLiteral("Finishing the operation with the gauge; Tessaro closes when it has finished."));
      // Nobody answers a box any more: each is written to standard error and closed.
      connect(&unattendedTimer_, &QTimer::timeout, this, &MainWindow::CloseUnattendedBoxes, Qt::UniqueConnection);
      unattendedTimer_.start(kUnattendedCheckMs);
    }
    return;
  }
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (hosted_ && hosted_->control().Busy()) {
    // A close request while the control talks to the gauge waits for the operation's end: a
    // data-flash row half written, or a gauge left in calibration mode, is worse than a window
    // that stays a few seconds longer.
    event->ignore();
    RequestClose();
    return;
  }
  SaveLayout();
  if (recorder_) {
    recorder_->Close();
    if (!recorder_->failure().isEmpty()) std::cerr << "tessaro: " << recorder_->failure().toStdString() << '\n';
  }
  if (!form_->traceError().empty() && exitStatus_ == 0) exitStatus_ = 1;
  QMainWindow::closeEvent(event);
  // Ends the application's event loop with the window's status. Only when one runs: Qt keeps
  // an exit asked for outside any loop and ends the next loop at once (a message box's).
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitStatus_);
}

void MainWindow::ShowControl() {
  showQueued_ = false;
  if (!hosted_) return;
  // The control would refuse the start-up; no start-up is announced or recorded, and no box is shown.
  if (hosted_->control().Busy()) return;
  activity_.Announce(Operation::StartUp);
  std::shared_ptr<HostLink> link = form_;
  // Each start-up is a record of its own; without a database the control is attached
  // unrecorded and its panel stays closed to the operator.
  const bool recording = recorder_ && recordsError_.isEmpty() && recorder_->StartingUp();
  if (recorder_ && !recorder_->failure().isEmpty()) RecordsFailed(recorder_->failure());
  if (recording) link = recorder_->Wrap(form_);
  hosted_->control().AttachToHost(link);
  if (recording) {
    recorder_->StartedUp(hosted_->control());
    RefreshRecordsSoon();
  }
  activity_.Withdraw();
  UpdateStatus();
  if (!options_.screenshotPath.isEmpty() && !screenshotTaken_) {
    screenshotTaken_ = true;
    QTimer::singleShot(0, this, &MainWindow::SaveScreenshot);
  }
}

void MainWindow::ReadGauge() {
  if (!hosted_) return;
  // The control would refuse the read with its box; the window says so in the status bar and announces no read.
  if (hosted_->control().Busy()) {
    statusBar()->showMessage(QStringLiteral("The control is working with the gauge: read it when it has finished."),
                             kMessageMs);
    return;
  }
  activity_.Announce(Operation::Reading);
  hosted_->control().ReadandDisplayAllDeviceDataonDisplay();
  activity_.Withdraw();
  UpdateStatus();
}

void MainWindow::TransferStarting() {
  if (!hosted_ || activity_.running() || !hosted_->control().Busy()) return;
  activity_.Begin(Now());
  modeChecked_ = false;
  if (recorder_ && IsCalibration(*activity_.current())) recorder_->CalibrationBegan(hosted_->control());
  errorsSeen_ = form_->failures();
  if (hosted_) hosted_->view()->setCursor(Qt::BusyCursor);
  UpdateStatus();
}

void MainWindow::OperationEnded(Operation operation) {
  if (hosted_) hosted_->view()->unsetCursor();
  if (form_->failures() != errorsSeen_) {
    lastError_ = QStringLiteral("%1: %2 in %3")
                     .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")),
                          FromStd(DescribeHostCode(form_->adapter(), form_->lastError())), FromStd(form_->lastFailedTransfer()));
  } else {
    lastError_.clear();
  }
  const double now = Now();
  if (IsCalibration(operation)) chart_->AddMark(now, Capitalised(FromStd(OperationText(operation))));
  if (hosted_) {
    const ControlInstance& control = hosted_->control();
    auto text = [&](std::string_view name) {
      const Control* c = control.FindControl(name);
      return c != nullptr ? FromStd(c->text) : QString();
    };
    chart_->AddReading(now, text(ctl::kMeasVoltage), text(ctl::kMeasTemp0), text(ctl::kMeasTemp1),
                       text(ctl::kMeasCurrent), IsCalibration(operation));
  }
  if (!modeChecked_) CheckCalibrationMode();
  modeChecked_ = false;
  if (closePending_) {
    closePending_ = false;
    QTimer::singleShot(0, this, [this] { RequestClose(); });
  }
}

// Once after each operation: a gauge left in calibration mode gives wrong readings until it leaves it.
void MainWindow::CheckCalibrationMode() {
  modeChecked_ = true;
  if (!hosted_) return;
  const std::vector<ContextField> context = hosted_->control().ContextFields();
  if (ContextNumber(context, "targetAddress") == 0) return;
  Clock& clock = options_.clock != nullptr ? *options_.clock : checkClock_;
  const CalibrationMode mode = LeaveCalibrationModeIfOn(*form_, clock, CalibrationModeToggleOf(context));
  activity_.SetInCalibrationMode(mode == CalibrationMode::On);
  const QString warning = QStringLiteral("Warning: the gauge is still in calibration mode.");
  if (mode == CalibrationMode::On) {
    statusBar()->showMessage(warning);
    const QString text = FromStd(std::string(CalibrationModeWarning(mode)));
    std::cerr << "tessaro: " << text.toStdString() << '\n';
    // The record hears of it now, inside the calibration's entry; the box follows once the
    // click has returned.
    if (recorder_) recorder_->LeftInCalibrationMode(text.toStdString(), kTitle);
    QTimer::singleShot(0, this, [this, text] { QMessageBox::critical(this, QString::fromUtf8(kTitle), text); });
  } else if (statusBar()->currentMessage() == warning) {
    statusBar()->clearMessage();
  }
}

QString MainWindow::Identity() const {
  if (!hosted_) return {};
  const std::vector<ContextField> context = hosted_->control().ContextFields();
  if (ContextText(context, "devicePiece").empty()) return {};
  return QStringLiteral("%1, firmware %2, build %3, version %4")
      .arg(FromStd(ContextText(context, "devicePiece")), FromStd(ContextText(context, "firmwarePiece")),
           FromStd(ContextText(context, "buildPiece")), FromStd(ContextText(context, "versionPiece")));
}

QString MainWindow::traceError() const {
  if (form_->traceError().empty()) return {};
  return QStringLiteral("trace %1: %2").arg(options_.traceName, FromStd(form_->traceError()));
}

void MainWindow::UpdateStatus() {
  if (activity_.running() && hosted_ && !hosted_->control().Busy()) {
    if (const std::optional<Operation> ended = activity_.End()) OperationEnded(*ended);
  }
  const double now = Now();
  const QString state = Capitalised(FromStd(activity_.Describe(now)));
  stateLabel_->setText(state);
  setWindowTitle(QStringLiteral("%1 \u2014 %2").arg(QString::fromUtf8(kTitle), state));
  if (const std::optional<Operation> current = activity_.current()) {
    const double share = activity_.Elapsed(now) / ExpectedSeconds(*current);
    progress_->setValue(static_cast<int>(std::min(1.0, share) * kProgressSteps));
    progress_->setVisible(true);
  } else {
    progress_->setVisible(false);
  }
  if (readAction_ != nullptr) readAction_->setEnabled(hosted_ != nullptr && !activity_.running());

  QString adapter = FromStd(form_->adapter().description);
  const std::int64_t targetAddress = hosted_ ? ContextNumber(hosted_->control().ContextFields(), "targetAddress") : 0;
  if (targetAddress != 0) {
    // The 7-bit address, as --address and the bus dialog take it; the control's own 8-bit form
    // (0x17 for 0x0B) only where it is no 8-bit address.
    const auto sevenBit = SevenBitFromControlAddress(static_cast<std::int16_t>(targetAddress));
    adapter += QStringLiteral(", address ") +
               FromStd(HexCode(sevenBit ? *sevenBit : static_cast<unsigned>(targetAddress) & 0xFFU));
  }
  const QString identity = Identity();
  if (!identity.isEmpty()) adapter += QStringLiteral(": ") + identity;
  adapterLabel_->setText(adapter);
  transfersLabel_->setText(QStringLiteral("Transfers: %1").arg(form_->transfers()));
  if (!form_->traceError().empty()) {
    errorLabel_->setText(Capitalised(traceError()) + QStringLiteral(" (Tessaro exits with status 1)"));
  } else {
    errorLabel_->setText(lastError_.isEmpty() ? QStringLiteral("Last error: none")
                                              : QStringLiteral("Last error at %1").arg(lastError_));
  }
}

void MainWindow::BuildMenus() {
  // Access keys the panel's own buttons do not use (B, C, P, V), so Alt+key always reaches them.
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("E&xit"), QKeySequence::Quit, this, &QWidget::close);

  QMenu* adapter = menuBar()->addMenu(QStringLiteral("&Adapter"));
  adapterGroup_ = new QActionGroup(this);
  simulatedAction_ = adapter->addAction(QStringLiteral("&Simulated gauge"), this, [this] { SwitchAdapter({}); });
  scenarioAction_ = adapter->addAction(QStringLiteral("Simulated gauge from s&cenario..."), this,
                                       &MainWindow::ChooseScenario);
  busAction_ = adapter->addAction(QStringLiteral("&I2C bus..."), this, &MainWindow::ChooseBus);
  for (QAction* action : {simulatedAction_, scenarioAction_, busAction_}) {
    action->setCheckable(true);
    adapterGroup_->addAction(action);
  }

  QMenu* gauge = menuBar()->addMenu(QStringLiteral("&Gauge"));
  readAction_ = gauge->addAction(QStringLiteral("&Read gauge"), QKeySequence(Qt::Key_F5), this, &MainWindow::ReadGauge);
  readAction_->setObjectName(QStringLiteral("readGauge"));
  QToolBar* tools = addToolBar(QStringLiteral("Gauge"));
  tools->setObjectName(QStringLiteral("gaugeToolBar"));
  tools->addAction(readAction_);

  QMenu* view = menuBar()->addMenu(QStringLiteral("Vie&w"));
  QAction* bench = benchDock_->toggleViewAction();
  bench->setText(QStringLiteral("B&ench"));
  view->addAction(bench);
  QAction* chart = chartDock_->toggleViewAction();
  chart->setText(QStringLiteral("C&hart"));
  view->addAction(chart);
  QAction* recordsView = recordsDock_->toggleViewAction();
  recordsView->setText(QStringLiteral("&Records"));
  view->addAction(recordsView);
  QAction* toolbar = tools->toggleViewAction();
  toolbar->setText(QStringLiteral("&Toolbar"));
  view->addAction(toolbar);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&Installed controls..."), this, &MainWindow::ShowInstalledControls);
  help->addAction(QStringLiteral("&About Tessaro"), this, &MainWindow::ShowAbout);
}

void MainWindow::OpenRecords() {
  if (!options_.records.enabled) return;
  // Before this run's record exists: the run rules the station's newest records break.
  const std::string path = options_.records.path.empty() ? records::DefaultRecordsPath() : options_.records.path;
  const std::vector<records::Drift> drift =
      records::RecentDriftAt(path, options_.records.meta.station, records::Now());
  recorder_ = Recorder::Open(options_.records, &recordsError_);
  if (!recorder_) {
    RecordsFailed(recordsError_);
    return;
  }
  if (!drift.empty()) WarnOfDrift(drift);
  records_->SetSource(recorder_->path(), recorder_->meta().station);
  recordsLabel_->setText(QStringLiteral("Records: on"));
  recordsLabel_->setToolTip(QString::fromStdString(recorder_->path()));
  recorder_->SetUploadNote([this](const QString& line) {
    std::cerr << "tessaro: " << line.toStdString() << '\n';
    statusBar()->showMessage(Capitalised(line), kMessageMs);
  });
  // Every message box the control shows, seen as it opens.
  qApp->installEventFilter(this);
}

void MainWindow::WarnOfDrift(const std::vector<records::Drift>& drift) {
  QStringList lines;
  for (const records::Drift& d : drift) lines << QString::fromStdString(records::DriftText(d));
  const QString station = QString::fromStdString(options_.records.meta.station);
  driftLabel_->setText(QStringLiteral("Drift: check the bench"));
  driftLabel_->setToolTip(lines.join(QLatin1Char('\n')));
  driftLabel_->show();
  records_->ShowDrift(station, lines);
  statusBar()->showMessage(QStringLiteral("Drift at station %1: %2. Check the bench before the next pack.")
                               .arg(station, lines.join(QStringLiteral("; "))));
  for (const QString& line : lines) std::cerr << "tessaro: drift: " << line.toStdString() << '\n';
}

void MainWindow::MessageShown(QObject* watched) {
  auto* box = qobject_cast<QMessageBox*>(watched);
  if (box == nullptr) return;
  // A failed identification on a bridge that cannot send the identification writes: the cause
  // stands beneath the control's own words.
  for (const std::string& note : NotesFollowingMessage(form_->adapter(), box->text().toStdString())) {
    if (box->informativeText().contains(FromStd(note))) continue;  // a Show seen twice
    box->setInformativeText(FromStd(note));
    statusBar()->showMessage(Capitalised(FromStd(note)));
    std::cerr << "tessaro: " << note << '\n';
  }
  if (!recorder_) return;
  recorder_->MessageShown(box->text(), box->windowTitle(),
                          box->icon() == QMessageBox::Critical ? MessageIcon::Critical : MessageIcon::None);
}

void MainWindow::RefreshRecordsSoon() {
  constexpr int kStoredMs = 500;  // the recording thread commits within milliseconds
  if (recordsDock_->isVisible()) QTimer::singleShot(kStoredMs, records_, &RecordsDock::Refresh);
}

void MainWindow::RecordsFailed(const QString& why) {
  if (recordsError_.isEmpty()) recordsError_ = why;
  if (area_ != nullptr) area_->setEnabled(false);
  if (recordsLabel_->text().startsWith(QStringLiteral("Records failed"))) return;  // said once
  recordsLabel_->setText(QStringLiteral("Records failed: calibration is off"));
  recordsLabel_->setToolTip(recordsError_);
  const QString text = recordsError_ + QStringLiteral(
                                           "\n\nA pack is not calibrated unrecorded: the panel is closed. Choose "
                                           "another database with --records PATH, or run with --no-records.");
  statusBar()->showMessage(recordsError_);
  std::cerr << "tessaro: " << recordsError_.toStdString() << '\n';
  QTimer::singleShot(0, this, [this, text] { QMessageBox::critical(this, QString::fromUtf8(kTitle), text); });
}

void MainWindow::ShowAbout() {
  QMessageBox::about(this, QStringLiteral("About Tessaro"),
                     QStringLiteral("Tessaro %1\n\nTessaro hosts the kv61730 calibration control and the SMBus "
                                    "adapter it drives: a simulated gauge or a Linux I2C bus.\n\n"
                                    "License GPL-3.0-or-later.")
                         .arg(QCoreApplication::applicationVersion()));
}

void MainWindow::BuildStatusBar() {
  stateLabel_ = new QLabel(this);
  progress_ = new QProgressBar(this);
  adapterLabel_ = new QLabel(this);
  transfersLabel_ = new QLabel(this);
  errorLabel_ = new QLabel(this);
  stateLabel_->setObjectName(QStringLiteral("stateStatus"));
  progress_->setObjectName(QStringLiteral("operationProgress"));
  progress_->setRange(0, kProgressSteps);
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(120);
  adapterLabel_->setObjectName(QStringLiteral("adapterStatus"));
  transfersLabel_->setObjectName(QStringLiteral("transfersStatus"));
  errorLabel_->setObjectName(QStringLiteral("errorStatus"));
  // Permanent: a message (a close that waits, a warning) shows beside them, never over them.
  statusBar()->addPermanentWidget(stateLabel_);
  statusBar()->addPermanentWidget(progress_);
  statusBar()->addPermanentWidget(adapterLabel_);
  statusBar()->addPermanentWidget(transfersLabel_);
  statusBar()->addPermanentWidget(errorLabel_);
  recordsLabel_ = new QLabel(QStringLiteral("Records: off"), this);
  recordsLabel_->setObjectName(QStringLiteral("recordsStatus"));
  statusBar()->addPermanentWidget(recordsLabel_);
  driftLabel_ = new QLabel(this);
  driftLabel_->setObjectName(QStringLiteral("driftStatus"));
  driftLabel_->setStyleSheet(QStringLiteral("color: #b00; font-weight: bold"));
  driftLabel_->hide();
  statusBar()->addPermanentWidget(driftLabel_);
  connect(&statusTimer_, &QTimer::timeout, this, &MainWindow::UpdateStatus);
  statusTimer_.start(kStatusRefreshMs);
}

// At first the window shows the whole panel and the chart where the screen has room; smaller,
// the panel scrolls.
void MainWindow::FitPanel() {
  if (area_ == nullptr) return;
  area_->setMinimumSize(hosted_->view()->size());
  chart_->setMinimumHeight(kChartHeight);
  QSize fit = minimumSizeHint().expandedTo(sizeHint());
  area_->setMinimumSize(0, 0);
  chart_->setMinimumHeight(0);
  // The offscreen platform's screen is a nominal one: a screenshot there shows the whole panel.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen != nullptr && QGuiApplication::platformName() != QLatin1String("offscreen")) {
    fit = fit.boundedTo(screen->availableGeometry().size());
  }
  resize(fit);
  resizeDocks({chartDock_}, {kChartHeight}, Qt::Vertical);
}

void MainWindow::RestoreLayout() {
  if (options_.settingsFile.isEmpty()) return;
  const QSettings settings(options_.settingsFile, QSettings::IniFormat);
  restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
  restoreState(settings.value(QStringLiteral("window/state")).toByteArray());
  // The bench only exists for a simulated gauge, whatever the last run left.
  if (form_->adapter().simulated == nullptr) benchDock_->setVisible(false);
}

void MainWindow::SaveLayout() {
  if (options_.settingsFile.isEmpty()) return;
  QSettings settings(options_.settingsFile, QSettings::IniFormat);
  settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
  settings.setValue(QStringLiteral("window/state"), saveState());
}

void MainWindow::MarkAdapter() {
  QAction* current = gauge_.kind == GaugeChoice::Kind::I2c ? busAction_
                     : gauge_.path.empty()               ? simulatedAction_
                                                         : scenarioAction_;
  current->setChecked(true);
}

void MainWindow::SwitchAdapter(const GaugeChoice& choice) {
  // The running operation keeps the gauge it started on: the window's own adapter stays too.
  if (hosted_ && hosted_->control().Busy()) {
    statusBar()->showMessage(QStringLiteral("The control is working with the gauge: change the adapter when it has finished."),
                             kMessageMs);
    MarkAdapter();
    return;
  }
  std::string error;
  // The window's own bus holds that bus's lock: it lets the bus go before opening it again, and
  // takes it back (or, failing that, the simulated gauge) when the new choice does not open.
  const bool sameBus = choice.kind == GaugeChoice::Kind::I2c && gauge_.kind == GaugeChoice::Kind::I2c &&
                       choice.path == gauge_.path;
  if (sameBus) form_->SetAdapter(*OpenAdapter(GaugeChoice{}, &error));
  std::optional<Adapter> adapter = OpenAdapter(choice, &error);
  if (!adapter) {
    QMessageBox::warning(this, QString::fromUtf8(kTitle), FromStd(error));
    if (sameBus) {
      std::string again;
      std::optional<Adapter> previous = OpenAdapter(gauge_, &again);
      if (!previous) gauge_ = GaugeChoice{};
      form_->SetAdapter(previous ? std::move(*previous) : *OpenAdapter(gauge_, &again));
      bench_->SetGauge(form_->adapter().simulated);
      benchDock_->setVisible(form_->adapter().simulated != nullptr);
      UpdateStatus();
    }
    MarkAdapter();
    return;
  }
  for (const std::string& note : adapter->notes) {
    QMessageBox::information(this, QString::fromUtf8(kTitle), Capitalised(FromStd(note)));
  }
  gauge_ = choice;
  if (recorder_) recorder_->SetGauge(GaugeName(gauge_));
  form_->SetAdapter(std::move(*adapter));
  bench_->SetGauge(form_->adapter().simulated);
  benchDock_->setVisible(form_->adapter().simulated != nullptr);
  lastError_.clear();
  MarkAdapter();
  UpdateStatus();
  // Shown again on the new gauge: the control identifies and configures it afresh.
  if (hosted_ && hosted_->view()->isVisible()) ShowControl();
}

void MainWindow::ChooseScenario() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Simulated gauge from scenario"),
                                                    QString(), QStringLiteral("Scenario files (*.ini);;All files (*)"));
  if (path.isEmpty()) {
    MarkAdapter();
    return;
  }
  SwitchAdapter({GaugeChoice::Kind::Simulated, path.toStdString(), std::nullopt});
}

void MainWindow::ChooseBus() {
  BusDialog dialog(ListI2cBuses(QStringLiteral("/sys/class/i2c-dev")), gauge_, options_.address, this);
  if (dialog.exec() != QDialog::Accepted) {
    MarkAdapter();
    return;
  }
  options_.address = dialog.address();
  if (!dialog.verdict().isEmpty()) {
    statusBar()->showMessage(QStringLiteral("%1: %2").arg(FromStd(dialog.choice().path), dialog.verdict()), kMessageMs);
  }
  SwitchAdapter(dialog.choice());
}

void MainWindow::ShowInstalledControls() {
  QStringList lines;
  for (const ControlEntry& entry : ListControls(options_.pluginDir))
    lines.append(QDir(options_.pluginDir).relativeFilePath(entry.file) + QStringLiteral(": ") + DescribeControl(entry));
  if (lines.isEmpty()) lines.append(QStringLiteral("No controls are installed in %1.").arg(options_.pluginDir));
  QMessageBox::information(this, QStringLiteral("Installed controls"), lines.join(QLatin1Char('\n')));
}

void MainWindow::CloseUnattendedBoxes() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) return;
  std::cerr << "tessaro: " << box->windowTitle().toStdString() << ": " << box->text().toStdString() << '\n';
  if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
    ok->click();
  } else {
    box->reject();
  }
}

void MainWindow::SaveScreenshot() {
  UpdateStatus();
  const bool saved = grab().save(options_.screenshotPath, "PNG");
  if (!saved) std::cerr << "tessaro: cannot write screenshot " << options_.screenshotPath.toStdString() << '\n';
  if (!form_->traceError().empty()) std::cerr << "tessaro: " << traceError().toStdString() << '\n';
  QCoreApplication::exit(!saved || !form_->traceError().empty() ? 1 : 0);
}

}  // namespace kv

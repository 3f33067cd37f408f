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
#include <QShortcut>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <iostream>

#include "bench_panel.h"
#include "instruments_dock.h"
#include "records/reference_register.h"
#include "bus_dialog.h"
#include "chart_dock.h"
#include "elided_label.h"
#include "host_dialogs.h"
#include "log_dock.h"
#include "next_pack_dialog.h"
#include "as_found_restore.h"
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
constexpr int kChartReadable = 220;  // the chart's toolbar and a plot whose axes keep their ticks
// Before the window manager has framed the window: room for a title bar and borders.
constexpr int kFrameGuessWidth = 16;
constexpr int kFrameGuessHeight = 48;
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

// The Log dock's name of an operation: "start-up", "reading", "CC offset", ...
QString LogName(Operation operation) {
  switch (operation) {
    case Operation::StartUp: return QStringLiteral("start-up");
    case Operation::Reading: return QStringLiteral("reading");
    case Operation::VoltageTemperature: return QStringLiteral("voltage/temperature");
    case Operation::CcOffset: return QStringLiteral("CC offset");
    case Operation::BoardOffset: return QStringLiteral("board offset");
    case Operation::PackCurrent: return QStringLiteral("pack current");
  }
  return {};
}

// A written row that reads back otherwise: the control's words for it.
bool SaysVerifyFailed(const QString& text) { return text.contains(QLatin1String("failed verification")); }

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

  instrumentsDock_ = new QDockWidget(QStringLiteral("Instruments"), this);
  instrumentsDock_->setObjectName(QStringLiteral("instrumentsDock"));
  InstrumentsDock::Hooks hooks;
  hooks.control = [this]() -> ControlInstance* { return hosted_ ? &hosted_->control() : nullptr; };
  // The register lives in the records file; without records there is none in use.
  hooks.register_ = [this] {
    return recorder_ ? records::ListReferences(recorder_->path()) : std::vector<records::Reference>{};
  };
  hooks.note = [this](const QString& text) { statusBar()->showMessage(text, kMessageMs); };
  // In a scroll area like the bench: the dock never holds the window at a size.
  auto* instrumentsArea = new QScrollArea(instrumentsDock_);
  instrumentsArea->setFrameShape(QFrame::NoFrame);
  instrumentsArea->setWidgetResizable(true);
  instruments_ = new InstrumentsDock(instrumentsArea, std::move(hooks));
  instrumentsArea->setWidget(instruments_);
  instrumentsDock_->setWidget(instrumentsArea);
  addDockWidget(Qt::RightDockWidgetArea, instrumentsDock_);
  // Shown from View › Instruments: the panel and the bench keep the window's first layout.
  instrumentsDock_->hide();
  instruments_->Open(options_.instruments, form_->adapter().simulated);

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
  // A record's as-found row goes back through the window's own adapter, whose bus it holds.
  records_->SetRestore([this](const records::Record& record) {
    Adapter own = form_->adapter();
    own.link = form_;
    records::RecordMeta meta = recorder_ ? recorder_->meta() : options_.records.meta;
    RestoreAsFound(this, {records_->location(), QDir(options_.pluginDir).absoluteFilePath(QStringLiteral("..")).toStdString(),
                          gauge_, std::move(own), std::move(meta),
                          dut_.isEmpty() ? std::nullopt : std::optional<std::string>(dut_.toStdString())}, record);
  });

  logDock_ = new QDockWidget(QStringLiteral("Log"), this);
  logDock_->setObjectName(QStringLiteral("logDock"));
  log_ = new LogDock(logDock_);
  logDock_->setWidget(log_);
  addDockWidget(Qt::BottomDockWidgetArea, logDock_);
  tabifyDockWidget(chartDock_, logDock_);
  chartDock_->raise();
  dut_ = !options_.dut.isEmpty() ? options_.dut : QString::fromStdString(options_.records.meta.dut);

  form_->SetTransferHook([this] { TransferStarting(); });
  BuildMenus();
  BuildStatusBar();
  LoadControl();
  OpenRecords();
  WatchButtons();
  MarkAdapter();
  FitPanel();
  RestoreLayout();
  // Set once the layout is restored: the docks as they were restored never grow the window.
  chart_->setMinimumHeight(kChartReadable);
  KeepOnScreen();
  UpdateStatus();
  // Every message box, seen as it opens: the Log dock keeps what it said.
  qApp->installEventFilter(this);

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
      if (!activity_.running()) shown_.clear();
      clickShownFrom_ = shown_.size();
      calibrationBegan_ = false;
      asked_ = true;
      activity_.Announce(*operation);
      if (recorder_) {
        recorder_->SetActualSources(instruments_->Sources());
        recorder_->CalibrationPressed(name);
      }
    });
    // After the view's own connection: the click has run the calibration to its end.
    connect(button, &QAbstractButton::clicked, this, [this, operation] {
      // Inside the calibration's entry, so that a gauge left in calibration mode is said there.
      if (hosted_ && activity_.running() && !modeChecked_) CheckCalibrationMode();
      CalibrationClickReturned(*operation);
      if (!recorder_ || !hosted_) return;
      recorder_->CalibrationClicked(hosted_->control());
      if (!recorder_->failure().isEmpty()) RecordsFailed(recorder_->failure());
      RefreshRecordsSoon();
    });
    connect(button, &QAbstractButton::released, this, [this] {
      QTimer::singleShot(0, this, [this] {
        if (!activity_.running()) {
          activity_.Withdraw();
          asked_ = false;
        }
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
  if (event->type() == QEvent::Show) {
    if (auto* box = qobject_cast<QMessageBox*>(watched);
        box != nullptr && !event->spontaneous() && box->objectName() != QLatin1String(kHostBoxName)) {
      shown_.push_back(Shown{box->text(), box->icon() == QMessageBox::Critical});
    }
    MessageShown(watched);
  }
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
  shown_.clear();
  asked_ = true;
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
  asked_ = false;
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
  shown_.clear();
  asked_ = true;
  activity_.Announce(Operation::Reading);
  hosted_->control().ReadandDisplayAllDeviceDataonDisplay();
  activity_.Withdraw();
  asked_ = false;
  UpdateStatus();
}

void MainWindow::TransferStarting() {
  if (!hosted_ || activity_.running() || !hosted_->control().Busy()) return;
  activity_.Begin(Now());
  modeChecked_ = false;
  currentAsked_ = asked_;
  asked_ = false;
  if (IsCalibration(*activity_.current())) {
    calibrationBegan_ = true;
  } else if (!currentAsked_) {
    shown_.clear();  // a tick of continuous updates: its own messages only
  }
  rowWritesSeen_ = form_->rowWrites();
  if (recorder_ && IsCalibration(*activity_.current())) recorder_->CalibrationBegan(hosted_->control());
  errorsSeen_ = form_->failures();
  if (hosted_) hosted_->view()->setCursor(Qt::BusyCursor);
  UpdateStatus();
}

void MainWindow::OperationEnded(Operation operation) {
  if (hosted_) hosted_->view()->unsetCursor();
  const bool transferFailed = form_->failures() != errorsSeen_;
  if (transferFailed) {
    lastError_ = QStringLiteral("%1: %2 in %3")
                     .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")),
                          FromStd(DescribeHostCode(form_->adapter(), form_->lastError())), FromStd(form_->lastFailedTransfer()));
  } else {
    lastError_.clear();
  }
  const double now = Now();
  OperationFacts facts;
  facts.calibration = IsCalibration(operation);
  facts.rowWritten = form_->rowWrites() != rowWritesSeen_;
  facts.transferFailed = transferFailed;
  QStringList messages;
  for (const Shown& s : shown_) {
    messages.append(s.text);
    facts.messageShown = true;
    facts.criticalMessage = facts.criticalMessage || s.critical;
    facts.verifyMessage = facts.verifyMessage || SaysVerifyFailed(s.text);
  }
  shown_.clear();
  if (facts.calibration && hosted_) {
    const std::string_view mark = operation == Operation::CcOffset      ? ctl::kDoneCC
                                  : operation == Operation::BoardOffset ? ctl::kDoneBoard
                                  : operation == Operation::PackCurrent ? ctl::kDonePack
                                                                        : ctl::kDoneVT;
    const Control* done = hosted_->control().FindControl(mark);
    facts.doneMark = done != nullptr && done->visible;
  }
  const OperationResult result = JudgeOperation(facts);
  // Continuous updates read every two seconds: only a tick that went wrong joins the log.
  if (currentAsked_ || facts.calibration || result != OperationResult::Done) Report(operation, result, messages);
  calibrationBegan_ = false;
  currentAsked_ = false;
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

void MainWindow::CalibrationClickReturned(Operation operation) {
  if (calibrationBegan_) return;  // it reached the gauge: its end is reported with the operation's
  // Turned down before it talked to the gauge: the messages its click showed are its own.
  QStringList messages;
  const std::size_t from = std::min(clickShownFrom_, shown_.size());
  for (std::size_t i = from; i < shown_.size(); ++i) messages.append(shown_[i].text);
  shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(from), shown_.end());
  Report(operation, OperationResult::Refused, messages);
}

void MainWindow::Report(Operation operation, OperationResult result, const QStringList& messages) {
  const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
  const QString resultText = FromStd(ResultText(result));
  const QString message = messages.join(QStringLiteral(" / "));
  log_->Add(LogLine{time, LogName(operation), resultText, message,
                    recorder_ ? QString::fromStdString(recorder_->recordId()) : QString()});
  if (IsCalibration(operation)) {
    QString label = Capitalised(FromStd(OperationText(operation)));
    if (result != OperationResult::Done) label += QStringLiteral(": ") + resultText;
    chart_->AddMark(Now(), label, result);
  }
  // A failed transfer has already named itself; a refusal or a failure the control reported
  // is the last error too, in the control's own words.
  if (result != OperationResult::Done && lastError_.isEmpty()) {
    lastError_ = QStringLiteral("%1: %2 %3").arg(time, LogName(operation), resultText);
    if (!message.isEmpty()) lastError_ += QStringLiteral(": ") + message;
  }
  UpdateStatus();
}

void MainWindow::AskNextPack() {
  if (hosted_ && hosted_->control().Busy()) {
    statusBar()->showMessage(QStringLiteral("The control is working with the gauge: start the next pack when it has finished."),
                             kMessageMs);
    return;
  }
  NextPackDialog dialog(dut_.isEmpty() ? rememberedDut_ : dut_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  StartNextPack(dialog.dut());
}

bool MainWindow::StartNextPack(const QString& dut) {
  if (!hosted_) return false;
  if (hosted_->control().Busy() || !hosted_->control().ClearResults()) {
    statusBar()->showMessage(QStringLiteral("The control is working with the gauge: start the next pack when it has finished."),
                             kMessageMs);
    return false;
  }
  dut_ = dut;
  if (recorder_) recorder_->SetDut(dut.toStdString());
  RememberSettings();
  lastError_.clear();
  log_->Add(LogLine{QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")), QStringLiteral("next pack"),
                    QStringLiteral("done"), QStringLiteral("DUT ") + dut, QString()});
  UpdateStatus();
  ShowControl();  // start-up: the record so far closes and the new pack's begins
  return true;
}

void MainWindow::TurnPage(int step) {
  if (!hosted_) return;
  const Control* tabs = hosted_->control().FindControl(ctl::kTabs);
  if (tabs == nullptr || tabs->tabCaptions.empty()) return;
  const int count = static_cast<int>(tabs->tabCaptions.size());
  hosted_->control().ClickTab(((tabs->tab + step) % count + count) % count);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (placed_) return;
  placed_ = true;
  // Once the window manager has framed the window, its real frame is known.
  QTimer::singleShot(0, this, [this] {
    if (!restoredGeometry_.isEmpty()) restoreGeometry(restoredGeometry_);
    KeepOnScreen();
  });
}

void MainWindow::KeepOnScreen() {
  // The offscreen platform's screen is a nominal one: a screenshot there shows the whole panel.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (where == nullptr) return;
  const QRect room = where->availableGeometry();
  QSize frame = frameGeometry().size() - geometry().size();
  if (!isVisible() || (frame.width() <= 0 && frame.height() <= 0)) frame = QSize(kFrameGuessWidth, kFrameGuessHeight);
  const QSize fits = size().boundedTo(room.size() - frame);
  if (fits != size()) resize(fits);
  // The frame's top left where the whole frame lies on the screen.
  const QRect outer(frameGeometry().topLeft(), size() + frame);
  const int x = std::clamp(outer.left(), room.left(), std::max(room.left(), room.right() + 1 - outer.width()));
  const int y = std::clamp(outer.top(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height()));
  if (x != outer.left() || y != outer.top()) move(x, y);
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
  // A box of the operation's waits for the operator: its time is the operator's, not the gauge's.
  const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  const bool waiting = activity_.running() && box != nullptr && box->objectName() != QLatin1String(kHostBoxName);
  QString state = Capitalised(FromStd(activity_.Describe(now)));
  if (waiting) state = Capitalised(FromStd(OperationText(*activity_.current()))) + QStringLiteral(", waiting for you");
  stateLabel_->setText(state);
  QString title = QStringLiteral("%1 \u2014 %2").arg(QString::fromUtf8(kTitle), state);
  if (closePending_) title += QStringLiteral(" \u2014 closing\u2026");
  if (!dut_.isEmpty()) title += QStringLiteral(" \u2014 ") + dut_;
  setWindowTitle(title);
  dutLabel_->setText(dut_.isEmpty() ? QStringLiteral("DUT: none") : QStringLiteral("DUT: ") + dut_);
  if (const std::optional<Operation> current = activity_.current()) {
    const double share = activity_.Elapsed(now) / ExpectedSeconds(*current);
    if (!waiting) progress_->setValue(static_cast<int>(std::min(1.0, share) * kProgressSteps));
    progress_->setVisible(true);
  } else {
    progress_->setVisible(false);
  }
  // What talks to the bus waits for the running operation.
  const bool idle = hosted_ != nullptr && !activity_.running() && !hosted_->control().Busy();
  if (readAction_ != nullptr) readAction_->setEnabled(hosted_ != nullptr && !activity_.running());
  if (nextPackAction_ != nullptr) nextPackAction_->setEnabled(idle);
  records_->SetOperationRunning(activity_.running() || (hosted_ && hosted_->control().Busy()));
  for (QAction* action : {simulatedAction_, scenarioAction_, busAction_}) {
    if (action != nullptr) action->setEnabled(hosted_ == nullptr || idle);
  }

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
  nextPackAction_ = file->addAction(QStringLiteral("&Next pack..."), QKeySequence(Qt::CTRL | Qt::Key_N), this,
                                    &MainWindow::AskNextPack);
  nextPackAction_->setObjectName(QStringLiteral("nextPack"));
  nextPackAction_->setToolTip(QStringLiteral("Next pack (Ctrl+N): name the DUT, clear the panel and start up"));
  file->addAction(QStringLiteral("Save &log..."), this, [this] { log_->AskSave(); });
  file->addAction(records_->openAction());
  file->addSeparator();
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
  tools->addAction(nextPackAction_);
  tools->addAction(readAction_);
  // The panel's two calibration pages, as a tab widget's pages are turned.
  auto* nextPage = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this);
  connect(nextPage, &QShortcut::activated, this, [this] { TurnPage(1); });
  auto* previousPage = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this);
  connect(previousPage, &QShortcut::activated, this, [this] { TurnPage(-1); });

  QMenu* view = menuBar()->addMenu(QStringLiteral("Vie&w"));
  QAction* bench = benchDock_->toggleViewAction();
  bench->setText(QStringLiteral("B&ench"));
  view->addAction(bench);
  QAction* instrumentsView = instrumentsDock_->toggleViewAction();
  instrumentsView->setText(QStringLiteral("&Instruments"));
  view->addAction(instrumentsView);
  QAction* chart = chartDock_->toggleViewAction();
  chart->setText(QStringLiteral("C&hart"));
  view->addAction(chart);
  QAction* recordsView = recordsDock_->toggleViewAction();
  recordsView->setText(QStringLiteral("&Records"));
  view->addAction(recordsView);
  QAction* logView = logDock_->toggleViewAction();
  logView->setText(QStringLiteral("&Log"));
  view->addAction(logView);
  // A dock shown from the menu comes to the front of the docks it shares its place with.
  for (QDockWidget* dock : {chartDock_, recordsDock_, logDock_}) {
    connect(dock->toggleViewAction(), &QAction::triggered, dock, [dock](bool shown) {
      if (shown) dock->raise();
    });
  }
  QAction* toolbar = tools->toggleViewAction();
  toolbar->setText(QStringLiteral("&Toolbar"));
  view->addAction(toolbar);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&Installed controls..."), this, &MainWindow::ShowInstalledControls);
  help->addAction(QStringLiteral("&About Tessaro"), this, &MainWindow::ShowAbout)->setObjectName(QStringLiteral("about"));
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
  if (box == nullptr || box->objectName() == QLatin1String(kHostBoxName)) return;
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
  if (recordsDock_->isVisible()) records_->RefreshSoon();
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
  OpenHostBox(this, QMessageBox::Information, QStringLiteral("About Tessaro"),
              QStringLiteral("Tessaro %1\n\nTessaro hosts the kv61730 calibration control and the SMBus "
                             "adapter it drives: a simulated gauge or a Linux I2C bus.\n\n"
                             "License GPL-3.0-or-later.")
                  .arg(QCoreApplication::applicationVersion()));
}

void MainWindow::BuildStatusBar() {
  stateLabel_ = new ElidedLabel(this);
  progress_ = new QProgressBar(this);
  dutLabel_ = new ElidedLabel(this);
  dutLabel_->setObjectName(QStringLiteral("dutStatus"));
  adapterLabel_ = new ElidedLabel(this);
  transfersLabel_ = new QLabel(this);
  errorLabel_ = new ElidedLabel(this);
  stateLabel_->setObjectName(QStringLiteral("stateStatus"));
  progress_->setObjectName(QStringLiteral("operationProgress"));
  progress_->setRange(0, kProgressSteps);
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(120);
  adapterLabel_->setObjectName(QStringLiteral("adapterStatus"));
  transfersLabel_->setObjectName(QStringLiteral("transfersStatus"));
  errorLabel_->setObjectName(QStringLiteral("errorStatus"));
  // Permanent: a message (a close that waits, a warning) shows beside them, never over them.
  statusBar()->addPermanentWidget(stateLabel_, 1);
  statusBar()->addPermanentWidget(progress_);
  statusBar()->addPermanentWidget(dutLabel_);
  statusBar()->addPermanentWidget(adapterLabel_, 1);
  statusBar()->addPermanentWidget(transfersLabel_);
  statusBar()->addPermanentWidget(errorLabel_, 1);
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
  // Until the window is shown, the docks the state hides still count towards its least size,
  // which the restored size would grow to: the size is restored again once it shows.
  restoredGeometry_ = settings.value(QStringLiteral("window/geometry")).toByteArray();
  rememberedBus_ = settings.value(QStringLiteral("bus/device")).toString();
  bool known = false;
  const unsigned address = settings.value(QStringLiteral("bus/address")).toUInt(&known);
  if (!options_.address && known && address > 0 && address < 0x80) options_.address = static_cast<std::uint8_t>(address);
  rememberedDut_ = settings.value(QStringLiteral("pack/lastDut")).toString();
  // The save dialogs open where the last file went; a new folder is remembered at once.
  SetExportFolder(settings.value(QStringLiteral("export/folder")).toString(), [file = options_.settingsFile](const QString& folder) {
    QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("export/folder"), folder);
  });
  // The bench only exists for a simulated gauge, whatever the last run left.
  if (form_->adapter().simulated == nullptr) benchDock_->setVisible(false);
}

// The bus and address chosen and the last pack's DUT, for the next run's dialogs.
void MainWindow::RememberSettings() {
  if (options_.settingsFile.isEmpty()) return;
  QSettings settings(options_.settingsFile, QSettings::IniFormat);
  if (gauge_.kind == GaugeChoice::Kind::I2c) settings.setValue(QStringLiteral("bus/device"), QString::fromStdString(gauge_.path));
  if (options_.address) settings.setValue(QStringLiteral("bus/address"), static_cast<unsigned>(*options_.address));
  if (!dut_.isEmpty()) settings.setValue(QStringLiteral("pack/lastDut"), dut_);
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
  RememberSettings();
  if (recorder_) recorder_->SetGauge(GaugeName(gauge_));
  form_->SetAdapter(std::move(*adapter));
  bench_->SetGauge(form_->adapter().simulated);
  benchDock_->setVisible(form_->adapter().simulated != nullptr);
  instruments_->Open(options_.instruments, form_->adapter().simulated);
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
  // Without a bus in use, the one chosen last time is offered first.
  GaugeChoice offered = gauge_;
  if (offered.kind != GaugeChoice::Kind::I2c && !rememberedBus_.isEmpty()) {
    offered = GaugeChoice{GaugeChoice::Kind::I2c, rememberedBus_.toStdString(), options_.address};
  }
  BusDialog dialog(ListI2cBuses(QStringLiteral("/sys/class/i2c-dev")), offered, options_.address, this);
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
  OpenHostBox(this, QMessageBox::Information, QStringLiteral("Installed controls"), lines.join(QLatin1Char('\n')));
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

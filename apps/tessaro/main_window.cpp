// Tessaro's main window.
#include "main_window.h"

#include "exit_status.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <iostream>
#include <utility>

#include "adapter_menu.h"
#include "bench_panel.h"
#include "bus_dialog.h"
#include "chart_dock.h"
#include "config/setting_warning.h"
#include "control/panel.h"
#include "gauge/calibration_mode_check.h"
#include "gauge/host_ops.h"
#include "gauge_description.h"
#include "help_menu.h"
#include "host_dialogs.h"
#include "host_text.h"
#include "instruments_dock.h"
#include "log_dock.h"
#include "next_pack_dialog.h"
#include "panel_area.h"
#include "records/station/reference_register.h"
#include "as_found_restore.h"
#include "records_dock.h"
#include "records_wiring.h"
#include "run_names.h"
#include "screen_fit.h"
#include "smbus/i2c_dev_link.h"
#include "station_run/after_operation.h"
#include "station_run/recorded_link.h"
#include "status_line.h"
#include "tessaro_icon.h"
#include "unattended_boxes.h"
#include "used_values.h"
#include "view_menu.h"
#include "window_docks.h"
#include "window_settings.h"

namespace kv {

namespace {

constexpr int kStatusRefreshMs = 250;
constexpr int kUnattendedCheckMs = 50;
constexpr int kMessageMs = 8000;
constexpr int kChartHeight = 280;  // at first; the chart may be made smaller
constexpr int kChartReadable = 220;  // the chart's toolbar and a plot whose axes keep their ticks
const char* const kModuleFile = "libkv61730cal_view.so";
const char* const kTitle = "Tessaro";

// What the settings files set that the control does not take as written: a Log line each, so
// that a number written with a decimal comma or a trailing comment does not pass unseen.
void LogSettingsWarnings(LogDock& log, const QString& applicationDir) {
  const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
  for (const std::string& warning : SettingsWarnings(applicationDir.toStdString())) {
    log.Add(LogLine{time, QStringLiteral("settings"), QStringLiteral("warning"), QString::fromStdString(warning),
                    QString(), QString()});
  }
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

  const WindowDocks docks = BuildDocks();
  if (!options_.pluginDir.isEmpty()) {
    LogSettingsWarnings(*log_, QDir::cleanPath(QDir(options_.pluginDir).absoluteFilePath(QStringLiteral(".."))));
  }
  dut_ = !options_.dut.isEmpty() ? options_.dut : QString::fromStdString(options_.records.meta.dut);
  chart_->SetDut(dut_);

  form_->SetTransferHook([this] { TransferStarting(); });
  connect(&unattendedTimer_, &QTimer::timeout, this, &CloseUnattendedBox);
  BuildMenus(docks);
  status_ = std::make_unique<StatusLine>(statusBar(), this);
  // The status line follows events; this timer only runs while an operation does, for its
  // elapsed time and progress and to notice its end.
  connect(&statusTimer_, &QTimer::timeout, this, &MainWindow::UpdateStatus);
  LoadControl();
  RecordsWiring::Hooks recordsHooks;
  recordsHooks.note = [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); };
  recordsHooks.closePanel = [this] {
    if (area_ != nullptr) area_->setEnabled(false);
  };
  recordsWiring_ = std::make_unique<RecordsWiring>(this, records_, recordsDock_, status_.get(), std::move(recordsHooks));
  recordsWiring_->Open(options_.records);
  // A record's as-found row goes back through the window's own adapter, whose bus it holds.
  records_->SetRestore([this](const records::Record& record) { RestoreRecord(record); });
  WatchButtons();
  adapterMenu_->Mark(gauge_);
  FitPanel();
  RestoreLayout();
  // Set once the layout is restored: the docks as they were restored never grow the window.
  chart_->setMinimumHeight(kChartReadable);
  KeepOnScreen(*this);
  UpdateStatus();

  if (!options_.screenshotPath.isEmpty()) {
    // Nobody is there to close a box: each one is written to standard error and closed.
    CloseBoxesUnattended();
  }
}

MainWindow::~MainWindow() {
  if (hosted_) hosted_->view()->removeEventFilter(this);
  form_->SetTransferHook(nullptr);
  hosted_.reset();
}

WindowDocks MainWindow::BuildDocks() {
  InstrumentsDock::Hooks hooks;
  hooks.control = [this]() -> ControlInstance* { return hosted_ ? &hosted_->control() : nullptr; };
  // The register lives in the records file; without records there is none in use.
  hooks.register_ = [this] {
    return recorder() != nullptr ? recorder()->References() : std::vector<records::Reference>{};
  };
  hooks.note = [this](const QString& text) { statusBar()->showMessage(text, kMessageMs); };
  const WindowDocks docks = AddWindowDocks(*this, std::move(hooks));
  benchDock_ = docks.benchDock;
  bench_ = docks.bench;
  instrumentsDock_ = docks.instrumentsDock;
  instruments_ = docks.instruments;
  chartDock_ = docks.chartDock;
  chart_ = docks.chart;
  recordsDock_ = docks.recordsDock;
  records_ = docks.records;
  logDock_ = docks.logDock;
  log_ = docks.log;
  bench_->SetGauge(form_->adapter().simulated);
  benchDock_->setVisible(form_->adapter().simulated != nullptr);
  instruments_->Open(options_.instruments, form_->adapter().simulated);
  return docks;
}

Recorder* MainWindow::recorder() const { return recordsWiring_ ? recordsWiring_->recorder() : nullptr; }

const QString& MainWindow::recordsError() const {
  static const QString none;
  return recordsWiring_ ? recordsWiring_->error() : none;
}

double MainWindow::Now() const {
  if (options_.seconds) return options_.seconds();
  return static_cast<double>(sinceCreated_.nsecsElapsed()) / 1e9;
}

void MainWindow::LoadControl() {
  // Without a control the tab says why.
  auto sayLoadError = [this] {
    auto* label = new QLabel(loadError_, tabs_);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    tabs_->addTab(label, QStringLiteral("Control"));
  };
  loader_.setFileName(QDir(options_.pluginDir).absoluteFilePath(QString::fromUtf8(kModuleFile)));
  QObject* instance = loader_.instance();
  if (instance == nullptr) {
    loadError_ = QStringLiteral("Cannot load the calibration control: %1").arg(loader_.errorString());
  } else if ((plugin_ = qobject_cast<ControlPlugin*>(instance)) == nullptr) {
    loadError_ = QStringLiteral("Cannot load the calibration control: %1 does not offer it").arg(loader_.fileName());
  }
  if (plugin_ == nullptr) {
    sayLoadError();
    return;
  }

  // The panel keeps its size to the pixel; a smaller window scrolls it.
  area_ = new PanelArea(tabs_);
  area_->setObjectName(QStringLiteral("controlArea"));
  area_->setFrameShape(QFrame::NoFrame);
  area_->setWidgetResizable(false);
  area_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hosted_ = plugin_->CreateControl(area_, options_.clock, options_.timer,
                                   [this](ViewMessageBoxes& view) -> MessageBoxes& { return messageTap_.Over(view); });
  if (!hosted_) {
    delete area_;
    area_ = nullptr;
    plugin_ = nullptr;
    loadError_ = QStringLiteral("Cannot load the calibration control: %1 cannot create it with the control module "
                                "beside it (another version)")
                     .arg(loader_.fileName());
    sayLoadError();
    return;
  }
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
  KeepPanelDefaults();
}

// A calibration button announces its operation as it goes down; the click that follows starts
// it. A press that ends off the button is withdrawn once the event loop is back.
void MainWindow::WatchButtons() {
  if (!hosted_) return;
  for (auto* button : hosted_->view()->findChildren<QAbstractButton*>()) {
    const std::optional<Operation> operation = OperationOfButton(button->objectName().toStdString());
    if (!operation) continue;
    const std::string name = button->objectName().toStdString();
    connect(button, &QAbstractButton::pressed, this, [this, button, operation, name] {
      if (RefusedByTheRegister(*button, *operation, name)) return;
      if (!activity_.running()) shown_.clear();
      clickShownFrom_ = shown_.size();
      calibrationBegan_ = false;
      asked_ = true;
      activity_.Announce(*operation);
      unreadableEntries_ = TakeEntriesInEitherForm(name, hosted_->control());
      pressedValues_ = UsedValuesNote(name, hosted_->control(), instruments_->Sources());
      if (recorder() != nullptr) {
        recorder()->SetActualSources(instruments_->Sources());
        recorder()->CalibrationPressed(name);
      }
    });
    // After the view's own connection: the click has run the calibration to its end.
    connect(button, &QAbstractButton::clicked, this, [this, operation] {
      if (calibrationBegan_ && !closePending_) ReadAfterCalibrationSoon();
      // Inside the calibration's entry, so that a gauge left in calibration mode is said there.
      if (hosted_ && activity_.running() && !modeChecked_) CheckCalibrationMode();
      CalibrationClickReturned(*operation);
      if (recorder() == nullptr || !hosted_) return;
      recorder()->CalibrationClicked(hosted_->control());
      if (!recorder()->failure().isEmpty()) recordsWiring_->Failed(recorder()->failure());
      recordsWiring_->RefreshSoon();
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

// The register of references is asked as the button goes down, as nbcal asks it at the click: a
// refused calibration never reaches the control. The press is taken back, so neither the mouse's
// release nor the key's gives the click, and the click a press sends at once is held back.
bool MainWindow::RefusedByTheRegister(QAbstractButton& button, Operation operation, const std::string& name) {
  if (!hosted_ || activity_.running()) return false;
  const std::string refused = instruments_->CalibrationRefusal(name);
  if (refused.empty()) return false;
  button.setDown(false);
  button.blockSignals(true);
  QTimer::singleShot(0, &button, [&button] { button.blockSignals(false); });
  pressedValues_ = UsedValuesNote(name, hosted_->control(), instruments_->Sources());
  statusBar()->showMessage(Capitalised(FromStd(refused)) + QLatin1Char('.'), kMessageMs);
  Report(operation, OperationResult::Refused, {FromStd(refused)});
  return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A Show that the program raised (not the window system restoring a minimised window): one
  // start-up, however many Shows come before it runs.
  if (hosted_ && watched == hosted_->view() && event->type() == QEvent::Show && !event->spontaneous() &&
      !showQueued_) {
    showQueued_ = true;
    QTimer::singleShot(0, this, &MainWindow::ShowControl);
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::RequestClose(int signal) {
  if (signal != 0 && exitStatus_ == 0) exitStatus_ = ExitStatusOfSignal(signal);
  // The window outlives the running operation: closing now would cut it short.
  if (hosted_ && hosted_->control().Busy()) {
    if (!closePending_) {
      closePending_ = true;
      statusBar()->showMessage(
          QStringLiteral("Finishing the operation with the gauge; Tessaro closes when it has finished."));
      // Nobody answers a box any more: each is written to standard error and closed.
      CloseBoxesUnattended();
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
  if (recorder() != nullptr) {
    recorder()->Close();
    if (!recorder()->failure().isEmpty()) std::cerr << "tessaro: " << recorder()->failure().toStdString() << '\n';
  }
  if (!form_->traceError().empty() && exitStatus_ == 0) exitStatus_ = 1;
  // Records that could not be kept (their error said when it happened) end the session as failed.
  if (!recordsError().isEmpty() && exitStatus_ == 0) exitStatus_ = 1;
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
  if (!dutAsked_ && !AskFirstDut()) return;
  shown_.clear();
  asked_ = true;
  activity_.Announce(Operation::StartUp);
  std::shared_ptr<HostLink> link = form_;
  // Each start-up is a record of its own; without a database the control is attached
  // unrecorded and its panel stays closed to the operator.
  const bool recording = recorder() != nullptr && recordsError().isEmpty() && recorder()->StartingUp();
  if (recorder() != nullptr && !recorder()->failure().isEmpty()) recordsWiring_->Failed(recorder()->failure());
  link = recording ? recorder()->Wrap(hosted_->control(), form_) : station_run::RecordedLink(hosted_->control(), nullptr, form_);
  controlLink_->SetInner(std::move(link));
  hosted_->control().AttachToHost(controlLink_);
  if (recording) {
    recorder()->StartedUp(hosted_->control());
    recordsWiring_->RefreshSoon();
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

// Once the calibration's operation has ended (not when the window closes after it): the panel's
// measured values are then read after it.
void MainWindow::ReadAfterCalibrationSoon() {
  const station_run::OperationTraffic now = Traffic();
  const station_run::OperationTraffic traffic{now.transfers - trafficAtBegin_.transfers,
                                              now.answered - trafficAtBegin_.answered};
  // The calibration's boxes wait for this reading: a failure of both is one box.
  readAfterDue_ = true;
  QTimer::singleShot(0, this, [this, traffic] {
    auto read = [&] {
      UpdateStatus();
      if (!hosted_ || activity_.running() || hosted_->control().Busy()) return;
      if (!station_run::ReadsAfterCalibration(traffic)) return;
      // Read as a tick reads: the Log hears of it only when it went wrong, and the calibration's
      // own error stays the last one unless the reading has one of its own.
      const QString calibrationError = lastError_;
      activity_.Announce(Operation::Reading);
      hosted_->control().ReadandDisplayAllDeviceDataonDisplay();
      activity_.Withdraw();
      UpdateStatus();
      if (lastError_.isEmpty() && !calibrationError.isEmpty()) {
        lastError_ = calibrationError;
        UpdateStatus();
      }
    };
    read();
    readAfterDue_ = false;
    ReleaseBoxesSoon();
  });
}

void MainWindow::TransferStarting() {
  if (!hosted_ || activity_.running()) return;
  if (!hosted_->control().Busy()) {
    // A transfer of the host's own (the calibration-mode check): the count shows once it is done.
    if (!statusDue_) {
      statusDue_ = true;
      QTimer::singleShot(0, this, [this] {
        statusDue_ = false;
        UpdateStatus();
      });
    }
    return;
  }
  activity_.Begin(Now());
  // The control's boxes wait until the operation and the window's follow-ups have ended.
  messageTap_.gathered().Hold();
  modeChecked_ = false;
  trafficAtBegin_ = Traffic();
  currentAsked_ = asked_;
  asked_ = false;
  if (IsCalibration(*activity_.current())) {
    calibrationBegan_ = true;
  } else if (!currentAsked_) {
    shown_.clear();  // a tick of continuous updates: its own messages only
  }
  rowWritesSeen_ = form_->rowWrites();
  if (recorder() != nullptr && IsCalibration(*activity_.current())) recorder()->CalibrationBegan(hosted_->control());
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
    const Control* done = hosted_->control().FindControl(RowOf(operation).doneMark);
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
    // Once the operation's boxes have shown (and been closed unattended): a box open over a
    // window that closes would never be answered.
    closePending_ = false;
    closeAfterBoxes_ = true;
  }
  ReleaseBoxesSoon();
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
                    recorder() != nullptr ? QString::fromStdString(recorder()->recordId()) : QString(),
                    IsCalibration(operation) ? pressedValues_ : QString()});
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

// Restore as-found from the records dock, through the window's own control and adapter, whose bus it holds.
// Once the operator has said Yes, the pack's record closes (its calibrations are undone); after
// the write the Log and the chart say what was done, and start-up clears the panel's done marks,
// reads the gauge again and begins the pack's next record.
void MainWindow::RestoreRecord(const records::Record& record) {
  if (!hosted_) return;
  records::RecordMeta meta = recorder() != nullptr ? recorder()->meta() : options_.records.meta;
  meta.gauge = GaugeName(gauge_);
  AsFoundRestore what{records_->location(), &hosted_->control(), controlLink_, form_,
                      options_.clock != nullptr ? options_.clock : &checkClock_, std::move(meta),
                      dut_.isEmpty() ? std::nullopt : std::optional<std::string>(dut_.toStdString()), {}};
  what.rowWatch = recorder() != nullptr ? recorder()->RowWatcher() : nullptr;
  // The restored record may be the pack's own: it is read once its last entry is stored.
  if (recorder() != nullptr) what.stored = recorder()->Stored();
  what.beforeWrite = [this, id = record.id] {
    if (recorder() != nullptr) recorder()->UndoneByRestore(id);
  };
  // The control's boxes during the restore stand in its outcome's box; any before the question
  // show before it.
  messageTap_.gathered().Hold();
  what.beforeQuestion = [this] { messageTap_.gathered().Flush(); };
  what.takeHeld = [this] { return messageTap_.gathered().Take(); };
  // The restore's transfers are no operation of the panel's: the window does not follow them.
  form_->SetTransferHook(nullptr);
  const AsFoundRestoreResult result = RestoreAsFound(this, what, record);
  messageTap_.gathered().Release();
  form_->SetTransferHook([this] { TransferStarting(); });
  if (!result.confirmed) {
    UpdateStatus();  // the control was busy during the restore's reads
    return;
  }
  const OperationResult outcome = result.written ? OperationResult::Done : OperationResult::Failed;
  const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
  log_->Add(LogLine{time, QStringLiteral("restore as-found"), FromStd(ResultText(outcome)),
                    QStringLiteral("record %1: %2").arg(QString::fromStdString(record.id),
                                                        result.text.split(QLatin1Char('\n')).join(QStringLiteral(" / "))),
                    QString::fromStdString(record.id), QString()});
  chart_->AddMark(Now(), result.written ? QStringLiteral("Restore as-found") : QStringLiteral("Restore as-found: failed"),
                  outcome);
  if (!result.written) lastError_ = QStringLiteral("%1: restore as-found %2").arg(time, FromStd(ResultText(outcome)));
  if (hosted_ && hosted_->control().ClearResults()) ShowControl();
  if (recordsWiring_) recordsWiring_->RefreshSoon();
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

bool MainWindow::AskFirstDut() {
  dutAsked_ = true;
  if (recorder() == nullptr || !dut_.isEmpty() || !options_.screenshotPath.isEmpty()) return true;
  NextPackDialog dialog(rememberedDut_, this);
  dialog.setWindowTitle(QStringLiteral("First pack"));
  if (dialog.exec() == QDialog::Accepted) {
    dut_ = dialog.dut();
    chart_->SetDut(dut_);
    recorder()->SetDut(dut_.toStdString());
    RememberSettings();
    return true;
  }
  // A record without its DUT would name no pack: nothing starts until one is named.
  waitingForDut_ = true;
  if (area_ != nullptr) area_->setEnabled(false);
  statusBar()->showMessage(QStringLiteral("No DUT named: start the first pack with File \u203a Next pack (Ctrl+N)."));
  UpdateStatus();
  return false;
}

void MainWindow::KeepPanelDefaults() {
  if (!hosted_) return;
  for (std::string_view name : {ctl::kActualVoltage, ctl::kActualTemp0, ctl::kActualTemp1, ctl::kActualCurrent,
                                ctl::kChkVoltage, ctl::kChkTemp0, ctl::kChkTemp1}) {
    if (const Control* control = hosted_->control().FindControl(name)) panelDefaults_.emplace_back(name, *control);
  }
}

// Typed through the control, as the operator would: its own reactions (a tick that opens its
// value) follow.
void MainWindow::RestorePanelDefaults() {
  for (const auto& [name, control] : panelDefaults_) {
    if (control.kind == ControlKind::CheckBox) {
      hosted_->control().SetCheck(name, control.value);
    } else {
      hosted_->control().TypeText(name, control.text);
    }
  }
}

bool MainWindow::StartNextPack(const QString& dut) {
  if (!hosted_) return false;
  if (const std::string problem = RunNameProblem(dut.toStdString()); !problem.empty()) {
    statusBar()->showMessage(QStringLiteral("The DUT is not taken: ") + QString::fromStdString(problem) + QLatin1Char('.'),
                             kMessageMs);
    return false;
  }
  if (hosted_->control().Busy() || !hosted_->control().ClearResults()) {
    statusBar()->showMessage(QStringLiteral("The control is working with the gauge: start the next pack when it has finished."),
                             kMessageMs);
    return false;
  }
  RestorePanelDefaults();
  instruments_->ForgetFills();
  dut_ = dut;
  chart_->SetDut(dut);
  if (recorder() != nullptr) recorder()->SetDut(dut.toStdString());
  RememberSettings();
  lastError_.clear();
  dutAsked_ = true;
  if (waitingForDut_) {
    waitingForDut_ = false;
    statusBar()->clearMessage();
    if (area_ != nullptr && recordsError().isEmpty()) area_->setEnabled(true);
  }
  log_->Add(LogLine{QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")), QStringLiteral("next pack"),
                    QStringLiteral("done"), QStringLiteral("DUT ") + dut, QString(), QString()});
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
    KeepOnScreen(*this);
  });
}

// Once after each operation: a gauge left in calibration mode gives wrong readings until it leaves it.
void MainWindow::CheckCalibrationMode() {
  modeChecked_ = true;
  if (!hosted_) return;
  const std::vector<ContextField> context = hosted_->control().ContextFields();
  if (ContextNumber(context, "targetAddress") == 0) return;
  Clock& clock = options_.clock != nullptr ? *options_.clock : checkClock_;
  const station_run::OperationTraffic now = Traffic();
  const station_run::OperationTraffic traffic{now.transfers - trafficAtBegin_.transfers,
                                              now.answered - trafficAtBegin_.answered};
  const CalibrationMode mode = station_run::CheckAfterOperation(
      *form_, clock, CalibrationModeToggleOf(context), traffic, [this](CalibrationMode, std::string_view warning) {
        const QString text = FromStd(std::string(warning));
        std::cerr << "tessaro: " << text.toStdString() << '\n';
        // The record hears of it now, inside the calibration's entry; the box follows once the
        // click has returned, joined to the operation's own.
        if (recorder() != nullptr) recorder()->LeftInCalibrationMode(text.toStdString(), kTitle);
        modeBoxDue_ = true;
        QTimer::singleShot(0, this, [this, text] {
          shown_.push_back(Shown{text, true});
          messageTap_.gathered().Add(HeldBox{text.toStdString(), {}, kTitle, MessageIcon::Critical});
          modeBoxDue_ = false;
          ReleaseBoxesSoon();
        });
      });
  activity_.SetInCalibrationMode(mode == CalibrationMode::On);
  const QString warning = QStringLiteral("Warning: the gauge is still in calibration mode.");
  if (mode == CalibrationMode::On) {
    statusBar()->showMessage(warning);
  } else if (statusBar()->currentMessage() == warning) {
    statusBar()->clearMessage();
  }
}

station_run::OperationTraffic MainWindow::Traffic() const {
  return {form_->transfers(), form_->transfers() - form_->failures()};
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
  QString title = QStringLiteral("%1 \u2014 %2").arg(QString::fromUtf8(kTitle), state);
  if (closePending_) title += QStringLiteral(" \u2014 closing\u2026");
  if (!dut_.isEmpty()) title += QStringLiteral(" \u2014 ") + dut_;
  setWindowTitle(title);
  StatusLine::View view;
  view.state = state;
  view.dut = dut_;
  if (const std::optional<Operation> current = activity_.current()) {
    view.running = true;
    if (!waiting) view.progress = activity_.Elapsed(now) / ExpectedSeconds(*current);
  }
  // What talks to the bus waits for the running operation.
  const bool idle = hosted_ != nullptr && !activity_.running() && !hosted_->control().Busy();
  if (readAction_ != nullptr) readAction_->setEnabled(hosted_ != nullptr && !activity_.running());
  if (nextPackAction_ != nullptr) nextPackAction_->setEnabled(idle);
  adapterMenu_->SetEnabled(hosted_ == nullptr || idle);
  records_->SetOperationRunning(activity_.running() || (hosted_ && hosted_->control().Busy()));

  view.adapter = GaugeDescription(form_->adapter().description,
                                  hosted_ ? hosted_->control().ContextFields() : std::vector<ContextField>{});
  view.transfers = form_->transfers();
  if (!form_->traceError().empty()) {
    view.error = Capitalised(traceError()) + QStringLiteral(" (Tessaro exits with status 1)");
  } else {
    view.error = lastError_.isEmpty() ? QStringLiteral("Last error: none") : QStringLiteral("Last error at %1").arg(lastError_);
  }
  status_->Show(view);
  if (!activity_.running()) {
    statusTimer_.stop();
  } else if (!statusTimer_.isActive()) {
    statusTimer_.start(kStatusRefreshMs);
  }
}

void MainWindow::BuildMenus(const WindowDocks& docks) {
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

  AdapterMenu::Hooks adapterHooks;
  adapterHooks.choose = [this](const GaugeChoice& choice) { SwitchAdapter(choice); };
  adapterHooks.chooseBus = [this] { ChooseBus(); };
  adapterMenu_ = new AdapterMenu(menuBar(), this, std::move(adapterHooks));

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

  AddViewMenu(menuBar(), docks, tools);

  AddHelpMenu(menuBar(), this, options_.pluginDir);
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
  const RememberedSettings remembered = ReadRememberedSettings(options_.settingsFile);
  restoreGeometry(remembered.geometry);
  restoreState(remembered.state);
  // Until the window is shown, the docks the state hides still count towards its least size,
  // which the restored size would grow to: the size is restored again once it shows.
  restoredGeometry_ = remembered.geometry;
  rememberedBus_ = remembered.bus;
  if (!options_.address) options_.address = remembered.address;
  rememberedDut_ = remembered.lastDut;
  // The save dialogs open where the last file went; a new folder is remembered at once.
  SetExportFolder(remembered.exportFolder,
                  [file = options_.settingsFile](const QString& folder) { RememberExportFolder(file, folder); });
  // The bench only exists for a simulated gauge, whatever the last run left.
  if (form_->adapter().simulated == nullptr) benchDock_->setVisible(false);
}

// The bus and address chosen and the last pack's DUT, for the next run's dialogs.
void MainWindow::RememberSettings() {
  if (options_.settingsFile.isEmpty()) return;
  RememberChoices(options_.settingsFile,
                  gauge_.kind == GaugeChoice::Kind::I2c ? QString::fromStdString(gauge_.path) : QString(),
                  options_.address, dut_);
}

void MainWindow::SaveLayout() {
  if (options_.settingsFile.isEmpty()) return;
  RememberLayout(options_.settingsFile, saveGeometry(), saveState());
}

void MainWindow::SwitchAdapter(const GaugeChoice& choice) {
  // The running operation keeps the gauge it started on: the window's own adapter stays too.
  if (hosted_ && hosted_->control().Busy()) {
    statusBar()->showMessage(QStringLiteral("The control is working with the gauge: change the adapter when it has finished."),
                             kMessageMs);
    adapterMenu_->Mark(gauge_);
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
    adapterMenu_->Mark(gauge_);
    return;
  }
  for (const std::string& note : adapter->notes) {
    QMessageBox::information(this, QString::fromUtf8(kTitle), Capitalised(FromStd(note)));
  }
  gauge_ = choice;
  RememberSettings();
  if (recorder() != nullptr) recorder()->SetGauge(GaugeName(gauge_));
  form_->SetAdapter(std::move(*adapter));
  bench_->SetGauge(form_->adapter().simulated);
  benchDock_->setVisible(form_->adapter().simulated != nullptr);
  instruments_->Open(options_.instruments, form_->adapter().simulated);
  lastError_.clear();
  adapterMenu_->Mark(gauge_);
  UpdateStatus();
  // Shown again on the new gauge: the control identifies and configures it afresh.
  if (hosted_ && hosted_->view()->isVisible()) ShowControl();
}

void MainWindow::ChooseBus() {
  // Without a bus in use, the one chosen last time is offered first.
  GaugeChoice offered = gauge_;
  if (offered.kind != GaugeChoice::Kind::I2c && !rememberedBus_.isEmpty()) {
    offered = GaugeChoice{GaugeChoice::Kind::I2c, rememberedBus_.toStdString(), options_.address};
  }
  auto* ownLink = gauge_.kind == GaugeChoice::Kind::I2c ? dynamic_cast<I2cDevLink*>(form_->adapter().link.get()) : nullptr;
  BusDialog dialog(ListI2cBuses(QStringLiteral("/sys/class/i2c-dev")), offered, options_.address, this, ownLink);
  if (dialog.exec() != QDialog::Accepted) {
    adapterMenu_->Mark(gauge_);
    return;
  }
  options_.address = dialog.address();
  if (!dialog.verdict().isEmpty()) {
    statusBar()->showMessage(QStringLiteral("%1: %2").arg(FromStd(dialog.choice().path), dialog.verdict()), kMessageMs);
  }
  SwitchAdapter(dialog.choice());
}

std::string MainWindow::ControlMessageShown(std::string_view text, std::string_view title, MessageIcon icon) {
  shown_.push_back(Shown{FromStd(text), icon == MessageIcon::Critical});
  // A failed identification on a bridge that cannot send the identification writes: the cause
  // stands beneath the control's own words.
  std::string beneath;
  for (const std::string& note : NotesFollowingMessage(form_->adapter(), text)) {
    beneath = note;
    statusBar()->showMessage(Capitalised(FromStd(note)));
    std::cerr << "tessaro: " << note << '\n';
  }
  // The control's words for an entry it cannot read name no box: the box stands beneath.
  if (text.starts_with("Invalid value entered!") && !unreadableEntries_.isEmpty()) {
    beneath = UnreadableEntriesNote(unreadableEntries_).toStdString();
  }
  if (recordsWiring_) recordsWiring_->MessageShown(text, title, icon);
  return beneath;
}

void MainWindow::CloseBoxesUnattended() { unattendedTimer_.start(kUnattendedCheckMs); }

// From the event loop, so that the box never opens inside the operation's end.
void MainWindow::ReleaseBoxesSoon() {
  QTimer::singleShot(0, this, [this] {
    if (readAfterDue_ || modeBoxDue_) return;  // each calls again when it has run
    if (activity_.running() || (hosted_ && hosted_->control().Busy())) {
      // Another operation's end calls again; a close that waits asks again in a while, in case
      // that operation never talks to the gauge.
      if (closeAfterBoxes_) QTimer::singleShot(kStatusRefreshMs, this, [this] { ReleaseBoxesSoon(); });
      return;
    }
    messageTap_.gathered().Release();
    if (std::exchange(closeAfterBoxes_, false)) RequestClose();
  });
}

void MainWindow::SaveScreenshot() {
  UpdateStatus();
  const bool saved = grab().save(options_.screenshotPath, "PNG");
  if (!saved) std::cerr << "tessaro: cannot write screenshot " << options_.screenshotPath.toStdString() << '\n';
  if (!form_->traceError().empty()) std::cerr << "tessaro: " << traceError().toStdString() << '\n';
  QCoreApplication::exit(!saved || !form_->traceError().empty() || !recordsError().isEmpty() ? 1 : 0);
}

}  // namespace kv

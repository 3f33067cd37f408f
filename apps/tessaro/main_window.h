// Tessaro's main window: the control's panel in a tab, and each operation the control runs with
// the gauge followed into the status line, the chart, the Log dock and the records.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPluginLoader>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "activity.h"
#include "adapter/gauge_choice.h"
#include "control_message_tap.h"
#include "host_form.h"
#include "operation_result.h"
#include "platform/real_time_clock.h"
#include "instruments/instrument_choice.h"
#include "recorder.h"
#include "station_run/after_operation.h"
#include "view/control_plugin.h"
#include "window_docks.h"

class QAbstractButton;
class QAction;
class QDockWidget;
class QScrollArea;
class QTabWidget;

namespace kv {

class AdapterMenu;
class BenchPanel;
class InstrumentsDock;
class ChartDock;
class LogDock;
class RecordsDock;
class RecordsWiring;
class StatusLine;
class Clock;
class ScanTimer;

struct HostOptions {
  QString pluginDir;       // where the control module lies
  QString screenshotPath;  // non-empty: save the window there once start-up has finished, then quit
  std::ostream* trace = nullptr;
  QString traceName;       // the trace's file name, for its diagnostics
  bool traceBus = false;   // the trace shows each ioctl of an i2c bus too
  // Where the window's geometry and docks are remembered; empty: nowhere.
  QString settingsFile;
  // Virtual time: the control waits and ticks on these, and `seconds` tells the time shown
  // and traced. All null/empty: real time on Qt's event loop.
  Clock* clock = nullptr;
  ScanTimer* timer = nullptr;
  std::function<double()> seconds;
  // The 7-bit address the bus dialog offers: --address, then the last one chosen there.
  std::optional<std::uint8_t> address;
  // Calibration records (off unless enabled: tests and screenshots keep none).
  RecordsOptions records;
  // The bench's instruments ([instruments] of Tessaro.ini); with the simulated gauge the roles not
  // given are simulated.
  std::vector<instruments::InstrumentChoice> instruments;
  // The pack on the bench (--dut); Next pack names the following ones.
  QString dut;
};

class MainWindow : public QMainWindow {
 public:
  MainWindow(HostOptions options, GaugeChoice gauge, Adapter adapter);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Why the control could not be loaded; empty when it was.
  const QString& loadError() const { return loadError_; }
  HostedControl* hosted() const { return hosted_.get(); }
  ChartDock* chart() const { return chart_; }
  RecordsDock* records() const { return records_; }
  InstrumentsDock* instruments() const { return instruments_; }
  LogDock* log() const { return log_; }
  const QString& dut() const { return dut_; }
  const Activity& activity() const { return activity_; }
  Recorder* recorder() const;
  // Why calibrations are kept from the gauge (the records cannot be kept); empty when they are not.
  const QString& recordsError() const;
  // 0, 1 after a lost trace, 128 + N after signal N.
  int exitStatus() const { return exitStatus_; }
  // Why the trace stopped ("trace FILE: cannot write the trace: ..."); empty while it works.
  QString traceError() const;

  // A signal or a close request: at once when idle; while the control talks to the gauge,
  // once the running operation has finished (its message boxes are then answered OK).
  void RequestClose(int signal = 0);
  // The host's "Read gauge": a reading when the control is idle.
  void ReadGauge();
  // Refreshes the status bar and title; notices the end of an operation. Called on each event
  // that changes them, and every 250 ms while an operation runs.
  void UpdateStatus();
  // File › Next pack: asks for the DUT, then StartNextPack.
  void AskNextPack();
  // The next pack on the bench: the record so far is closed, the panel's done marks and values
  // are cleared through the control, and start-up runs on the pack named `dut`. False (said in
  // the status bar) while an operation runs.
  bool StartNextPack(const QString& dut);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  WindowDocks BuildDocks();
  void LoadControl();
  void BuildMenus(const WindowDocks& docks);
  void WatchButtons();
  // A calibration button going down that the register of references refuses: said, logged and
  // withheld from the control. False when it may go ahead.
  bool RefusedByTheRegister(QAbstractButton& button, Operation operation, const std::string& name);
  // The container's Show: the control takes the host form and runs its start-up.
  void ShowControl();
  void TransferStarting();
  void OperationEnded(Operation operation);
  void ReadAfterCalibrationSoon();
  // A calibration click has returned; one the control turned down before it reached the gauge
  // is logged here, its messages with it.
  void CalibrationClickReturned(Operation operation);
  // The operation's line in the Log dock, its mark on the chart and the last error.
  void Report(Operation operation, OperationResult result, const QStringList& messages);
  // Ctrl+PgUp / Ctrl+PgDn: the panel's other calibration page, through the control.
  void TurnPage(int step);
  void RememberSettings();
  void RestoreRecord(const records::Record& record);
  // With records on and no DUT named: the first start-up asks for it. False when the operator
  // names none; the panel then waits, closed, for Next pack.
  bool AskFirstDut();
  // The actual values and ticks the panel opened with, typed back for the next pack.
  void KeepPanelDefaults();
  void RestorePanelDefaults();
  // Once after each operation: the gauge's status word read, one attempt to leave calibration
  // mode when it is still in it, and a gauge that stays in it said in a critical box, the status
  // bar and the record.
  void CheckCalibrationMode();
  // The transfers made so far and how many the gauge answered.
  station_run::OperationTraffic Traffic() const;
  void SwitchAdapter(const GaugeChoice& choice);
  void ChooseBus();
  // A box of the control's, as it opens: joins the operation's messages and the record; returns
  // the adapter's note for beneath its text.
  std::string ControlMessageShown(std::string_view text, std::string_view title, MessageIcon icon);
  // From now on nobody answers the boxes: each is written to standard error and closed.
  void CloseBoxesUnattended();
  // Once the running operation and the window's follow-ups have ended, the boxes held since it
  // began show as one; then a close that waited for the operation goes ahead.
  void ReleaseBoxesSoon();
  void SaveScreenshot();
  void FitPanel();
  void RestoreLayout();
  void SaveLayout();
  double Now() const;

  HostOptions options_;
  GaugeChoice gauge_;
  std::shared_ptr<HostForm> form_;
  // What the control is attached to: the form, or the start-up's record around it; a restore
  // sends its write through the restore's record.
  std::shared_ptr<SwitchedLink> controlLink_ = std::make_shared<SwitchedLink>(form_);
  QPluginLoader loader_;
  ControlPlugin* plugin_ = nullptr;
  QString loadError_;
  QElapsedTimer sinceCreated_;
  Activity activity_;

  QTabWidget* tabs_ = nullptr;
  QScrollArea* area_ = nullptr;
  QDockWidget* benchDock_ = nullptr;
  BenchPanel* bench_ = nullptr;
  QDockWidget* instrumentsDock_ = nullptr;
  InstrumentsDock* instruments_ = nullptr;
  ChartDock* chart_ = nullptr;
  QDockWidget* chartDock_ = nullptr;
  RecordsDock* records_ = nullptr;
  QDockWidget* recordsDock_ = nullptr;
  LogDock* log_ = nullptr;
  QDockWidget* logDock_ = nullptr;
  QStringList unreadableEntries_;  // the boxes the calibration pressed last cannot read, named
  QString pressedValues_;  // the actual values of the calibration pressed last, for its log line
  std::unique_ptr<StatusLine> status_;
  AdapterMenu* adapterMenu_ = nullptr;
  QAction* readAction_ = nullptr;
  QAction* nextPackAction_ = nullptr;
  QTimer statusTimer_;  // runs while an operation does
  bool statusDue_ = false;  // a refresh of the status line is queued
  QTimer unattendedTimer_;
  bool screenshotTaken_ = false;
  bool closePending_ = false;
  bool showQueued_ = false;  // the control's start-up is due
  int exitStatus_ = 0;
  QString lastError_;  // with its time; cleared by the next operation that succeeds
  std::uint64_t errorsSeen_ = 0;
  std::uint64_t rowWritesSeen_ = 0;
  QString dut_;
  QString rememberedDut_;  // the last run's last DUT, shown by Next pack
  bool dutAsked_ = false;   // the first start-up has asked for the DUT (or needed not)
  bool waitingForDut_ = false;  // no DUT was named: the panel is closed until Next pack
  std::vector<std::pair<std::string, Control>> panelDefaults_;  // the inputs as the panel opened
  QString rememberedBus_;  // the last bus chosen, offered by the bus dialog
  // The message boxes shown since the running operation was asked for (with the stop icon or not).
  struct Shown {
    QString text;
    bool critical = false;
  };
  std::vector<Shown> shown_;
  std::size_t clickShownFrom_ = 0;  // the first of them that a calibration click showed
  bool calibrationBegan_ = false;   // the clicked calibration reached the gauge
  bool asked_ = false;              // the next operation is one the operator asked for
  bool currentAsked_ = false;       // the running one is
  bool placed_ = false;             // the first show has fitted the window to its screen
  QByteArray restoredGeometry_;     // the size and place remembered from the last run
  bool modeChecked_ = false;  // the running operation's calibration-mode check has been made
  bool readAfterDue_ = false;  // the reading after a calibration is yet to run
  bool modeBoxDue_ = false;    // the calibration-mode check's box is yet to join the held ones
  bool closeAfterBoxes_ = false;  // a close waits for the ended operation's boxes
  station_run::OperationTraffic trafficAtBegin_;  // as the running operation began
  RealTimeClock checkClock_;  // the check's wait in real time (the control's own clock is in the module)
  std::unique_ptr<RecordsWiring> recordsWiring_;

  // The seam the control shows its boxes through; outlives the control.
  ControlMessageTap messageTap_{[this](std::string_view text, std::string_view title, MessageIcon icon) {
    return ControlMessageShown(text, title, icon);
  }};
  std::unique_ptr<HostedControl> hosted_;  // last member: its view goes before the window's widgets
};

}  // namespace kv
